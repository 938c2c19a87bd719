#pragma once

#include <variant>

#include "app/model/WebsiteClone.h"
#include "app/services/AnalyticsEvent.h"

namespace velmar::app {

// The failure reason analytics sends when creating a website clone failed: by the website
// clone's own error, `unknown` for any other error.
AnalyticsFailureReason websiteCloneAnalyticsFailureReason(WebsiteCloneError error);

template <class OtherError>
AnalyticsFailureReason websiteCloneAnalyticsFailureReason(const OtherError&) {
    return AnalyticsFailureReason::unknown;
}

template <class... Errors>
AnalyticsFailureReason websiteCloneAnalyticsFailureReason(const std::variant<Errors...>& error) {
    return std::visit([](const auto& cause) { return websiteCloneAnalyticsFailureReason(cause); }, error);
}

}  // namespace velmar::app
