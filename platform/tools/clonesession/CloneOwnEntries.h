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

// The entries of the user's home that a clone of `cloneBundle` keeps as its own. `present`: those
// `listing` holds (the user's home and the clone's store together): for a bundle made from a
// desktop entry, the dot-entries named after the application or its product, those its
// program's files name ("~/.viminfo") and a known profile folder of its program
// (`desktop::programHomeEntries`, the uninstall's answer too); and Java's ".java" for every
// clone. `folders`: the dot-folders named after the application that neither side holds yet,
// which the clone keeps as its own from its first run on; none for a program that keeps the
// user's accounts (a browser, a mail program), which find their profiles in their XDG place when
// the folder is missing. `searchPath` is the PATH an entry's program is looked for in.
struct OwnHomeEntries {
    std::vector<desktop::ProgramHomeEntry> present;
    std::vector<std::string> folders;
};
OwnHomeEntries ownHomeEntries(const std::filesystem::path& cloneBundle, const std::vector<std::string>& listing,
                              std::string_view searchPath);

// What of that the bundle tells, without the home: the application's names, the files its
// program's files name, its program's file name and whether it keeps the user's accounts. Read
// while the home is being listed.
struct ProgramOwnNames {
    std::vector<desktop::LeftoverName> names;
    std::set<std::string> homeFiles;
    std::optional<std::string> programFileName;
    bool keepsAccounts = false;
};
ProgramOwnNames programOwnNames(const std::filesystem::path& cloneBundle, std::string_view searchPath);
OwnHomeEntries ownHomeEntries(const ProgramOwnNames& program, const std::vector<std::string>& listing);

// One start's plan of the clone's own entries of the home. The clone keeps its copies in its
// store ("UserData/Home"); each is bound over the same name of the user's home (the session's
// root side does it):
// - an entry the user's home holds: the clone's copy, made empty of the same kind where the
//   clone has none yet;
// - an entry only the clone has, or a folder named after the application that neither has: the
//   clone's copy (an empty folder for the latter) bound over an empty one of its kind made in
//   the user's home for the run, removed when the session ends if it is still that empty entry;
// - any other entry neither has: left missing (a file the program then makes is the user's).
struct OwnEntriesPlan {
    struct Placeholder {
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<std::string> bound;
    std::vector<Placeholder> placeholders;

    // Makes what the plan needs (the clone's copies and the placeholders) as the user.
    static Expected<OwnEntriesPlan> prepare(const std::filesystem::path& userHome, const std::filesystem::path& store,
                                            const OwnHomeEntries& own);

    // The placeholders as kept in the clone's data between the start and the session's end.
    Status write(const std::filesystem::path& file) const;
    static Expected<OwnEntriesPlan> read(const std::filesystem::path& file);
};

// After the session has ended, outside its namespace: removes the placeholders that are still
// the empty entries made for it, then the record. Nothing of the user's is touched: a
// placeholder that now holds anything, or that is another entry, stays.
void settleOwnEntries(const std::filesystem::path& record, const std::filesystem::path& userHome);

}  // namespace velmar::tools
