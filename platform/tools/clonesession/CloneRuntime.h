#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// A clone's own runtime folder (XDG_RUNTIME_DIR) and temporary folder (TMPDIR), where programs
// keep the sockets and lock files by which a second start finds the first: a clone's program
// finds neither the original's nor another clone's. Both are the user's alone (0700) and have
// short paths (a socket's path must stay under 108 bytes): "<user's runtime>/velmar-clones/<clone>"
// and "<temporary folder>/velmar-<uid>-<clone>". The runtime folder links the desktop's own
// sockets and folders of the user's (display, sound, accessibility, portals' documents, keyring
// and agents), never the user's session bus nor another program's sockets; it also holds the
// clone's own bus ("bus"), the link its home is reached by ("home") and its keeper's socket.
// The folder of the clones' runtime folders in the user's.
inline constexpr char clonesRuntimeFolder[] = "velmar-clones";

struct CloneRuntime {
    std::filesystem::path runtime;
    std::filesystem::path temporary;

    // Makes them (where the user has no runtime folder, the clone's lies in its temporary
    // folder) and links the desktop's entries in. `clone` is the clone folder's name
    // ("c<short id>"); `userRuntime` the user's XDG_RUNTIME_DIR, `temporaryRoot` TMPDIR or
    // "/tmp". A folder that is not the user's alone is refused.
    static Expected<CloneRuntime> prepare(const std::string& clone, const std::optional<std::filesystem::path>& userRuntime,
                                          const std::filesystem::path& temporaryRoot);

    // The clone's home as its programs reach it: a link in the runtime folder to the real one,
    // so that HOME has no space for a script to split.
    std::filesystem::path homeLink() const { return runtime / "home"; }
    Status linkHome(const std::filesystem::path& home) const;

    std::filesystem::path busSocket() const { return runtime / "bus"; }

    // The folder first on the clone's PATH, whose `xdg-open` is `opener` (see UserSession).
    std::filesystem::path openerFolder() const { return runtime / "bin"; }
    Status linkOpener(const std::filesystem::path& opener) const;

    // The clone's keeper: one per clone, holding its lock while it runs; a second start hands
    // its program to it through its socket.
    std::filesystem::path keeperLock() const { return runtime / "velmar-keeper.lock"; }
    std::filesystem::path keeperSocket() const { return runtime / "velmar-keeper"; }
    bool keeperRuns() const;
};

// Whether this entry of a user's runtime folder is the desktop's, which a clone shares: the
// display's ("wayland-0"), sound's, the accessibility bus's, the portals' documents, the
// keyring's and agents', the service manager's, speech's.
bool isDesktopRuntimeEntry(std::string_view name);

}  // namespace velmar::tools
