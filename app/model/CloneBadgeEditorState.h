#pragma once

#include <optional>
#include <string>

#include "app/model/CloneBadge.h"

namespace velmar::app {

class Localization;

// What a badge editor shows and changes. It keeps a text and a symbol both, so switching
// the kind back and forth loses neither.
struct CloneBadgeEditorState {
    bool isVisible = false;
    CloneBadgeKind kind = CloneBadgeKind::text;
    std::string text{};
    CloneBadgeSymbol symbol = CloneBadgeSymbol::briefcase;
    BadgeColor color = BadgeColor::defaultColor();
    CloneBadgePosition position = CloneBadgePosition::standard();
    CloneBadgeScale scale = CloneBadgeScale::standard();
    // The most user-perceived characters the text field accepts: 10 in English, else 5.
    std::size_t maximumTextLength = 5;

    // The state for a badge, or for none (a hidden default badge), in an interface language.
    static CloneBadgeEditorState make(const std::optional<CloneBadge>& badge, AppLanguage language,
                                      const Localization& localization);

    bool operator==(const CloneBadgeEditorState&) const = default;
};

}  // namespace velmar::app
