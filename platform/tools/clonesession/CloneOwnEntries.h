#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktopentry/ProgramHomeEntries.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// The entries of the user's home that a clone of `cloneBundle` keeps as its own, for a bundle
// made from a desktop entry: the dot-entries named after the application or its product, those
// its program's files name ("~/.viminfo") and a known profile folder of its program
// (`desktop::programHomeEntries`, the uninstall's answer too); and Java's ".java" for every
// clone. `names`: every such name, whether or not anyone holds it yet, which the clone's
// programs are pointed at in its store (OwnEntriesPointing); `present`: those `listing` holds
// (the user's home and the clone's store together). `searchPath` is the PATH an entry's program
// is looked for in.
struct OwnHomeEntries {
    std::vector<desktop::ProgramHomeEntry> present;
    std::vector<std::string> names;
};
OwnHomeEntries ownHomeEntries(const std::filesystem::path& cloneBundle, const std::vector<std::string>& listing,
                              std::string_view searchPath);

// What of that the bundle tells, without the home: the application's names, the files its
// program's files name and its program's file name. Read while the home is being listed.
struct ProgramOwnNames {
    std::vector<desktop::LeftoverName> names;
    std::set<std::string> homeFiles;
    std::optional<std::string> programFileName;
};
ProgramOwnNames programOwnNames(const std::filesystem::path& cloneBundle, std::string_view searchPath);
OwnHomeEntries ownHomeEntries(const ProgramOwnNames& program, const std::vector<std::string>& listing);

// One start's plan of the clone's own entries of the home. The clone keeps them in its store
// ("UserData/Home"), as its programs make them there; nothing is made for them in the user's
// home, nor in the store.
// - `pointed`: every name the clone's programs are pointed at in the store;
// - `bound`: of those, the folders both the user's home and the store hold, which the session's
//   root side binds over the user's for the programs the pointing does not reach (a
//   set-user-ID program, one that does not call the C library, one that makes its system calls
//   itself): where the user's entry is a link to a folder of the user's (a dotfile manager's),
//   over that folder. A file is never bound over, nor a link that leads elsewhere.
struct OwnEntriesPlan {
    std::vector<std::string> pointed;
    std::vector<std::string> bound;

    static OwnEntriesPlan of(const std::filesystem::path& userHome, const std::filesystem::path& store,
                             const OwnHomeEntries& own);
};

// Starts of an earlier build made empty places in the user's home to bind over, recorded in the
// clone's data ("placeholder DEVICE INODE NAME" a line). Once no session of the clone runs:
// removes those that are still the empty entries made, then the record. Nothing of the user's
// is touched: a place that now holds anything, or that is another entry, stays. A record that is
// no file (a FIFO or a device in its place) is never waited on: the failure says what it is.
Status settleOwnEntries(const std::filesystem::path& record, const std::filesystem::path& userHome);

}  // namespace velmar::tools
