#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/desktopentry/UserFiles.h"

// What of the user's a file is, told by what it holds rather than its name: its first bytes.
namespace velmar::desktop {

// How much of a file's beginning is looked at.
inline constexpr std::size_t userFileHeadSize = 4096;

// The kind a file's first bytes (`head`, up to `userFileHeadSize` of them) tell: a private key
// (PEM's "-----BEGIN … PRIVATE KEY-----", OpenSSH's and OpenPGP's alike), a KeePass key file (its
// XML "<KeyFile>"; in a ".key" or ".keyx", 64 hexadecimal digits or 32 bytes of any kind), a
// certificate ("-----BEGIN CERTIFICATE-----"), an SQLite database ("SQLite format 3" and a NUL),
// a KeePass database (its signature). `size` is the whole file's. None for anything else.
std::optional<UserFileKind> userFileKindOfContent(std::string_view head, std::string_view name, std::uint64_t size);

}  // namespace velmar::desktop
