#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Everything that can change in a tree short of reading it: the entries and, for each, its
// type, mode, owner, size, contents (a hash), link target, extended attributes of every
// namespace, and its change and modification times. Links are recorded, never followed.
namespace velmar::testing {

struct TreeEntryFacts {
    char type = '?';  // d, f, l, or o for any other node
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::uint64_t size = 0;
    std::string contents;  // SHA-256 of a file, the target of a link
    std::map<std::string, std::string> attributes;  // name, SHA-256 of the value
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedNanoseconds = 0;

    bool operator==(const TreeEntryFacts&) const = default;
};

// An entry added, removed or changed between two snapshots.
struct TreeChange {
    std::string path;  // relative to the root
    std::string description;  // "added …", "removed …" or "changed …: what changed"
    // When it happened, as far as the file system tells: the entry's change time, or its
    // folder's for an entry removed.
    std::int64_t changedNanoseconds = 0;
};

class TreeSnapshot {
public:
    // Walks the tree below `root` (the root included, as ".").
    static TreeSnapshot of(const std::filesystem::path& root);

    // Each entry added, removed or changed since `earlier`.
    std::vector<TreeChange> changesSince(const TreeSnapshot& earlier) const;

    std::size_t entryCount() const { return entries_.size(); }

    // The contents (hashes) of its regular files, wherever each lies, of those `included` takes
    // (by the path relative to the root): what moving files about keeps, and losing one does not.
    std::multiset<std::string> fileHashes(const std::function<bool(const std::string& path)>& included = {}) const;

private:
    std::map<std::string, TreeEntryFacts> entries_;
};

}  // namespace velmar::testing
