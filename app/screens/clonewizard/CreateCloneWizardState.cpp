/*
 * Decides whether the wizard may leave its current step; customising needs both a name that is not
 * blank and a complete icon.
 */
#include "app/screens/clonewizard/CreateCloneWizardState.h"

#include "helper/protocol/TextNormalization.h"

namespace velmar::app {

bool isIconDraftComplete(const CloneIconDraft& icon) {
    switch (icon.mode) {
        case CloneIconMode::source: return true;
        case CloneIconMode::badge:
            // A symbol passes without a look at its value; a text of only spaces fails.
            return icon.badge && (icon.badge->content.kind == CloneBadgeKind::symbol ||
                                  !protocol::trimWhitespaceAndNewlines(icon.badge->content.value).empty());
        case CloneIconMode::custom: return icon.customIconPNGData.has_value();
    }
    return false;
}

// The confirmation passes too: the agreement is not checked here.
bool CreateCloneWizardState::canAdvance() const {
    if (step == 1) return draft.sourceApplicationID.has_value();
    if (step == 2)
        return !protocol::trimWhitespaceAndNewlines(draft.displayName).empty() && isIconDraftComplete(draft.iconDraft);
    return true;
}

}  // namespace velmar::app
