#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/contenthashes/Sha256Lanes.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// SHA-256 through OpenSSL: the one hash of code directories and seals.
Bytes sha256(const std::uint8_t* data, std::size_t size);
inline Bytes sha256(const Bytes& data) { return sha256(data.data(), data.size()); }

// Reads an open file from its current offset to its end.
Expected<Bytes> sha256OfFile(int fd);
// Reads at most `size` bytes from the current offset (less when the file ends first): with
// the size from fstat, a small file takes a single read.
Expected<Bytes> sha256OfFile(int fd, std::uint64_t size);

// Reads with pread from `offset` until `size` bytes or the end of the file; how many it got.
Expected<std::size_t> readUpTo(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size);

// One range of an open file to hash.
struct HashJob {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // A file that ends before the range does is hashed as far as it goes; otherwise that fails.
    bool mayEndEarly = false;
    // The file mapped from its start, to be read there rather than copied into a buffer; the
    // range must lie within the file (mayEndEarly false).
    const std::uint8_t* mapped = nullptr;
    contenthashes::Digest digest{};  // the answer
};

// Lets large files be hashed through a mapping of them rather than copied into buffers, which
// costs about a sixth of hashing them. A file cut short meanwhile then raises SIGBUS where a
// read would fail: only a process that turns SIGBUS into a failure of its own may call this
// (the codesign tool does), never the daemon. False turns it off again.
void hashLargeFilesThroughMappings(bool throughMappings = true);

// Whether large files are hashed through mappings in this process.
bool hashesLargeFilesThroughMappings();

// Hashes the jobs side by side (see contenthashes::sha256Together): each lane reads its job a
// slice at a time into the calling thread's buffer and takes the next job as soon as its own
// ends, so the lanes stay full however the sizes differ. A failure names no file; `failedJob`
// gets the index of the job it came from.
Status hashSideBySide(std::span<HashJob> jobs, std::size_t* failedJob = nullptr);

// Lower-case hexadecimal text of bytes.
std::string hexOf(const Bytes& bytes);

}  // namespace velmar::codesign
