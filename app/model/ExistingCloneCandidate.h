#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "app/model/CloneProfile.h"
#include "app/model/RawValues.h"
#include "helper/protocol/CloneManifest.h"

namespace velmar::app {

// A clone of the daemon's inventory, classified against the clones the application knows
// and against the other clones of the inventory, before the store adopts it.
struct ExistingCloneCandidate {
    enum class Availability {
        available,     // sound, and claimed by no known clone and no other manifest
        alreadyAdded,  // exactly one known clone is this very clone
        conflict,      // sound, but clashes with another manifest or matches known clones only in part
        invalid,       // fails the soundness rules
        busy,          // sound and unclaimed while the daemon reports operations in progress
    };

    std::size_t id = 0;  // the manifest's position in the inventory
    protocol::HelperCloneManifest manifest{};
    Availability availability = Availability::invalid;

    bool operator==(const ExistingCloneCandidate&) const = default;

    // One candidate per manifest, in order.
    static std::vector<ExistingCloneCandidate> makeCandidates(const std::vector<protocol::HelperCloneManifest>& manifests,
                                                              const std::vector<Uuid>& incompleteOperationIDs,
                                                              const std::vector<CloneProfile>& knownClones);
    static ExistingCloneCandidate classify(std::size_t position, const protocol::HelperCloneManifest& manifest,
                                           const std::vector<CloneProfile>& knownClones,
                                           const std::vector<protocol::HelperCloneManifest>& manifests,
                                           const std::vector<Uuid>& incompleteOperationIDs);
};

// Why adopting existing clones stopped; carries no text of its own.
enum class ExistingCloneAdoptionError { inventoryBusy, inventoryChanged, persistenceFailed };

}  // namespace velmar::app

template <>
struct velmar::protocol::WireNames<velmar::app::ExistingCloneCandidate::Availability> {
    static constexpr std::array<std::string_view, 5> names{"available", "alreadyAdded", "conflict", "invalid", "busy"};
};
