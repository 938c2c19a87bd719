// The low-level SHA-256 calls: the same processor instructions as the EVP interface's, without
// fetching the algorithm, whose first fetch fills OpenSSL's table of every algorithm name:
// most of the instructions of a small signing's whole run.
#define OPENSSL_API_COMPAT 10101
#include "platform/codesign/Sha256.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include "platform/codesign/ParallelWork.h"
#include "platform/fs/FileOps.h"

namespace velmar::codesign {

Bytes sha256(const std::uint8_t* data, std::size_t size) {
    // Not the one-shot SHA256(), which goes through the fetch.
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, data, size);
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256_Final(digest.data(), &context);
    return digest;
}

namespace {

// Left uninitialised: only the part a read fills is ever touched. Small enough to stay in the
// core's cache between the read and the hash, and few pages to fault in per thread.
constexpr std::size_t bufferSize = 256 * 1024;

std::uint8_t* threadBuffer() {
    thread_local const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
    return buffer.get();
}

// Hashes what `readInto(buffer, length)` gives (read or pread) until `size` bytes or, with
// `mayEndEarly`, the end of the file.
template <class Read>
Expected<Bytes> digestOfReads(std::uint64_t size, bool mayEndEarly, const Read& readInto) {
    std::uint8_t* buffer = threadBuffer();
    SHA256_CTX context;
    SHA256_Init(&context);
    while (size > 0) {
        ssize_t got = readInto(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, size)));
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(fs::systemError(errno));
        }
        if (got == 0) {
            if (mayEndEarly) break;
            return failure("the file became shorter while it was read");
        }
        SHA256_Update(&context, buffer, static_cast<std::size_t>(got));
        noteBytesHashed(static_cast<std::uint64_t>(got));
        size -= static_cast<std::uint64_t>(got);
    }
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256_Final(digest.data(), &context);
    return digest;
}

}  // namespace

Expected<Bytes> sha256OfFile(int fd, std::uint64_t size) {
    return digestOfReads(size, true, [fd](std::uint8_t* into, std::size_t length) { return ::read(fd, into, length); });
}

Expected<Bytes> sha256OfRange(int fd, std::uint64_t offset, std::uint64_t size) {
    return digestOfReads(size, false, [fd, &offset](std::uint8_t* into, std::size_t length) {
        ssize_t got = ::pread(fd, into, length, static_cast<off_t>(offset));
        if (got > 0) offset += static_cast<std::uint64_t>(got);
        return got;
    });
}

Expected<Bytes> sha256OfFile(int fd) { return sha256OfFile(fd, std::numeric_limits<std::uint64_t>::max()); }

std::string hexOf(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto octet : bytes) {
        text += digits[octet >> 4];
        text += digits[octet & 0x0f];
    }
    return text;
}

}  // namespace velmar::codesign
