/*
 * Turns a directory tree into a map from path to recorded facts, and compares two such maps.
 * factsOf gathers one entry with lstat, the l-variants of the attribute calls and, for regular
 * files, a full read. Contents and attribute values are kept as digests, so a snapshot stays small
 * and comparing needs no second read of the disk. changesSince is called on the later snapshot
 * with the earlier one as its argument. A failed read while gathering throws, so a snapshot is not
 * returned half made.
 */
#include "tests/support/TreeSnapshot.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmar::testing {

namespace fs = std::filesystem;

namespace {

// Two lowercase digits for each byte, zero padded, so 0x0a gives "0a" and the 32 bytes of SHA-256
// always give 64 characters.
std::string hashOf(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::string text;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

std::string fileContents(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// Every attribute of the entry itself (a link's own, not its target's), whatever its namespace.
std::map<std::string, std::string> attributesOf(const fs::path& path) {
    std::map<std::string, std::string> attributes;
    // The first call, with no buffer, asks for the size alone. Zero and failure both end here with
    // an empty map; from the second call on, failure throws.
    ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return attributes;
    std::string names(static_cast<std::size_t>(size), '\0');
    size = ::llistxattr(path.c_str(), names.data(), names.size());
    if (size < 0) throw std::runtime_error("cannot list the attributes of " + path.string());
    // The list may have shrunk between the two calls, and the rest of the buffer would then read
    // as empty names.
    names.resize(static_cast<std::size_t>(size));
    // The names lie end to end, each closed by a zero byte: for "user.a" and "user.b" the list has
    // 14 bytes, and `at` goes 0, 7, 14.
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        ssize_t length = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
        std::string value(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if (length > 0) length = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        // Catches a failure of either call, such as an attribute removed since the listing or
        // grown past the buffer. An empty value skips the second call and is recorded as the hash
        // of no bytes.
        if (length < 0) throw std::runtime_error("cannot read the attribute " + name + " of " + path.string());
        value.resize(static_cast<std::size_t>(length));
        attributes[name] = hashOf(value);
    }
    return attributes;
}

TreeEntryFacts factsOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
    TreeEntryFacts facts;
    facts.type = S_ISDIR(status.st_mode) ? 'd' : S_ISREG(status.st_mode) ? 'f' : S_ISLNK(status.st_mode) ? 'l' : 'o';
    // Keeps the nine permission bits with set-user-ID, set-group-ID and sticky; the file type bits
    // are already told by `type`.
    facts.mode = status.st_mode & 07777;
    facts.uid = status.st_uid;
    facts.gid = status.st_gid;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    if (facts.type == 'f') facts.contents = hashOf(fileContents(path));
    if (facts.type == 'l') facts.contents = fs::read_symlink(path).string();
    facts.attributes = attributesOf(path);
    // Seconds and nanoseconds become one number, so that times compare and sort directly: 1 s and
    // 500 ns give 1000000500.
    facts.modifiedNanoseconds = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
    facts.changedNanoseconds = status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec;
    return facts;
}

std::string describe(const TreeEntryFacts& facts) {
    char text[160];
    std::snprintf(text, sizeof text, "%c %04o %u:%u %llu bytes", facts.type, static_cast<unsigned>(facts.mode),
                  static_cast<unsigned>(facts.uid), static_cast<unsigned>(facts.gid),
                  static_cast<unsigned long long>(facts.size));
    return text;
}

// Names what differs, joined by commas, as in "contents, modification time, change time". Between
// them the checks cover each field that TreeEntryFacts compares, so unequal facts never give an
// empty text; a field added there needs a check here.
std::string differences(const TreeEntryFacts& before, const TreeEntryFacts& after) {
    std::string changed;
    auto note = [&](bool differs, const std::string& what) {
        if (differs) changed += (changed.empty() ? "" : ", ") + what;
    };
    note(before.type != after.type || before.mode != after.mode || before.uid != after.uid ||
             before.gid != after.gid || before.size != after.size,
         describe(before) + " -> " + describe(after));
    note(before.contents != after.contents, "contents");
    note(before.attributes != after.attributes, "extended attributes");
    note(before.modifiedNanoseconds != after.modifiedNanoseconds, "modification time");
    note(before.changedNanoseconds != after.changedNanoseconds, "change time");
    return changed;
}

}  // namespace

TreeSnapshot TreeSnapshot::of(const fs::path& root) {
    TreeSnapshot snapshot;
    snapshot.entries_["."] = factsOf(root);
    // With no options set, the walk does not descend into a directory reached through a link.
    for (fs::recursive_directory_iterator walk(root, fs::directory_options::none), end; walk != end; ++walk)
        snapshot.entries_[fs::relative(walk->path(), root).string()] = factsOf(walk->path());
    return snapshot;
}

// Two passes: the earlier entries give the removed and changed ones, then the present entries give
// the added ones, each pass in path order. A renamed entry therefore shows as one removed and one
// added.
std::vector<TreeChange> TreeSnapshot::changesSince(const TreeSnapshot& earlier) const {
    std::vector<TreeChange> changes;
    for (const auto& [name, facts] : earlier.entries_) {
        auto now = entries_.find(name);
        if (now == entries_.end()) {
            // A removed entry has no change time left, so its folder's stands in: "a/b" looks up
            // "a", and "a" looks up ".". When the folder is gone too, the time is 0.
            auto folder = entries_.find(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path().string());
            changes.push_back({name, "removed " + name, folder == entries_.end() ? 0 : folder->second.changedNanoseconds});
        } else if (!(now->second == facts)) {
            changes.push_back(
                {name, "changed " + name + ": " + differences(facts, now->second), now->second.changedNanoseconds});
        }
    }
    for (const auto& [name, facts] : entries_)
        if (!earlier.entries_.contains(name))
            changes.push_back({name, "added " + name + " (" + describe(facts) + ")", facts.changedNanoseconds});
    return changes;
}

// A multiset, so two files with equal contents count twice and losing one of them shows. An empty
// `included` takes every regular file.
std::multiset<std::string> TreeSnapshot::fileHashes(const std::function<bool(const std::string& path)>& included) const {
    std::multiset<std::string> hashes;
    for (const auto& [path, facts] : entries_)
        if (facts.type == 'f' && (!included || included(path))) hashes.insert(facts.contents);
    return hashes;
}

}  // namespace velmar::testing
