/*
 * Builds the starting state of a badge editor from a stored badge, or from the language's default
 * badge when there is none.
 */
#include "app/model/CloneBadgeEditorState.h"

#include "app/model/Graphemes.h"
#include "app/model/Localization.h"

namespace velmar::app {

CloneBadgeEditorState CloneBadgeEditorState::make(const std::optional<CloneBadge>& badge, AppLanguage language,
                                                  const Localization& localization) {
    CloneBadgeEditorState state;
    state.maximumTextLength = localization.resolvedLanguage(language) == AppLanguage::english ? 10 : 5;
    state.isVisible = badge.has_value();
    CloneBadge working = badge ? *badge : CloneBadge::localizedDefault(language, localization);
    if (working.content.kind == CloneBadgeKind::symbol) {
        state.kind = CloneBadgeKind::symbol;
        // A stored name outside the offered symbols opens as the briefcase. The text takes the
        // default badge's text, so a switch to the text kind has something to show.
        state.symbol = fromRawValue<CloneBadgeSymbol>(working.content.value).value_or(CloneBadgeSymbol::briefcase);
        state.text = CloneBadge::localizedDefault(language, localization).content.value;
    } else {
        state.kind = CloneBadgeKind::text;
        // Cut to the editor's limit: a stored text of 12 characters keeps its first 10 in English.
        state.text = graphemePrefix(working.content.value, state.maximumTextLength);
        state.symbol = CloneBadgeSymbol::briefcase;
    }
    state.color = working.color;
    state.position = working.position;
    state.scale = working.scale;
    return state;
}

}  // namespace velmar::app
