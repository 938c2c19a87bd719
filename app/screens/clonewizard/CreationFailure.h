#pragma once

#include <optional>
#include <string>
#include <variant>

#include "app/model/CloneAgreement.h"
#include "app/model/WebsiteClone.h"
#include "app/store/CloneCreationError.h"
#include "app/screens/clonelibrary/CloneScreenText.h"

namespace velmar::app {

// What the wizard shows of a failed preflight, creation, agreement acceptance or website
// fallback: the message in the store's language, the daemon's detail, the feedback code,
// and the website clone recommended in place of a clone.
struct CreationFailure {
    std::string message;
    std::optional<std::string> detail{};
    std::string feedbackErrorCode = "clone_creation_failed";
    std::optional<WebsiteCloneRecommendation> recommendation{};

    // Any failure but the daemon's carries the generic code and no detail.
    static CreationFailure of(const CloneCreationError& error, const ScreenText& text);
    static CreationFailure of(const std::variant<CloneAgreementError, Error>& error, const ScreenText& text);
    static CreationFailure of(WebsiteCloneError error, const ScreenText& text);
    // The recommendation's message in `text`'s language.
    static std::string recommendationMessage(const WebsiteCloneRecommendation& recommendation, const ScreenText& text);
};

}  // namespace velmar::app
