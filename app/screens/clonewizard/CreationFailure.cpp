/*
 * Turns the different error types of a preflight, creation, agreement or website fallback into one
 * record of plain strings for the wizard. Each overload picks the message by the kind of error it
 * is given; a website recommendation travels beside its text, so that it can be acted on as well
 * as read.
 */
#include "app/screens/clonewizard/CreationFailure.h"

#include "app/model/ErrorTexts.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/TextNormalization.h"
#include "helper/protocol/WireJson.h"

namespace velmar::app {

std::string CreationFailure::recommendationMessage(const WebsiteCloneRecommendation& recommendation,
                                                   const ScreenText& text) {
    // Without a localization the bare key stands in for the message.
    if (!text.localization) return "clone.compatibility.whatsapp.website_recommended";
    return compatibilityErrorMessage(ApplicationCloneCompatibilityError{recommendation}, text.language,
                                     *text.localization);
}

// The daemon's own failure is looked for first, as it alone brings a code and a detail; a kind of
// error that no branch knows ends at the general creation message.
CreationFailure CreationFailure::of(const CloneCreationError& error, const ScreenText& text) {
    if (const auto* failure = helperFailureOf(error)) {
        CreationFailure shown{text.localization ? localizedMessage(*failure, text.language, *text.localization)
                                                : failure->message};
        shown.feedbackErrorCode = std::string(protocol::wireName(failure->code));
        if (failure->detail) {
            // A detail of only blanks stays nullopt, not an empty string: the error block shows
            // its detail row whenever a value is there.
            auto detail = protocol::trimWhitespaceAndNewlines(*failure->detail);
            if (!detail.empty()) shown.detail = std::string(detail);
        }
        return shown;
    }
    if (const auto* compatibility = std::get_if<ApplicationCloneCompatibilityError>(&error)) {
        CreationFailure shown{recommendationMessage(compatibility->websiteCloneRecommended, text)};
        shown.recommendation = compatibility->websiteCloneRecommended;
        return shown;
    }
    if (const auto* client = std::get_if<HelperClientError>(&error)) return {errorMessage(*client, text)};
    if (const auto* agreement = std::get_if<CloneAgreementError>(&error))
        return {text.localization ? agreement->localizedDescription(*text.localization) : std::string()};
    if (std::holds_alternative<StorePersistenceError>(error)) return {text.text("store.persistence.save_failed"_key)};
    if (std::holds_alternative<CloneSourceError>(error)) return {text.text("wizard.select_app.error.failed"_key)};
    return {text.text("wizard.error.create"_key)};
}

CreationFailure CreationFailure::of(const std::variant<CloneAgreementError, Error>& error, const ScreenText& text) {
    if (const auto* agreement = std::get_if<CloneAgreementError>(&error))
        return {text.localization ? agreement->localizedDescription(*text.localization) : std::string()};
    // This message is shown as it comes, without a translation.
    return {std::get<Error>(error).message};
}

CreationFailure CreationFailure::of(WebsiteCloneError error, const ScreenText& text) {
    if (error == WebsiteCloneError::requiresMacOS14) return {text.text("website_clone.requires_macos14"_key)};
    return {text.text("wizard.error.create"_key)};
}

}  // namespace velmar::app
