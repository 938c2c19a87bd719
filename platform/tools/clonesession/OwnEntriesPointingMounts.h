#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/values/Expected.h"

namespace velmar::tools {

// What makes the library of the clone's own entries load into every dynamically linked program of
// the session, whatever its environment (a child started with `env -i`, a program that rewrites
// LD_PRELOAD), and what it reads what to point from: two files bound, read-only, in the session's
// mount namespace, never on the host's.
// - "/etc/ld.so.preload", the loader's own list, which it reads whatever a program's
//   environment says: the host's lines, then the library (beside the tools, root's, as every
//   folder above it). Where the host has no such file, an empty one of root's is made first (an
//   empty list is no preload to the loader): a bind needs a file to lie over.
// - the map beside the library (OwnEntriesPointing), empty everywhere else.
// Both are files of a small file system of the session's own, mounted nowhere.
class OwnEntriesPointingMounts {
public:
    // Checks the library and both places and reads the host's list, before the session's
    // namespace is entered where a user namespace comes with it (in which root's files are
    // no one's). `toolsFolder` holds the library and its map.
    static Expected<OwnEntriesPointingMounts> prepare(const std::filesystem::path& toolsFolder);

    // Binds the session's list and `map` in this process's mount namespace, over the very files
    // checked.
    Status mount(std::string_view map) const;

private:
    struct Place {
        std::filesystem::path path;
        dev_t device = 0;
        ino_t inode = 0;
    };
    Place preload_;
    Place map_;
    std::string preloadText_;
};

}  // namespace velmar::tools
