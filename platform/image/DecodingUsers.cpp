/*
 * Finds a user and group id pair for a decoding child and holds it machine-wide through file
 * locks. takeDecodingUser reads both subordinate id files, has decodingIdRangeOf check them, opens
 * the lock folder and then walks the range until it can lock the file named after a user id. The
 * lock moves into the returned DecodingUser, so the id stays taken while that descriptor is open.
 * Processes coordinate through the lock files alone; the threads of one process also share a
 * counter that says where the next search begins.
 */
#include "platform/image/DecodingUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/values/Try.h"

namespace velmar::image {

namespace {

using Clock = std::chrono::steady_clock;

// The machine's own, like the reservation they guard, whatever system root a daemon serves:
// every process that decodes on this machine takes its ids from the one range.
constexpr char subordinateUsersFile[] = "/etc/subuid";
constexpr char subordinateGroupsFile[] = "/etc/subgid";
constexpr char lockFolder[] = "/run/velmar-decode";

// The lower bound is included, the upper one is not: a range from 2147483000 with 648 ids ends
// exactly at 2^31 and passes, with 649 it is refused.
constexpr std::uint64_t lowestDecodingId = 65536;
constexpr std::uint64_t pastHighestDecodingId = std::uint64_t{1} << 31;

struct OwnedRange {
    std::string owner;
    std::uint64_t first;
    std::uint64_t count;
};

// from_chars stops at the first character that is no digit, so comparing `end` with the end of the
// text is what refuses "100x". A sign, a leading space or a value beyond 64 bits is refused too.
std::optional<std::uint64_t> numberOf(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The well-formed lines of a subordinate id file; others are skipped, as the shadow tools do.
std::vector<OwnedRange> rangesIn(std::string_view text) {
    std::vector<OwnedRange> ranges;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline. Adding 1 to npos would give 0, remove nothing and
        // loop forever, so the whole rest is dropped instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        auto firstColon = line.find(':');
        auto secondColon = firstColon == std::string_view::npos ? firstColon : line.find(':', firstColon + 1);
        if (secondColon == std::string_view::npos) continue;
        auto first = numberOf(line.substr(firstColon + 1, secondColon - firstColon - 1));
        // The count is everything after the second colon, so a line with a third colon fails as a
        // number and is skipped.
        auto count = numberOf(line.substr(secondColon + 1));
        if (!first || !count) continue;
        ranges.push_back({std::string(line.substr(0, firstColon)), *first, *count});
    }
    return ranges;
}

// The account's first line in the file decides; its later lines are neither used nor treated as
// overlapping. An owner given as a number is compared as text with the account's id.
Expected<OwnedRange> accountRange(std::string_view text, const char* file, std::optional<uid_t> accountUser) {
    auto ranges = rangesIn(text);
    auto isAccount = [&](const OwnedRange& range) {
        return range.owner == decodingAccount || (accountUser && range.owner == std::to_string(*accountUser));
    };
    const OwnedRange* found = nullptr;
    for (const auto& range : ranges)
        if (isAccount(range)) {
            found = &range;
            break;
        }
    const std::string where = std::string(file) + ": ";
    if (!found) return failure(where + "no ids are reserved for " + decodingAccount);
    if (found->count == 0 || found->first < lowestDecodingId || found->first + found->count > pastHighestDecodingId)
        return failure(where + "the ids of " + decodingAccount + " must lie between 65536 and 2147483647");
    // Two ranges overlap when each starts before the other ends. With 100000:65536 reserved,
    // another owner's range from 165536 only touches it and passes, while one from 165535 shares
    // an id and is refused.
    for (const auto& range : ranges)
        if (!isAccount(range) && range.first < found->first + found->count && found->first < range.first + range.count)
            return failure(where + "the ids of " + decodingAccount + " are also " + range.owner + "'s");
    return *found;
}

// Gives nothing on a failed open or read, or past 1 MiB. takeDecodingUser turns that into an empty
// text, which then fails as having no reserved ids.
std::optional<std::string> readSmallFile(const char* path) {
    fs::UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > 1024 * 1024) return std::nullopt;
    }
}

// Without an id, whether the account is absent or the lookup failed, only lines that give the
// owner by name can match.
std::optional<uid_t> accountUserID() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(decodingAccount, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->pw_uid;
}

// Whether an account or a group has the id: then it is not free for a child, whatever the
// reservation says.
bool isNamed(uid_t user, gid_t group) {
    // Both lookups may share the buffer, because only whether an entry was found is used, never
    // the strings the first lookup left there.
    std::vector<char> buffer(4096);
    passwd account{};
    passwd* foundAccount = nullptr;
    ::group groupEntry{};
    ::group* foundGroup = nullptr;
    const bool userNamed = ::getpwuid_r(user, &account, buffer.data(), buffer.size(), &foundAccount) == 0 && foundAccount;
    const bool groupNamed = ::getgrgid_r(group, &groupEntry, buffer.data(), buffer.size(), &foundGroup) == 0 && foundGroup;
    return userNamed || groupNamed;
}

// The folder of the locks, root's alone.
Expected<fs::UniqueFd> openLockFolder() {
    // A folder that already exists is accepted here, whoever made it, which is why its owner and
    // mode are checked below.
    if (::mkdir(lockFolder, 0700) != 0 && errno != EEXIST)
        return failure(std::string(lockFolder) + ": " + std::strerror(errno), errno);
    fs::UniqueFd folder(::open(lockFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0)
        return failure(std::string(lockFolder) + ": " + std::strerror(errno), errno);
    // The check is made on the opened descriptor, the same one the lock files are later opened
    // through, so replacing the path in between changes nothing. Any permission bit for group or
    // others is refused.
    if (status.st_uid != 0 || (status.st_mode & 077) != 0)
        return failure(std::string(lockFolder) + ": not a folder of root's alone", EPERM);
    return folder;
}

}  // namespace

Expected<DecodingIdRange> decodingIdRangeOf(std::string_view subordinateUsers, std::string_view subordinateGroups,
                                            std::optional<uid_t> accountUser) {
    auto users = accountRange(subordinateUsers, subordinateUsersFile, accountUser);
    if (!users) return unexpected(users.error());
    auto groups = accountRange(subordinateGroups, subordinateGroupsFile, accountUser);
    if (!groups) return unexpected(groups.error());
    // One offset picks both the user and the group, so the ranges must be equally long.
    if (users->count != groups->count)
        return failure(std::string(subordinateUsersFile) + " and " + subordinateGroupsFile + " reserve " +
                       decodingAccount + " ranges of different lengths");
    return DecodingIdRange{static_cast<std::uint32_t>(users->first), static_cast<std::uint32_t>(groups->first),
                           static_cast<std::uint32_t>(users->count)};
}

Expected<DecodingUser> takeDecodingUser(std::chrono::milliseconds patience) {
    auto users = readSmallFile(subordinateUsersFile), groups = readSmallFile(subordinateGroupsFile);
    auto range = decodingIdRangeOf(users.value_or(""), groups.value_or(""), accountUserID());
    if (!range) return unexpected(range.error());
    auto folder = VELMAR_TRY(openLockFolder());
    // Each search starts past the id the last one took, so that ids are not reused at once.
    static std::atomic<std::uint32_t> next{0};
    // The deadline is looked at only after a full pass, so even a patience of zero tries each id
    // once.
    const auto deadline = Clock::now() + patience;
    for (;;) {
        const std::uint32_t start = next.fetch_add(1);
        for (std::uint32_t tried = 0; tried < range->count; ++tried) {
            // Wraps round the range: with 4 ids and a start of 6, the offsets tried are 2, 3, 0
            // and 1.
            const std::uint32_t offset = (start + tried) % range->count;
            const uid_t user = range->firstUser + offset;
            const gid_t group = range->firstGroup + offset;
            const std::string name = std::to_string(user);
            // A file left from an earlier child is simply opened again; its existence means
            // nothing, only the lock on it does.
            fs::UniqueFd lock(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!lock) return failure(std::string(lockFolder) + "/" + name + ": " + std::strerror(errno), errno);
            // A flock belongs to the open file, not to the process, so two threads that each open
            // the same name exclude each other as well. LOCK_NB lets the search move on to the
            // next id instead of waiting.
            if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
            // Moving on lets `lock` go out of scope, which gives the id up again.
            if (isNamed(user, group)) continue;
            // This may equal the count after the last id; the modulo above brings it back to 0.
            next.store(offset + 1);
            return DecodingUser(std::move(lock), user, group);
        }
        if (Clock::now() >= deadline) return failure("Every user reserved for decoding is busy.", EBUSY);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace velmar::image
