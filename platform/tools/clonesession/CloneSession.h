#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/tools/clonesession/CloneOwnEntries.h"
#include "platform/tools/clonesession/CloneRuntime.h"
#include "platform/tools/clonesession/OldCloneHome.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// What a clone's program runs in, whatever its toolkit: the user's real home, with only the
// entries its program keeps there itself its own (bound over the user's in the session's mount
// namespace), its own data folders, its own runtime and temporary folders (and, through the bus
// keeper, its own session bus). Made up to date at each start of the clone.
struct CloneSession {
    CloneDataFolders data;
    CloneRuntime runtime;
    std::filesystem::path userHome;

    // Prepares the folders for a start of `cloneBundle` by a program with the `inherited`
    // environment.
    static Expected<CloneSession> prepare(const std::filesystem::path& cloneBundle,
                                          const std::vector<std::string>& inherited);

    // For a start that makes the session anew (no keeper runs): settles the places an earlier
    // build's start left in the home, returns to the user what an old home of the clone holds of
    // theirs (`returnOldCloneHome`, `cloneName` naming what it came from), then plans the clone's
    // own entries of the home for this run.
    Expected<OwnEntriesPlan> prepareOwnEntries(const std::filesystem::path& cloneBundle, std::string_view searchPath,
                                               std::string_view cloneName) const;

    // The clone's store of its own entries, and the record of the places an earlier build's
    // start made in the home.
    std::filesystem::path store() const { return data.userData / "Home"; }
    std::filesystem::path ownEntriesRecord() const { return ownEntriesRecordOf(data.userData.parent_path() / "Clone.app"); }
    static std::filesystem::path ownEntriesRecordOf(const std::filesystem::path& cloneBundle) {
        return CloneDataFolders::of(cloneBundle).userData / ".velmar-own-entries";
    }
    // What went back to the user from the clone's old home, for the application to tell.
    std::filesystem::path returnedRecord() const { return data.userData / returnedRecordName; }

    // `inherited` with HOME the user's home, the XDG folders, XDG_RUNTIME_DIR and TMPDIR of the
    // clone; everything else as it was.
    std::vector<std::string> environmentFrom(const std::vector<std::string>& inherited) const;
};

}  // namespace velmar::tools
