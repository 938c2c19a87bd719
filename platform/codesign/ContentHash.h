#pragma once

#include <cstdint>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// The page size of the code directories we write: the contents of code are bound by the
// hashes of its pages, which are computed in parallel, so a large executable costs a
// fraction of one pass over it.
inline constexpr std::uint32_t signingPageSize = 1u << 20;
inline constexpr std::uint32_t minimumPageSize = 64 * 1024;
inline constexpr std::uint32_t maximumPageSize = 1u << 30;

// The hash that binds `size` bytes of an open file: with a page size, the SHA-256 of the
// SHA-256 of every page one after another; with page size 0, the SHA-256 of the whole file, as
// older signatures have it. Either is 32 bytes, so a signature kept in a file's extended
// attributes stays small. Read with pread, or through a mapping where the process allows it
// (hashLargeFilesThroughMappings); a file shorter than `size` fails.
Expected<Bytes> contentHash(int fd, std::uint64_t size, std::uint32_t pageSize);

}  // namespace velmar::codesign
