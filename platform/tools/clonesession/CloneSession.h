#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/tools/clonesession/CloneHome.h"
#include "platform/tools/clonesession/CloneRuntime.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// What a clone's program runs in, whatever its toolkit: its own data folders, its own home
// showing the user's, its own runtime and temporary folders (and, through the bus keeper, its
// own session bus). Made up to date at each start of the clone.
struct CloneSession {
    CloneDataFolders data;
    CloneHome home;
    CloneRuntime runtime;

    // Prepares the folders for a start of `cloneBundle` by a program with the `inherited`
    // environment. While the clone runs (its keeper runs), what its program made in its home is
    // not moved.
    static Expected<CloneSession> prepare(const std::filesystem::path& cloneBundle,
                                          const std::vector<std::string>& inherited);

    // `inherited` with HOME, the XDG folders, XDG_RUNTIME_DIR and TMPDIR of the clone, and
    // JAVA_TOOL_OPTIONS naming the home for Java, which takes it from the password database.
    std::vector<std::string> environmentFrom(const std::vector<std::string>& inherited) const;
};

}  // namespace velmar::tools
