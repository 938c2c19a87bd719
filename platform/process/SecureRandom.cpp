/*
 * Fills memory with random bytes from the kernel, asking again until the whole size is there; the
 * vector form allocates first and fills through the buffer form.
 */
#include "platform/process/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace velmar::process {

void fillSecureRandom(std::uint8_t* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        // A call may give fewer bytes than asked, so the next one continues after them.
        ssize_t got = getrandom(buffer + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

std::vector<std::uint8_t> secureRandomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    fillSecureRandom(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace velmar::process
