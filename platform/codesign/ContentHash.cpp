#include "platform/codesign/ContentHash.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/codesign/ParallelWork.h"
#include "platform/codesign/Sha256.h"
#include "platform/fs/FileOps.h"

namespace velmar::codesign {

namespace {

constexpr std::size_t sha256Size = 32;

// Reads exactly `size` bytes at `offset`.
Status readPage(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(fs::systemError(errno));
        }
        if (got == 0) return failure("the file became shorter while it was read");
        done += static_cast<std::size_t>(got);
    }
    return {};
}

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
        thread_local std::unique_ptr<std::uint8_t[]> buffer;
        thread_local std::size_t capacity = 0;
        const std::uint64_t offset = page * std::uint64_t{pageSize};
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(pageSize, size - offset));
        if (capacity < length) {
            buffer = std::make_unique_for_overwrite<std::uint8_t[]>(length);
            capacity = length;
        }
        if (auto read = readPage(fd, offset, buffer.get(), length); !read) {
            std::lock_guard lock(failureMutex);
            if (!firstFailure) firstFailure = read.error();
            return;
        }
        auto digest = sha256(buffer.get(), length);
        std::memcpy(hashes.data() + page * sha256Size, digest.data(), sha256Size);
    });
    if (firstFailure) return unexpected(*firstFailure);
    return sha256(hashes);
}

}  // namespace velmar::codesign
