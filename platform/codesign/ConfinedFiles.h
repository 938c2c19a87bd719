#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// File access below an open folder that never leaves it and never follows a symbolic link
// at any step: a bundle is examined as it lies on disk, whatever its links point at.

// openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS; `relative` may name several steps.
Expected<fs::UniqueFd> openConfined(int rootFd, std::string_view relative, int flags, mode_t mode = 0);

// The entry's status, or no value when it does not exist.
Expected<std::optional<fs::FileStatus>> statConfined(int rootFd, std::string_view relative);

// A whole regular file, refused when it is larger than `maximumSize`; no value when absent.
Expected<std::optional<Bytes>> readConfined(int rootFd, std::string_view relative, std::uint64_t maximumSize);

// Writes a file through a temporary file in the same folder and a rename, flushed first
// unless `durability` says otherwise.
Status writeConfined(int rootFd, std::string_view relative, const Bytes& contents, mode_t mode,
                     fs::WriteDurability durability = fs::WriteDurability::flushed);

// Removes a file; an absent file is no error.
Status removeConfined(int rootFd, std::string_view relative);

// Creates a folder when missing; an existing entry must be a real folder.
Status makeFolderConfined(int rootFd, std::string_view relative, mode_t mode);

// "a/b" + "c" = "a/b/c"; an empty parent gives the name alone.
std::string joinRelative(std::string_view parent, std::string_view name);

}  // namespace velmar::codesign
