#include "platform/codesign/ContentHash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/codesign/ParallelWork.h"
#include "platform/codesign/Sha256.h"
#include "platform/contenthashes/Sha256Lanes.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/ReadOnlyMapping.h"

namespace velmar::codesign {

namespace {

constexpr std::size_t sha256Size = 32;

// Below this a file is read: mapping and unmapping it would cost more than copying it.
constexpr std::uint64_t smallestMappedFile = 4ull << 20;

// Whether a file is hashed through a mapping: a large one where the process hashes large files
// that way, still as long as it was listed (a file already shorter is read, and fails as such).
bool hashedThroughMapping(int fd, std::uint64_t size) {
    if (!hashesLargeFilesThroughMappings() || size < smallestMappedFile) return false;
    struct stat status {};
    return ::fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_size) >= size;
}

}  // namespace

Expected<Bytes> contentHash(int fd, std::uint64_t size, std::uint32_t pageSize) {
    if (pageSize == 0) {
        if (::lseek(fd, 0, SEEK_SET) != 0) return unexpected(fs::systemError(errno));
        return sha256OfFile(fd, size);
    }
    const std::uint64_t pages = (size + pageSize - 1) / pageSize;
    Bytes hashes(pages * sha256Size);
    const fs::ReadOnlyMapping mapped = hashedThroughMapping(fd, size) ? fs::ReadOnlyMapping(fd, size) : fs::ReadOnlyMapping();
    std::mutex failureMutex;
    std::optional<Error> firstFailure;
    // Neighbouring pages are hashed side by side, a group to a worker.
    const std::uint64_t groups = (pages + contenthashes::sha256Lanes - 1) / contenthashes::sha256Lanes;
    forEachInParallel(groups, [&](std::size_t group) {
        HashJob jobs[contenthashes::sha256Lanes];
        const std::uint64_t first = group * contenthashes::sha256Lanes;
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(contenthashes::sha256Lanes, pages - first));
        for (std::size_t lane = 0; lane < count; ++lane) {
            const std::uint64_t offset = (first + lane) * std::uint64_t{pageSize};
            jobs[lane] = {fd, offset, std::min<std::uint64_t>(pageSize, size - offset)};
            jobs[lane].mapped = mapped.bytes();
        }
        if (auto hashed = hashSideBySide({jobs, count}); !hashed) {
            std::lock_guard lock(failureMutex);
            if (!firstFailure) firstFailure = hashed.error();
            return;
        }
        for (std::size_t lane = 0; lane < count; ++lane)
            std::memcpy(hashes.data() + (first + lane) * sha256Size, jobs[lane].digest.data(), sha256Size);
    }, size);
    if (firstFailure) return unexpected(*firstFailure);
    return sha256(hashes);
}

}  // namespace velmar::codesign
