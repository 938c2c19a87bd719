/*
 * Collects random bytes from a source that may deliver fewer than asked, calling it until the
 * count is reached. readSecureRandom returns a failure as an error, while fillSecureRandom and
 * secureRandomBytes abort the process.
 */
#include "platform/values/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmar {

ssize_t kernelRandomSource(std::uint8_t* buffer, std::size_t size) { return ::getrandom(buffer, size, 0); }

Expected<std::vector<std::uint8_t>> readSecureRandom(std::size_t count, const RandomSource& source) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t got = source(bytes.data() + filled, count - filled);
        // A signal interrupted the call before it gave anything, so ask again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // A count of zero sets no errno and would loop forever if retried.
            const int error = got < 0 ? errno : EIO;
            return failure(std::string("the secure random source failed: ") + std::strerror(error), error);
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

void fillSecureRandom(std::uint8_t* buffer, std::size_t size) {
    auto bytes = readSecureRandom(size);
    if (!bytes) std::abort();
    // memcpy must not get null pointers, even for zero bytes.
    if (size > 0) std::memcpy(buffer, bytes->data(), size);
}

std::vector<std::uint8_t> secureRandomBytes(std::size_t count) {
    auto bytes = readSecureRandom(count);
    if (!bytes) std::abort();
    return std::move(*bytes);
}

}  // namespace velmar
