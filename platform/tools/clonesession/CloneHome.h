#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// The home a clone's program is given: "UserData/Home", a folder of the clone's own that shows
// the user's home through links, so that the user's files and folders are where the user
// expects them while what the program keeps in the home itself is the clone's:
// - ".config" and ".cache" are the clone's data folders, and ".local" a folder whose "share"
//   and "state" are the clone's and whose other entries (the user's programs in "bin") are the
//   user's;
// - the entries the program keeps as its own (`ownHomeEntries`) are never linked: the clone
//   starts without them and makes its own;
// - whatever else the user's home holds is linked in, and a link whose entry has gone from the
//   user's home goes with it;
// - what the clone's program made itself stays its own, but for a visible file or folder at
//   the top, which is the user's: it moves to the user's home (`returnCreatedEntries`).
struct CloneHome {
    std::filesystem::path folder;
    std::filesystem::path userHome;
    CloneDataFolders data;

    static CloneHome of(const CloneDataFolders& data, std::filesystem::path userHome);

    // Makes the home and brings it up to date with the user's. With `returnCreated` (not while
    // the clone runs), the visible entries its program made are moved to the user's home first.
    Status prepare(const std::set<std::string>& ownEntries, bool returnCreated) const;

    // Moves the visible files and folders the clone's program made at the top of its home into
    // the user's home, where that name is free and one file system holds both; each is then
    // linked where it was.
    void returnCreatedEntries() const;
};

// The entries of the user's home that a clone of `cloneBundle` keeps as its own: for a bundle
// made from a desktop entry, the dot-entries named after the application or its product, those
// its program's files name ("~/.viminfo") and a known profile folder of its program
// (`desktop::programHomeEntries`); for any other bundle, those its programs name; and Java's
// ".java" for every clone. `searchPath` is the PATH an entry's program is looked for in.
std::set<std::string> ownHomeEntries(const std::filesystem::path& cloneBundle, const std::filesystem::path& userHome,
                                     std::string_view searchPath);

}  // namespace velmar::tools
