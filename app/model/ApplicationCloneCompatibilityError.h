#pragma once

#include <string>

namespace velmar::app {

// The web version recommended in place of a clone of an application.
struct WebsiteCloneRecommendation {
    std::string displayName{};
    std::string startURLString{};

    bool operator==(const WebsiteCloneRecommendation&) const = default;
};

// Raised in place of cloning an application that works better as a website clone.
struct ApplicationCloneCompatibilityError {
    WebsiteCloneRecommendation websiteCloneRecommended{};

    bool operator==(const ApplicationCloneCompatibilityError&) const = default;
};

}  // namespace velmar::app
