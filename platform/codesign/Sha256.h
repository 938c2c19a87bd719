#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
// Reads exactly `size` bytes at `offset` with pread (the file offset stays); a file that ends
// first fails.
Expected<Bytes> sha256OfRange(int fd, std::uint64_t offset, std::uint64_t size);

// Lower-case hexadecimal text of bytes.
std::string hexOf(const Bytes& bytes);

}  // namespace velmar::codesign
