/*
 * Turns the two identifiers held by a drag into the order to preview and the one move to apply.
 */
#include "app/screens/dashboard/WorkspaceEntryReorderSession.h"

#include <algorithm>

namespace velmar::app {

std::vector<Uuid> WorkspaceEntryReorderSession::displayOrder(const std::vector<Uuid>& ids) const {
    if (!draggedEntryID || !targetEntryID) return ids;
    auto dragged = std::find(ids.begin(), ids.end(), *draggedEntryID);
    auto target = std::find(ids.begin(), ids.end(), *targetEntryID);
    if (dragged == ids.end() || target == ids.end()) return ids;
    // From A B C D, dragging A onto C gives B C A D and dragging D onto B gives A D B C: either
    // way the dragged entry ends at the target's old index.
    auto targetIndex = static_cast<std::size_t>(target - ids.begin());
    std::vector<Uuid> order = ids;
    order.erase(order.begin() + (dragged - ids.begin()));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(targetIndex, order.size())), *draggedEntryID);
    return order;
}

std::optional<WorkspaceEntryReorderSession::Move> WorkspaceEntryReorderSession::prepareDrop() {
    if (isDropPrepared || !draggedEntryID || !targetEntryID || *draggedEntryID == *targetEntryID) return std::nullopt;
    isDropPrepared = true;
    return Move{*draggedEntryID, *targetEntryID};
}

}  // namespace velmar::app
