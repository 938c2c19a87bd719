#pragma once

#include <QUrl>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/Localization.h"

namespace velmar::app {

// The places that offer the feedback link; the raw value is sent as "context".
enum class FeedbackContext { settings, applicationCloneCreation, websiteCloneCreation, helper, applicationUninstall };

std::string_view rawValue(FeedbackContext context);
// Exactly a raw value of the table, else none.
std::optional<FeedbackContext> feedbackContextFrom(std::string_view raw);

// The maker's web site; the help, feedback and clone-agreement pages lie below it.
const QUrl& siteURL();
const QUrl& feedbackPageURL();
const QUrl& helpPageURL();

// What the feedback page is told besides the context.
struct FeedbackEnvironment {
    std::optional<std::string> applicationVersion{};  // none: "unknown"
    std::string operatingSystemVersion{};
    std::shared_ptr<const Localization> localization{};

    // This process: the main bundle's short version string, the system's name and kernel.
    static FeedbackEnvironment current(std::shared_ptr<const Localization> localization);
};

// The feedback page with "context", "app_version", "macos_version", "language" and, when it
// is a short code of letters, digits, ".", "_" and "-", "error_code".
QUrl feedbackURL(FeedbackContext context, AppLanguage language, const std::optional<std::string>& errorCode,
                 const FeedbackEnvironment& environment);

}  // namespace velmar::app
