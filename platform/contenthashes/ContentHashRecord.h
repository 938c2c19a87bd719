#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "platform/contenthashes/Sha256Lanes.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

// The hashes a copy took of the files it wrote, for signing to reuse. A file's entry holds
// only while the file keeps the stamp the copy left on it: any write, truncation, change of
// owner, mode or attribute moves its change time. The record is a shortcut for signing and
// nothing else: a stale entry can only give a signature that a check of the bundle, which
// always reads the files, rejects. Nothing that checks a signature may read it.
namespace velmar::contenthashes {

// The page size of the paged hash: the one signatures use for executables.
inline constexpr std::uint32_t recordPageSize = 1u << 20;

// One state of a file: which file it is, its length, and when its contents and its inode
// last changed.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::uint32_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::uint32_t changedNanoseconds = 0;

    static FileStamp of(const fs::FileStatus& status);
    bool operator==(const FileStamp&) const = default;
};

struct RecordedFile {
    FileStamp stamp;
    std::optional<Digest> whole;  // SHA-256 of the contents
    std::optional<Digest> paged;  // SHA-256 of the SHA-256 of each page of `recordPageSize`
};

class ContentHashRecord {
public:
    void add(const RecordedFile& file);
    // The entry of the file in this state; none when the file is unknown or its stamp moved.
    const RecordedFile* find(const fs::FileStatus& current) const;
    std::size_t size() const { return files_.size(); }

    Bytes encode() const;
    static Expected<ContentHashRecord> decode(const Bytes& bytes);

private:
    std::map<std::pair<std::uint64_t, std::uint64_t>, RecordedFile> files_;
};

// A record lives in a file only root can read: either an inherited descriptor given as
// "/proc/self/fd/N" (written from its start, read with pread, never reopened) or a new file
// made with mode 0600. Reading refuses a record that is not a regular file owned by this
// user with no access for group or others.
Status writeRecord(const ContentHashRecord& record, const std::filesystem::path& path);
Expected<ContentHashRecord> readRecord(const std::filesystem::path& path);

}  // namespace velmar::contenthashes
