#pragma once

#include <filesystem>
#include <optional>

#include "helper/protocol/CloneIdentity.h"

namespace velmar::protocol {

inline constexpr char cloneApplicationName[] = "Clone.app";

// Where a clone lives in its owner's home folder and where work on it is staged. Pure path
// arithmetic: nothing here touches the disk.
struct ClonePathLayout {
    std::filesystem::path homeDirectory{};  // standardised by the caller
    CloneIdentity identity{};
    std::optional<std::filesystem::path> stagingRootOverride{};

    bool operator==(const ClonePathLayout&) const = default;

    // home/Library/Application Support/Velmar/Clones
    std::filesystem::path clonesRoot() const;
    // The override, or clonesRoot()/.staging
    std::filesystem::path stagingRoot() const;
    // stagingRoot()/c<shortID>
    std::filesystem::path stagingDirectory() const;
    // clonesRoot()/c<shortID>
    std::filesystem::path cloneDirectory() const;
    // cloneDirectory()/Clone.app
    std::filesystem::path cloneApplication() const;
};

// The clones folder of a home folder.
std::filesystem::path clonesRootOf(const std::filesystem::path& homeDirectory);

}  // namespace velmar::protocol
