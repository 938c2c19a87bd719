#pragma once

#include <string>

namespace velmar::app {

// A short message over the window: something was done, or something failed (and then looks and
// reads as a failure).
struct Toast {
    enum class Kind { done, failure };

    std::string message;
    Kind kind = Kind::done;

    static Toast done(std::string message) { return {std::move(message), Kind::done}; }
    static Toast failure(std::string message) { return {std::move(message), Kind::failure}; }

    bool operator==(const Toast&) const = default;
};

}  // namespace velmar::app
