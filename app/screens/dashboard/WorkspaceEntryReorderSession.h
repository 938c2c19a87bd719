#pragma once

#include <optional>
#include <vector>

#include "platform/values/Uuid.h"

namespace velmar::app {

// One drag of an entry card in the grid: which entry is dragged, whose place it takes, and
// whether its move has been handed out already (so a second drop of the same drag does nothing).
struct WorkspaceEntryReorderSession {
    struct Move {
        Uuid draggedEntryID;
        Uuid targetEntryID;
        bool operator==(const Move&) const = default;
    };

    std::optional<Uuid> draggedEntryID{};
    std::optional<Uuid> targetEntryID{};
    bool isDropPrepared = false;

    // A drag has started and its drop has not been taken yet.
    bool isDragInProgress() const { return draggedEntryID && !isDropPrepared; }
    // The order the grid shows: the dragged entry removed and put at the target's index
    // (taken before the removal); the list unchanged unless both occur in it.
    std::vector<Uuid> displayOrder(const std::vector<Uuid>& ids) const;
    // The move of this drag, once: none when it was handed out already, when either
    // identifier is missing or when the entry was dropped on its own slot.
    std::optional<Move> prepareDrop();

    bool operator==(const WorkspaceEntryReorderSession&) const = default;
};

}  // namespace velmar::app
