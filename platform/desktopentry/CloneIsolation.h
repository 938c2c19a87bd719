#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/desktopentry/ProgramTraits.h"

namespace velmar::desktop {

// How far a clone of a bundle can be kept apart from the original. Every clone runs in a
// session of its own (its home, runtime, temporary folder and session bus); only a sandbox
// decides for itself what the program sees.
struct CloneIsolation {
    // A Flatpak or snap application: its sandbox folder holds its data whatever the clone's
    // environment says, and it meets the original's running instance.
    std::optional<OwningPackage> sandbox;

    bool sharesSomething() const { return sandbox.has_value(); }
    bool operator==(const CloneIsolation&) const = default;
};

// The isolation of a clone of `bundle` (the original or a clone of it), from its key.
CloneIsolation cloneIsolationOf(const std::filesystem::path& bundle);

// What the programs of `bundle` (the original or a clone of it) tell: for a bundle made from a
// desktop entry, the program its Exec runs (`entryOwnProgramWord`, the interpreter itself where
// that names none), looked for in `searchPath`, then the standard folders; for any other
// bundle, the programs of its "Contents/MacOS".
ProgramTraits bundleProgramTraits(const std::filesystem::path& bundle, std::string_view searchPath);

}  // namespace velmar::desktop
