/*
 * Builds the paths of a clone from its owner's home folder and its identity, each method extending
 * the result of another, so a change to clonesRoot moves everything except an overridden staging
 * root.
 */
#include "helper/protocol/ClonePathLayout.h"

namespace velmar::protocol {

std::filesystem::path clonesRootOf(const std::filesystem::path& homeDirectory) {
    return homeDirectory / "Library" / "Application Support" / "Velmar" / "Clones";
}

std::filesystem::path ClonePathLayout::clonesRoot() const { return clonesRootOf(homeDirectory); }

std::filesystem::path ClonePathLayout::stagingRoot() const {
    // An override replaces the whole root; stagingDirectory still appends the clone's folder name
    // to it.
    return stagingRootOverride ? *stagingRootOverride : clonesRoot() / ".staging";
}

std::filesystem::path ClonePathLayout::stagingDirectory() const { return stagingRoot() / identity.folderName(); }

std::filesystem::path ClonePathLayout::cloneDirectory() const { return clonesRoot() / identity.folderName(); }

std::filesystem::path ClonePathLayout::cloneApplication() const { return cloneDirectory() / cloneApplicationName; }

}  // namespace velmar::protocol
