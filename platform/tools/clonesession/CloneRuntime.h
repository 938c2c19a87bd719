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
// clone's own bus ("bus"), the link its data folders are reached by ("data") and its keeper's and
// opener's sockets.
// The folder of the clones' runtime folders in the user's.
inline constexpr char clonesRuntimeFolder[] = "velmar-clones";

struct CloneRuntime {
    std::filesystem::path runtime;
    std::filesystem::path temporary;

    // Makes them and links the desktop's entries in. `clone` is the clone folder's name
    // ("c<short id>"); `userRuntime` the user's XDG_RUNTIME_DIR, `temporaryRoot` TMPDIR or
    // "/tmp". Both are made only where no one else can rename them away: every folder above them
    // root's or the user's, and each that others may write sticky. A runtime folder that is not
    // such a place counts as none; a temporary folder that is not is passed over like a taken
    // name (below), and where there is no runtime folder either, "/tmp" is used in its place. A name
    // in the temporary folder that is not the user's alone (anyone may take one there first) is
    // never used: the temporary folder then lies below the runtime folder, and where the user
    // has no runtime folder, both lie in a folder of a fresh name, which `recordFile` (in the
    // clone's data) keeps for the clone's later starts.
    static Expected<CloneRuntime> prepare(const std::string& clone, const std::optional<std::filesystem::path>& userRuntime,
                                          const std::filesystem::path& temporaryRoot,
                                          const std::filesystem::path& recordFile);

    // The folders a clone's starts would use, for its removal: none that is not the user's.
    static std::vector<std::filesystem::path> foldersOf(const std::string& clone,
                                                        const std::optional<std::filesystem::path>& userRuntime,
                                                        const std::filesystem::path& temporaryRoot,
                                                        const std::filesystem::path& recordFile);

    // The clone's data folder as its programs reach it: a link in the runtime folder, a short
    // path without spaces (scripts split HOME-like paths there; sockets must fit).
    std::filesystem::path dataLink() const { return runtime / "data"; }
    Status linkData(const std::filesystem::path& userData) const;

    std::filesystem::path busSocket() const { return runtime / "bus"; }

    // The folder first on the clone's PATH, whose `xdg-open` is `opener` (see UserSession).
    std::filesystem::path openerFolder() const { return runtime / "bin"; }
    Status linkOpener(const std::filesystem::path& opener) const;
    // Where the session's opener listens.
    std::filesystem::path openerSocket() const { return runtime / "velmar-opener"; }

    // The clone's keeper: one per clone, holding its lock while it runs; a second start hands
    // its program to it through its socket.
    std::filesystem::path keeperLock() const { return runtime / "velmar-keeper.lock"; }
    std::filesystem::path keeperSocket() const { return runtime / "velmar-keeper"; }
    bool keeperRuns() const;
    // Kept by the keeper while the clone's program has ended and what keeps its session are jobs
    // the user detached from the program (`nohup`, a job a terminal left behind).
    std::filesystem::path detachedJobsRecord() const { return runtime / "velmar-detached-jobs"; }
    // The keeper runs, and only for such jobs.
    bool runsOnlyDetachedJobs() const;
};

// Whether this entry of a user's runtime folder is the desktop's, which a clone shares: the
// display's ("wayland-0"), sound's, the accessibility bus's, the portals' documents, the
// keyring's and agents', the service manager's, speech's.
bool isDesktopRuntimeEntry(std::string_view name);

// Removes a clone's runtime and temporary folders (once the clone is deleted): only folders of
// the user's alone, never following a link in them.
void removeCloneRuntime(const std::vector<std::filesystem::path>& folders);

}  // namespace velmar::tools
