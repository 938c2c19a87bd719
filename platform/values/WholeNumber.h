#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace velmar {

// The number `text` is, all of it in decimal digits (a sign where `T` has one); none for
// anything else, an empty text or one out of `T`'s range.
template <class T>
std::optional<T> wholeNumberOf(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace velmar
