#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/desktopentry/UserFiles.h"

// What one file of a program's folder is: the user's (by what it holds, then by its name), or
// what the program writes there itself (its settings, state, logs and its own copies of what it
// was given). When in doubt, the user's.
namespace velmar::desktop {

// Whether a name is of the kinds programs write themselves: no suffix ("sessionrc", "config"),
// or a suffix of settings, state, logs, locks and backups (".conf", ".json", ".state", ".log",
// ".lock", ".bak", a rotated log's ".1").
bool isProgramWrittenName(std::string_view name);

// Whether a name is one a program makes up rather than a person: its stem, or the last part of
// its stem, a hexadecimal digest of 16 digits or more ("<infohash>.torrent",
// "name.7a6a567d58b0c49d.torrent"), a UUID, or a number of three digits or more ("1000.audpl").
bool isMachineMadeName(std::string_view name);

// What a file is told to be.
struct LeftoverFile {
    std::optional<UserFileKind> kind;  // none: the program's own
    // Told by its name alone, or by nothing at all: the program's own files may name it.
    bool isUnsettled = false;

    bool operator==(const LeftoverFile&) const = default;
};

// A file of a folder named `folderName`, its first bytes `head` (none for a link, which holds
// nothing itself and counts by its name) and its whole `size`. By what it holds: a key, a
// certificate, a database; by its name (`userFileKindOf`): mail, keys, documents and the rest,
// but a note or a document of a type the program opens only unsettled, and a machine-made
// name's not at all (the copies a torrent program keeps); then a non-empty file of a kind no
// list knows that the program does not write, unsettled as the user's making.
LeftoverFile tellLeftoverFile(std::string_view name, std::string_view folderName, const DocumentSuffixes& opened,
                              std::optional<std::string_view> head, std::uint64_t size);

}  // namespace velmar::desktop
