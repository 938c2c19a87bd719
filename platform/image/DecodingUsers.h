#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Expected.h"

// Who a decoding child runs as when its parent is root: a user and group id that no account and
// no other process on the machine has. The ids are reserved for that alone as the subordinate
// ids of the system account "velmar-decode" (/etc/subuid and /etc/subgid, made by the package's
// postinst), which nothing else hands out; every child takes one of its own, held by a lock on
// a file of root's per id, so that no two children of any process share one.
namespace velmar::image {

inline constexpr char decodingAccount[] = "velmar-decode";

// The reserved ids: `count` users from `firstUser` and as many groups from `firstGroup`.
struct DecodingIdRange {
    std::uint32_t firstUser = 0;
    std::uint32_t firstGroup = 0;
    std::uint32_t count = 0;

    bool operator==(const DecodingIdRange&) const = default;
};

// The account's range in the texts of /etc/subuid and /etc/subgid ("owner:first:count" lines,
// the owner by name or by `accountUser`, the account's own id, where it has one). Refused, with
// the reason: no range in either file, ranges of different lengths, ids below 65536 (where
// accounts and "nobody" live) or past 2^31 - 1, or a range that overlaps another owner's.
Expected<DecodingIdRange> decodingIdRangeOf(std::string_view subordinateUsers, std::string_view subordinateGroups,
                                            std::optional<uid_t> accountUser);

// One id of the range, the child's alone while this lives.
class DecodingUser {
public:
    DecodingUser(fs::UniqueFd lock, uid_t user, gid_t group) : lock_(std::move(lock)), user_(user), group_(group) {}

    uid_t user() const { return user_; }
    gid_t group() const { return group_; }

private:
    fs::UniqueFd lock_;
    uid_t user_;
    gid_t group_;
};

// An id of the machine's range that no other child holds and no account has, waiting up to
// `patience` while every one is taken. Fails with the reason when the range is missing or
// refused (no system code: the machine must be set up), or when none came free in time
// (EBUSY).
Expected<DecodingUser> takeDecodingUser(std::chrono::milliseconds patience);

}  // namespace velmar::image
