#include "platform/codesign/ContentHash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/codesign/ParallelWork.h"
#include "platform/codesign/Sha256.h"
#include "platform/fs/FileOps.h"

namespace velmar::codesign {

namespace {

constexpr std::size_t sha256Size = 32;

}  // namespace

Expected<Bytes> contentHash(int fd, std::uint64_t size, std::uint32_t pageSize) {
    if (pageSize == 0) {
        if (::lseek(fd, 0, SEEK_SET) != 0) return unexpected(fs::systemError(errno));
        return sha256OfFile(fd, size);
    }
    const std::uint64_t pages = (size + pageSize - 1) / pageSize;
    Bytes hashes(pages * sha256Size);
    std::mutex failureMutex;
    std::optional<Error> firstFailure;
    forEachInParallel(pages, [&](std::size_t page) {
        const std::uint64_t offset = page * std::uint64_t{pageSize};
        auto digest = sha256OfRange(fd, offset, std::min<std::uint64_t>(pageSize, size - offset));
        if (!digest) {
            std::lock_guard lock(failureMutex);
            if (!firstFailure) firstFailure = digest.error();
            return;
        }
        std::memcpy(hashes.data() + page * sha256Size, digest->data(), sha256Size);
    }, size);
    if (firstFailure) return unexpected(*firstFailure);
    return sha256(hashes);
}

}  // namespace velmar::codesign
