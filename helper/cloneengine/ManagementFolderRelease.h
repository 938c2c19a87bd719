#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/values/Expected.h"

// While Velmar is installed, the daemon keeps folders of its own in each user's product folder
// ("Clones" and its staging folders belong to root, so that the user cannot change them while
// an operation works in them). Once Velmar is removed nothing guards them any more, and their
// owner could not even delete them: the package's removal gives them back.
namespace velmar::helper {

// The owner of a home folder, as the password database names it.
struct HomeFolderOwner {
    std::filesystem::path home;
    uid_t user = 0;
    gid_t group = 0;
};

struct HomeFolderRelease {
    std::uint64_t released = 0;  // entries given to the owner
    std::uint64_t kept = 0;      // root's files with further links elsewhere, left as they are
    bool heldElsewhere = false;  // left as it was: another daemon holds the clones folder
};

// Whether another daemon than the one handing back holds the open clones folder.
using HeldElsewhere = std::function<bool(int clonesFolderFd)>;

// Gives every entry below home/Library/Application Support/Velmar that belongs to root to the
// home's owner and primary group. The home is opened without following it, and must be the
// owner's; the folders below it are opened one at a time without following any link, each
// entry is changed through a descriptor of its own after its owner was read from it, and
// nothing on another mount is entered. A file of root's with other links (one the user could
// have linked in from elsewhere) stays root's; the user can still delete it. Nothing to do
// when the home is missing, is not a folder (a link, a file) or not the owner's, or has no
// product folder. Nothing changes either where `heldElsewhere` says that the clones folder, while
// root's, is another daemon's: that daemon still works in it.
Expected<HomeFolderRelease> releaseManagementFolders(const HomeFolderOwner& owner,
                                                   const HeldElsewhere& heldElsewhere = {});

}  // namespace velmar::helper
