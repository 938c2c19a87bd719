/*
 * Turns the daemon's deletion plan and the clone's optional picture into one list of rows, and
 * adds up the sizes of those rows for display.
 */
#include "app/model/CloneDeletionInspection.h"

#include <limits>

namespace velmar::app {

CloneDeletionInspection CloneDeletionInspection::make(const Uuid& cloneID, std::string cloneName,
                                                      protocol::InspectCloneDeletionResponse helperInspection,
                                                      const std::optional<CloneCustomIconFile>& customIcon) {
    std::vector<CloneDeletionPresentationItem> items;
    for (const auto& item : helperInspection.items)
        items.push_back({item.id, CloneDeletionPresentationItemKind::helper(item.kind), item.path, item.byteCount,
                         item.sizeState});
    if (customIcon)
        items.push_back({"custom-icon:" + customIcon->assetName, CloneDeletionPresentationItemKind::customIcon(),
                         customIcon->path, customIcon->byteCount, protocol::CloneDeletionItemSizeState::available});
    // The plan is moved only now, after the loop above has read its items; it is kept whole
    // because id() reads its planID.
    return {cloneID, std::move(cloneName), std::move(helperInspection), std::move(items)};
}

std::uint64_t CloneDeletionInspection::totalByteCount() const {
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const auto& item : items) {
        if (!item.byteCount) continue;
        // Comparing with the room left avoids the wrap that adding first could cause: with 5 bytes
        // of room, a size of 6 gives the largest value.
        total = *item.byteCount > largest - total ? largest : total + *item.byteCount;
    }
    return total;
}

}  // namespace velmar::app
