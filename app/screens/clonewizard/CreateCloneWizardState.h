#pragma once

#include <optional>
#include <string>

#include "app/model/ApplicationCloneCompatibilityError.h"
#include "app/model/CloneDraft.h"
#include "app/model/Localization.h"
#include "helper/protocol/CloneMessages.h"

namespace velmar::app {

// Everything the create-clone wizard remembers while it is open. The steps read it; only the
// wizard writes it. Closing the wizard discards it; what the store recorded stays.
struct CreateCloneWizardState {
    int step = 1;  // 1 source, 2 customise, anything else the confirmation
    CloneDraft draft{};
    AppLanguage effectiveLanguage = AppLanguage::english;  // always resolved
    // The draft exactly as the daemon's preflight accepted it; the creation uses this copy.
    std::optional<CloneDraft> preflightedDraft{};
    std::optional<protocol::PreflightCloneResponse> preflightResult{};
    bool agreesToCloneAgreement = false;
    bool isPreflighting = false;
    bool isCreating = false;
    bool isCreatingWebsiteFallback = false;
    std::optional<WebsiteCloneRecommendation> websiteCloneRecommendation{};
    std::optional<std::string> errorMessage{};
    std::optional<std::string> errorDetail{};
    std::optional<std::string> feedbackErrorCode{};

    bool isBusy() const { return isCreating || isPreflighting || isCreatingWebsiteFallback; }
    // The current step holds what moving on needs.
    bool canAdvance() const;
    void clearErrors() {
        errorMessage.reset();
        errorDetail.reset();
        feedbackErrorCode.reset();
    }
};

// The icon the draft's mode asks for is there: a badge with a symbol or a text that is not
// blank, a custom picture; the source icon always.
bool isIconDraftComplete(const CloneIconDraft& icon);

}  // namespace velmar::app
