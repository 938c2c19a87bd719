#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/desktopentry/ProgramTraits.h"

namespace velmar::desktop {

// How far a clone of a bundle can be kept apart from the original, from what the bundle and
// its program tell: whether the clone needs a session bus of its own, and what it will share
// with the original whatever its environment says.
struct CloneIsolation {
    // The clone runs on a bus of its own: its program is single-instance through the session
    // bus (the entry says DBusActivatable, or its program shows it) or keeps its settings in
    // the desktop's settings database, whose service is reached through that bus. Never for
    // a Flatpak or snap application, whose data is shared anyway.
    bool ownSessionBus = false;
    // A Flatpak or snap application: its sandbox folder holds its data whatever the clone's
    // environment says, and it meets the original's running instance.
    std::optional<OwningPackage> sandbox;
    // The files and folders of the home that the program names (".viminfo").
    std::vector<std::string> sharedHomeFiles;
    // Nothing of the program uses the XDG folders a clone gets of its own: what it keeps, it
    // keeps elsewhere in the home. Known only when read to `TraitsDepth::everything`.
    bool usesNoXdgFolders = false;

    bool sharesSomething() const { return sandbox || !sharedHomeFiles.empty() || usesNoXdgFolders; }
    bool operator==(const CloneIsolation&) const = default;
};

// The isolation of a clone of `bundle` (the original or a clone of it): a bundle made from a
// desktop entry by its entry and the program its Exec runs (the script, where an interpreter
// runs one), any other bundle by the programs of its "Contents/MacOS". `searchPath` is the PATH
// an entry's program is looked for in, before the standard folders.
CloneIsolation cloneIsolationOf(const std::filesystem::path& bundle, TraitsDepth depth, std::string_view searchPath);

// The traits of the program a desktop entry's Exec line runs (`entryOwnProgramWord`, the
// interpreter itself where that names none), looked for in `searchPath`, then the standard
// folders; a relative path below the entry's `workingFolder`.
ProgramTraits entryProgramTraits(const std::vector<std::string>& execWords, TraitsDepth depth,
                                 std::string_view searchPath, const std::filesystem::path& workingFolder = {});

}  // namespace velmar::desktop
