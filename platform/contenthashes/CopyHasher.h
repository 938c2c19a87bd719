#pragma once

#include <memory>
#include <mutex>

#include "platform/contenthashes/ContentHashRecord.h"
#include "platform/fs/TreeCopy.h"

namespace velmar::contenthashes {

// Hashes every file a tree copy writes from the copy's own buffer, and records the hashes
// under the stamp of the copy. A file up to `wholeHashLimit` comes in order and gets its
// whole hash (and, beyond one page, its paged one, which for a single page follows from the
// whole one); a larger file is copied on every thread and gets its paged hash alone.
class CopyHasher final : public fs::CopyObserver {
public:
    static constexpr std::uint64_t wholeHashLimit = 16ull << 20;

    std::size_t pageSize() const override { return recordPageSize; }
    std::unique_ptr<fs::CopiedFileObserver> fileStarted(std::uint64_t size) override;

    // What was recorded so far; call once the copy has ended.
    ContentHashRecord take();

private:
    friend class FileHasher;
    void record(const RecordedFile& file);

    std::mutex mutex_;
    ContentHashRecord record_;
};

}  // namespace velmar::contenthashes
