// The low-level SHA-256 calls: the same processor instructions as the EVP interface's, without
// fetching the algorithm, whose first fetch fills OpenSSL's table of every algorithm name:
// most of the instructions of a small signing's whole run.
#define OPENSSL_API_COMPAT 10101
#include "platform/codesign/Sha256.h"

#include <openssl/sha.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "platform/codesign/ParallelWork.h"
#include "platform/contenthashes/Sha256Lanes.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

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

using contenthashes::sha256Lanes;

// A lane's slice: it stays in the core's cache between the read and the hash.
constexpr std::size_t laneSlotSize = 128 * 1024;

// Mapped with all its pages present: one call instead of a page fault for each of them, which
// on a virtual machine costs several microseconds.
class ThreadBuffer {
public:
    static constexpr std::size_t size = sha256Lanes * laneSlotSize;

    ThreadBuffer()
        : bytes_(static_cast<std::uint8_t*>(
              ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0))) {
        if (bytes_ == MAP_FAILED) throw std::bad_alloc();
    }
    ~ThreadBuffer() { ::munmap(bytes_, size); }
    ThreadBuffer(const ThreadBuffer&) = delete;
    ThreadBuffer& operator=(const ThreadBuffer&) = delete;

    std::uint8_t* bytes() const { return bytes_; }

private:
    std::uint8_t* bytes_;
};

std::uint8_t* threadBuffer() {
    thread_local const ThreadBuffer buffer;
    return buffer.bytes();
}

// One stream reads through the first two slots.
constexpr std::size_t bufferSize = 2 * laneSlotSize;

}  // namespace

Expected<Bytes> sha256OfFile(int fd, std::uint64_t size) {
    std::uint8_t* buffer = threadBuffer();
    SHA256_CTX context;
    SHA256_Init(&context);
    while (size > 0) {
        ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, size)));
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(fs::systemError(errno));
        }
        if (got == 0) break;
        SHA256_Update(&context, buffer, static_cast<std::size_t>(got));
        noteBytesHashed(static_cast<std::uint64_t>(got));
        size -= static_cast<std::uint64_t>(got);
    }
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256_Final(digest.data(), &context);
    return digest;
}

Expected<std::size_t> readUpTo(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t read = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (read < 0) {
            if (errno == EINTR) continue;
            return unexpected(fs::systemError(errno));
        }
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    return got;
}

namespace {

using contenthashes::sha256BlockSize;

std::atomic<bool> throughMappings = false;

void populateMapped(const std::uint8_t* start, std::uint64_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(start) + size;
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_READ);
}

// One lane of hashSideBySide: its job, how far it has read, and the slice it hashes, in its
// slot or in the job's mapping.
struct Lane {
    HashJob* job = nullptr;
    std::size_t jobIndex = 0;
    contenthashes::Sha256Stream stream;
    std::uint64_t read = 0;
    std::uint8_t* slot = nullptr;
    const std::uint8_t* slice = nullptr;
    std::size_t sliceLength = 0;
    std::size_t sliceUsed = 0;
    bool ended = false;  // the slice holds the job's last bytes

    std::size_t wholeBlocksLeft() const { return (sliceLength - sliceUsed) / sha256BlockSize; }

    Status readSlice() {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(laneSlotSize, job->size - read));
        if (job->mapped) {
            slice = job->mapped + job->offset + read;
            noteBytesHashed(wanted);
            read += wanted;
            sliceLength = wanted;
            sliceUsed = 0;
            ended = read == job->size;
            return {};
        }
        slice = slot;
        auto got = VELMAR_TRY(readUpTo(job->fd, job->offset + read, slot, wanted));
        if (got < wanted && !job->mayEndEarly) return failure("the file became shorter while it was read");
        noteBytesHashed(got);
        read += got;
        sliceLength = got;
        sliceUsed = 0;
        // Short of a whole slice only at the job's end, so a slice that goes on is whole blocks.
        ended = got < wanted || read == job->size;
        return {};
    }
};

}  // namespace

Status hashSideBySide(std::span<HashJob> jobs, std::size_t* failedJob) {
    Lane lanes[sha256Lanes];
    for (std::size_t lane = 0; lane < sha256Lanes; ++lane) lanes[lane].slot = threadBuffer() + lane * laneSlotSize;
    std::size_t nextJob = 0;
    // Brings a lane to a slice with whole blocks left: finishes the jobs that end and starts
    // the next ones. False when no job is left for it.
    auto ready = [&](Lane& lane) -> Expected<bool> {
        for (;;) {
            if (lane.job && lane.wholeBlocksLeft() > 0) return true;
            if (lane.job && !lane.ended) {
                if (auto read = lane.readSlice(); !read) {
                    if (failedJob) *failedJob = lane.jobIndex;
                    return unexpected(read.error());
                }
                continue;
            }
            if (lane.job) {
                lane.job->digest = contenthashes::finish(lane.stream, lane.slice + lane.sliceUsed,
                                                         lane.sliceLength - lane.sliceUsed);
                lane.job = nullptr;
            }
            if (nextJob == jobs.size()) return false;
            lane.jobIndex = nextJob;
            lane.job = &jobs[nextJob++];
            // A mapped range's pages put in place at once, not a fault each.
            if (lane.job->mapped && lane.job->size > 0)
                populateMapped(lane.job->mapped + lane.job->offset, lane.job->size);
            lane.stream = {};
            lane.read = 0;
            lane.sliceLength = lane.sliceUsed = 0;
            lane.ended = lane.job->size == 0;
        }
    };
    for (;;) {
        contenthashes::Sha256Stream* streams[sha256Lanes];
        const std::uint8_t* data[sha256Lanes];
        Lane* active[sha256Lanes];
        std::size_t count = 0;
        std::size_t blocks = 0;
        for (auto& lane : lanes) {
            auto going = VELMAR_TRY(ready(lane));
            if (!going) continue;
            blocks = count == 0 ? lane.wholeBlocksLeft() : std::min(blocks, lane.wholeBlocksLeft());
            active[count] = &lane;
            streams[count] = &lane.stream;
            data[count++] = lane.slice + lane.sliceUsed;
        }
        if (count == 0) return {};
        contenthashes::absorbBlocks({streams, count}, {data, count}, blocks);
        for (std::size_t lane = 0; lane < count; ++lane) active[lane]->sliceUsed += blocks * sha256BlockSize;
    }
}

void hashLargeFilesThroughMappings(bool on) { throughMappings = on; }

bool hashesLargeFilesThroughMappings() { return throughMappings; }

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
