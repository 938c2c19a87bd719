/*
 * Moves what is not the clone's own out of its store into the user's home, and tells where it
 * went. A store counts as old while it directly holds a link or a marker lies beside it. Returning
 * unlinks those links, so the marker takes over as the sign when something could not go, and a
 * later start tries again. Moves are appended to a record as pairs of paths, which
 * `takeReturnedEntries` reads and deletes. `returnOldCloneData` does the same return for a whole
 * clone, adds its trash and lists what stayed behind.
 */
#include "platform/tools/clonesession/OldCloneHome.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"
#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/tools/clonesession/CloneOwnName.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

// Of the old home's ".local", the clone's data folders were linked in, the rest of the user's.
constexpr char localFolder[] = ".local";

bool isLink(const fsys::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool isThere(const fsys::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// "notes.txt" from "Clone 2": "notes (from Clone 2).txt"; a hidden or extensionless name gets
// it at its end. A further number where even that is taken.
std::string besideName(const std::string& name, std::string_view cloneName, int number) {
    std::string mark = " (from " + std::string(cloneName) + (number > 1 ? " " + std::to_string(number) : "") + ")";
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + mark;
    return name.substr(0, dot) + mark + name.substr(dot);
}

// Moves an entry into the user's folder under a free name; a copy where the two lie on different
// file systems. The name it took, none when it could not move.
std::optional<fsys::path> moveInto(const fsys::path& entry, const fsys::path& folder, std::string_view cloneName) {
    const auto name = entry.filename().string();
    // Number 0 tries the plain name, 1 to 99 the marked ones; when all are taken the entry stays
    // where it is.
    for (int number = 0; number < 100; ++number) {
        const auto target = folder / (number == 0 ? name : besideName(name, cloneName, number));
        if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
        if (errno == EEXIST) continue;
        // A copy, unlike the rename above, could merge into or overwrite what is at the target, so
        // it starts only where nothing is.
        if (errno != EXDEV || isThere(target)) return std::nullopt;
        std::error_code error;
        fsys::copy(entry, target, fsys::copy_options::recursive | fsys::copy_options::copy_symlinks, error);
        if (error) {
            // A half-made copy is removed and the original kept, so a failed move leaves the entry
            // in the old home.
            fsys::remove_all(target, error);
            return std::nullopt;
        }
        fsys::remove_all(entry, error);
        return target;
    }
    return std::nullopt;
}

void returnEntriesOf(const fsys::path& folder, const fsys::path& userFolder, const std::vector<std::string>& kept,
                     std::string_view cloneName, std::vector<ReturnedEntry>& returned) {
    std::error_code error;
    std::vector<fsys::path> entries;
    // The paths are collected first because the loop below unlinks and renames entries of this
    // same folder.
    for (const auto& entry : fsys::directory_iterator(folder, error)) entries.push_back(entry.path());
    for (const auto& entry : entries) {
        const auto name = entry.filename().string();
        // This comes before the test for own names: a link holds no data itself, and unlinking it
        // leaves its target alone.
        if (isLink(entry)) {
            ::unlink(entry.c_str());
        } else if (!isCloneOwnName(name, kept)) {
            if (auto to = moveInto(entry, userFolder, cloneName)) returned.push_back({entry, *to});
        }
    }
}

Status recordReturned(const fsys::path& record, const std::vector<ReturnedEntry>& returned) {
    if (returned.empty()) return {};
    std::ofstream file(record, std::ios::app);
    // A path cannot contain a NUL byte, so it separates fields even where names hold spaces or
    // line breaks. Appending keeps earlier returns that have not been taken yet.
    for (const auto& entry : returned) file << entry.from.string() << '\0' << entry.to.string() << '\0';
    if (!file) return failure(record.string() + ": what was returned could not be recorded");
    return {};
}

}  // namespace

bool isOldCloneHome(const fsys::path& store) {
    if (isThere(store.parent_path() / oldHomeLeftMarker)) return true;
    std::error_code error;
    for (const auto& entry : fsys::directory_iterator(store, error))
        if (isLink(entry.path())) return true;
    return false;
}

Expected<std::vector<ReturnedEntry>> returnOldCloneHome(const fsys::path& store, const fsys::path& userHome,
                                                        const std::vector<std::string>& ownEntries,
                                                        std::string_view cloneName, const fsys::path& record) {
    std::vector<ReturnedEntry> returned;
    if (!isOldCloneHome(store)) return returned;
    if (isThere(store / localFolder) && !isLink(store / localFolder)) {
        std::error_code error;
        fsys::create_directories(userHome / localFolder, error);
        // Nothing is named as kept here, and this runs before the pass over the store, which
        // leaves ".local" as a whole in place. The `rmdir` after it succeeds only once the folder
        // is empty.
        returnEntriesOf(store / localFolder, userHome / localFolder, {}, cloneName, returned);
        ::rmdir((store / localFolder).c_str());
    }
    // ".local" holds the user's below it (returned above), and the clone's data folders' links.
    auto kept = ownEntries;
    kept.emplace_back(localFolder);
    returnEntriesOf(store, userHome, kept, cloneName, returned);
    // Its links are gone now: what could not go back keeps it an old home until it has.
    const auto marker = store.parent_path() / oldHomeLeftMarker;
    // Takes `ownEntries`, not `kept`: the callee looks inside ".local" by itself, so user entries
    // stuck there also keep the marker.
    if (userEntriesLeftInOldHome(store, ownEntries).empty()) {
        ::unlink(marker.c_str());
    } else if (!isThere(marker)) {
        VELMAR_TRY(fs::writeFileAtomically(marker, Bytes{}, 0600, fs::WriteDurability::unflushed));
    }
    VELMAR_TRY(recordReturned(record, returned));
    return returned;
}

std::vector<fsys::path> userEntriesLeftInOldHome(const fsys::path& store, const std::vector<std::string>& ownEntries) {
    std::vector<fsys::path> entries;
    std::error_code error;
    for (const auto& entry : fsys::directory_iterator(store, error)) {
        const auto& path = entry.path();
        const auto name = path.filename().string();
        if (isLink(path)) continue;
        if (name == localFolder) {
            std::error_code inner;
            // What lies below ".local" is listed piece by piece, as it is returned; the folder
            // itself does not count as left.
            for (const auto& below : fsys::directory_iterator(path, inner))
                if (!isLink(below.path())) entries.push_back(below.path());
        } else if (!isCloneOwnName(name, ownEntries)) {
            entries.push_back(path);
        }
    }
    std::ranges::sort(entries);
    return entries;
}

OldCloneDataReturn returnOldCloneData(const fsys::path& cloneBundle, const fsys::path& userHome,
                                      const fsys::path& userTrash, const std::vector<std::string>& ownEntries,
                                      std::string_view cloneName) {
    const auto data = CloneDataFolders::of(cloneBundle);
    const auto store = data.userData / "Home";
    const auto record = data.userData / returnedRecordName;
    // Once returned the old home holds no link: only the clone's own, and what could not go.
    const bool old = isOldCloneHome(store);
    OldCloneDataReturn result;
    // A failure here leaves `returned` empty and does not stop the trash from being handled.
    if (auto returned = returnOldCloneHome(store, userHome, ownEntries, cloneName, record))
        result.returned = std::move(*returned);
    // `returnOldCloneHome` has recorded its own moves, so only those from the trash are written
    // here; recording `result.returned` would enter the others twice.
    std::vector<ReturnedEntry> fromTrash;
    for (auto& [from, to] : returnOwnTrash(data.trash(), userTrash)) fromTrash.push_back({from, to});
    (void)recordReturned(record, fromTrash);
    result.returned.insert(result.returned.end(), fromTrash.begin(), fromTrash.end());
    // In a store that was not an old home, entries outside `ownEntries` are not reported as the
    // user's.
    if (old) result.left = userEntriesLeftInOldHome(store, ownEntries);
    // Read after `returnOwnTrash`, so items that went back to the user's trash are not also listed
    // as left.
    const auto trashed = trashedItemsIn(data.trash());
    result.left.insert(result.left.end(), trashed.begin(), trashed.end());
    return result;
}

// Reading consumes the record: it is deleted once parsed, so a return is told once. A record that
// cannot be read gives an empty list.
std::vector<ReturnedEntry> takeReturnedEntries(const fsys::path& record) {
    std::vector<ReturnedEntry> returned;
    auto contents = fs::readFile(record);
    if (!contents) return returned;
    std::vector<std::string> fields(1);
    for (auto byte : *contents) {
        if (byte == 0) {
            fields.emplace_back();
        } else {
            fields.back().push_back(static_cast<char>(byte));
        }
    }
    // The closing NUL leaves an empty last field: one pair gives three fields, so `i` = 0 is taken
    // and `i` = 2 fails the bound. A path without its partner is dropped the same way.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) returned.push_back({fields[i], fields[i + 1]});
    ::unlink(record.c_str());
    return returned;
}

}  // namespace velmar::tools
