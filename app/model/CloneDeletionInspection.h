#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "helper/protocol/CloneDeletionMessages.h"

namespace velmar::app {

// What one row of the deletion confirmation stands for: an item of the daemon's plan, or
// the clone's own custom icon picture.
struct CloneDeletionPresentationItemKind {
    struct CustomIcon {
        bool operator==(const CustomIcon&) const = default;
    };

    std::variant<protocol::CloneDeletionItemKind, CustomIcon> value{};

    static CloneDeletionPresentationItemKind helper(protocol::CloneDeletionItemKind kind) { return {kind}; }
    static CloneDeletionPresentationItemKind customIcon() { return {CustomIcon{}}; }

    bool operator==(const CloneDeletionPresentationItemKind&) const = default;
};

struct CloneDeletionPresentationItem {
    std::string id{};
    CloneDeletionPresentationItemKind kind{};
    std::string path{};
    std::optional<std::uint64_t> byteCount{};  // none when the item could not be measured
    protocol::CloneDeletionItemSizeState sizeState = protocol::CloneDeletionItemSizeState::unavailable;

    bool operator==(const CloneDeletionPresentationItem&) const = default;
};

// The clone's own picture, when it has one that could be measured.
struct CloneCustomIconFile {
    std::string assetName{};
    std::string path{};
    std::uint64_t byteCount = 0;
};

// What deleting one clone would remove, as the confirmation shows it. Identified by the
// plan's identifier, so a new inspection of the same clone is a new sheet.
struct CloneDeletionInspection {
    Uuid cloneID{};
    std::string cloneName{};
    protocol::InspectCloneDeletionResponse helperInspection{};
    std::vector<CloneDeletionPresentationItem> items{};  // in order

    // One row per plan item in the daemon's order, then the custom icon's row
    // ("custom-icon:" and the asset name) when there is one.
    static CloneDeletionInspection make(const Uuid& cloneID, std::string cloneName,
                                        protocol::InspectCloneDeletionResponse helperInspection,
                                        const std::optional<CloneCustomIconFile>& customIcon);

    const Uuid& id() const { return helperInspection.planID; }

    // The sum of the sizes the rows have; rows without one add nothing. A sum past the
    // largest 64-bit value stays at that value rather than wrapping round.
    std::uint64_t totalByteCount() const;

    bool operator==(const CloneDeletionInspection&) const = default;
};

}  // namespace velmar::app
