#pragma once

#include <memory>
#include <mutex>

#include "platform/contenthashes/ContentHashRecord.h"
#include "platform/fs/TreeCopy.h"

namespace velmar::contenthashes {

// Hashes the files a tree copy writes from the copy's own buffer, and records the hashes
// under the stamp of the copy: each file's whole hash and, beyond one page, its paged one
// (for a single page it follows from the whole one). Beyond `largestHashedFile`, the whole
// hash, which one thread has to take from start to end, is left to signing: a large
// executable gets its paged hash only, its pages copied and hashed on every core, and any
// other large file is left to the kernel's copy.
class CopyHasher final : public fs::CopyObserver {
public:
    static constexpr std::uint64_t largestHashedFile = 16ull << 20;

    std::size_t pageSize() const override { return recordPageSize; }
    std::unique_ptr<fs::CopiedFileObserver> fileStarted(std::uint64_t size, mode_t mode) override;

    // What was recorded so far; call once the copy has ended.
    ContentHashRecord take();

private:
    friend class FileHasher;
    void record(const RecordedFile& file);

    std::mutex mutex_;
    ContentHashRecord record_;
};

}  // namespace velmar::contenthashes
