/*
 * Keeps file hashes by device and inode and carries them through a flat binary record on disk.
 * encode writes a header and then entries of one fixed size; decode takes the fields back in the
 * same order, so the two must change together. writeRecord and readRecord add the file handling
 * around them, for an inherited descriptor or a path.
 */
#include "platform/contenthashes/ContentHashRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::contenthashes {

namespace {

// decode demands these exact bytes. A change to the entry layout needs a new header too, or an old
// record whose length happens to fit would be misread.
constexpr std::string_view header = "velmar content hashes 1\n";
// Bits of an entry's flags byte: 3 means both digests are present, 2 the paged one alone.
constexpr std::uint8_t hasWhole = 1;
constexpr std::uint8_t hasPaged = 2;
// device, inode, size, two times of 12 bytes, flags, two digests.
constexpr std::size_t entrySize = 8 * 3 + 12 * 2 + 1 + 32 * 2;
// Far beyond any bundle: a record is read whole into memory.
constexpr std::uint64_t maximumRecordSize = 1ull << 30;

// Appends the value's bytes in the machine's own byte order. The argument's type sets the width,
// so the types of the stamp's fields must add up to `entrySize`.
template <class T>
void put(Bytes& out, T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

// Moves the caller's pointer past the value and checks no bounds; decode has verified the total
// length before the first call.
template <class T>
T take(const std::uint8_t*& in) {
    T value;
    // Entries are 113 bytes long, so fields are often unaligned and must be copied out rather than
    // read through a cast pointer.
    std::memcpy(&value, in, sizeof(T));
    in += sizeof(T);
    return value;
}

// The descriptor of "/proc/self/fd/N" itself; none for any other path.
std::optional<int> givenDescriptor(const std::filesystem::path& path) {
    auto given = fs::parseDescriptorPath(path);
    // A path that goes on beneath a descriptor is not the descriptor itself, and is opened by name
    // like any other.
    if (!given || !given->relative.empty()) return std::nullopt;
    return given->fd;
}

Status writeAll(int fd, const Bytes& bytes, const std::filesystem::path& path) {
    for (std::size_t written = 0; written < bytes.size();) {
        // The offset comes from `written`, so the position an inherited descriptor arrives with
        // plays no part. A short write goes on from where it stopped.
        ssize_t n = ::pwrite(fd, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(fs::systemError(path.string(), errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

FileStamp FileStamp::of(const fs::FileStatus& status) {
    // The values must follow the order in which FileStamp declares its fields.
    return {static_cast<std::uint64_t>(status.device), static_cast<std::uint64_t>(status.inode), status.size,
            status.modifiedSeconds, status.modifiedNanoseconds, status.changedSeconds, status.changedNanoseconds};
}

void ContentHashRecord::add(const RecordedFile& file) {
    // A second entry for the same device and inode replaces the first, so hard links to one file
    // share an entry.
    files_.insert_or_assign({file.stamp.device, file.stamp.inode}, file);
}

const RecordedFile* ContentHashRecord::find(const fs::FileStatus& current) const {
    const auto stamp = FileStamp::of(current);
    auto found = files_.find({stamp.device, stamp.inode});
    // The key finds the inode, the stamp its state: a file recorded at 100 bytes and since grown
    // to 120 is found by key but answered with null.
    if (found == files_.end() || !(found->second.stamp == stamp)) return nullptr;
    return &found->second;
}

Bytes ContentHashRecord::encode() const {
    Bytes out(header.begin(), header.end());
    out.reserve(header.size() + files_.size() * entrySize);
    // The map is sorted by device and inode, so equal records encode to equal bytes whatever the
    // order of the add calls.
    for (const auto& [key, file] : files_) {
        const auto& stamp = file.stamp;
        put(out, stamp.device);
        put(out, stamp.inode);
        put(out, stamp.size);
        put(out, stamp.modifiedSeconds);
        put(out, stamp.modifiedNanoseconds);
        put(out, stamp.changedSeconds);
        put(out, stamp.changedNanoseconds);
        put(out, static_cast<std::uint8_t>((file.whole ? hasWhole : 0) | (file.paged ? hasPaged : 0)));
        // A missing digest still takes up its 32 bytes, as zeros, to keep entries the same size;
        // its absence is told by the flags alone.
        const Digest none{};
        const Digest& whole = file.whole ? *file.whole : none;
        const Digest& paged = file.paged ? *file.paged : none;
        out.insert(out.end(), whole.begin(), whole.end());
        out.insert(out.end(), paged.begin(), paged.end());
    }
    return out;
}

Expected<ContentHashRecord> ContentHashRecord::decode(const Bytes& bytes) {
    // The header takes 24 bytes, so two entries make 24 + 2 * 113 = 250. A header alone is valid
    // and gives an empty record.
    if (bytes.size() < header.size() || std::string_view(reinterpret_cast<const char*>(bytes.data()), header.size()) != header ||
        (bytes.size() - header.size()) % entrySize != 0)
        return failure("not a record of content hashes");
    ContentHashRecord record;
    for (const std::uint8_t* in = bytes.data() + header.size(); in < bytes.data() + bytes.size();) {
        RecordedFile file;
        file.stamp.device = take<std::uint64_t>(in);
        file.stamp.inode = take<std::uint64_t>(in);
        file.stamp.size = take<std::uint64_t>(in);
        file.stamp.modifiedSeconds = take<std::int64_t>(in);
        file.stamp.modifiedNanoseconds = take<std::uint32_t>(in);
        file.stamp.changedSeconds = take<std::int64_t>(in);
        file.stamp.changedNanoseconds = take<std::uint32_t>(in);
        const auto flags = take<std::uint8_t>(in);
        Digest whole, paged;
        std::memcpy(whole.data(), in, whole.size());
        std::memcpy(paged.data(), in + whole.size(), paged.size());
        in += whole.size() + paged.size();
        if (flags & hasWhole) file.whole = whole;
        if (flags & hasPaged) file.paged = paged;
        record.add(file);
    }
    return record;
}

Status writeRecord(const ContentHashRecord& record, const std::filesystem::path& path) {
    const Bytes bytes = record.encode();
    if (auto fd = givenDescriptor(path)) {
        // Without this, a record shorter than the descriptor's earlier contents would keep their
        // tail.
        if (::ftruncate(*fd, 0) != 0) return unexpected(fs::systemError(path.string(), errno));
        return writeAll(*fd, bytes, path);
    }
    // O_EXCL makes an existing file at the path a failure, so an old record must be gone first.
    // Mode 0600 meets the check in readRecord.
    fs::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return unexpected(fs::systemError(path.string(), errno));
    return writeAll(file.get(), bytes, path);
}

Expected<ContentHashRecord> readRecord(const std::filesystem::path& path) {
    // Owns only a descriptor opened here; a given one stays open for its holder.
    fs::UniqueFd opened;
    int fd = -1;
    if (auto given = givenDescriptor(path)) {
        fd = *given;
    } else {
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the regular file
        // check below then refuses it.
        opened.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!opened) return unexpected(fs::systemError(path.string(), errno));
        fd = opened.get();
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) return unexpected(fs::systemError(path.string(), errno));
    // Given descriptors are checked as well. Mode 0600 leaves nothing under 077, while 0640 leaves
    // 040 and is refused.
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return failure(path.string() + ": a record of content hashes must be a file only its owner can use");
    // Comes before the buffer is allocated, since the buffer takes its length from the file.
    if (static_cast<std::uint64_t>(status.st_size) > maximumRecordSize)
        return failure(path.string() + ": the record of content hashes is too large", EFBIG);
    Bytes bytes(static_cast<std::size_t>(status.st_size));
    for (std::size_t got = 0; got < bytes.size();) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(fs::systemError(path.string(), errno));
        }
        // The file became shorter after fstat: only what arrived is kept, and decode judges
        // whether that is still a whole record.
        if (n == 0) {
            bytes.resize(got);
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    auto record = ContentHashRecord::decode(bytes);
    if (!record) return failure(path.string() + ": " + record.error().message);
    return record;
}

}  // namespace velmar::contenthashes
