/*
 * Sorts website clone errors into the coarser reasons analytics knows: refused requests, failed
 * saves and failed processing.
 */
#include "app/store/WebsiteCloneFailureReason.h"

namespace velmar::app {

AnalyticsFailureReason websiteCloneAnalyticsFailureReason(WebsiteCloneError error) {
    using Reason = AnalyticsFailureReason;
    switch (error) {
    case WebsiteCloneError::profileNotFound:
    case WebsiteCloneError::profileRunning:
    case WebsiteCloneError::invalidURL:
    case WebsiteCloneError::unsupportedScheme: return Reason::invalidInput;
    case WebsiteCloneError::persistenceFailed: return Reason::persistenceFailed;
    case WebsiteCloneError::requiresMacOS14:
    case WebsiteCloneError::dataStoreCreationFailed:
    case WebsiteCloneError::windowCreationFailed:
    case WebsiteCloneError::deletionFailed:
    case WebsiteCloneError::invalidIcon: return Reason::processingFailed;
    }
    // Reached only by a value outside the named ones; without a `default` label compilers can warn
    // about an error the switch leaves out.
    return Reason::unknown;
}

}  // namespace velmar::app
