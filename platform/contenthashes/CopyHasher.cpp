#include "platform/contenthashes/CopyHasher.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <vector>

#include "platform/contenthashes/Sha256Lanes.h"

namespace velmar::contenthashes {

// The hashes of one file as its pages come: in order with its whole hash, or in any order
// with its paged hash alone.
class FileHasher final : public fs::CopiedFileObserver {
public:
    enum class Hashes { wholeAndPaged, pagedOnly };

    FileHasher(CopyHasher& owner, std::uint64_t size, Hashes hashes)
        : owner_(owner), size_(size), hashes_(hashes), pageHashes_((size + recordPageSize - 1) / recordPageSize) {}

    bool takesPagesInAnyOrder() const override { return hashes_ == Hashes::pagedOnly; }
    std::size_t pagesTogether() const override { return sha256Lanes; }

    void hole(std::uint64_t index, std::size_t size) override {
        static const std::vector<std::uint8_t> zeros(recordPageSize, 0);
        page(index, zeros.data(), size);
    }

    void page(std::uint64_t index, const std::uint8_t* data, std::size_t size) override {
        const bool wholeToo = hashes_ == Hashes::wholeAndPaged;
        // One page: its hash is the whole file's, taken at the end.
        const bool paged = pageHashes_.size() > 1;
        if (wholeToo && paged) {
            // The same bytes into the whole hash and the page's own, side by side.
            Sha256Stream pageStream;
            const std::size_t blocks = size / sha256BlockSize;
            Sha256Stream* streams[] = {&whole_, &pageStream};
            const std::uint8_t* both[] = {data, data};
            absorbBlocks(streams, both, blocks);
            pageHashes_[index] = finish(pageStream, data + blocks * sha256BlockSize, size - blocks * sha256BlockSize);
            absorbRest(data + blocks * sha256BlockSize, size - blocks * sha256BlockSize);
        } else if (wholeToo) {
            const std::size_t blocks = size / sha256BlockSize;
            Sha256Stream* streams[] = {&whole_};
            absorbBlocks(streams, {&data, 1}, blocks);
            absorbRest(data + blocks * sha256BlockSize, size - blocks * sha256BlockSize);
        } else {
            pageHashes_[index] = sha256Of({data, size});
        }
    }

    // Pages hashed alone are taken four at a time, side by side.
    void pages(std::uint64_t first, const std::uint8_t* data, std::size_t size, std::size_t pageSize) override {
        if (hashes_ != Hashes::pagedOnly) return fs::CopiedFileObserver::pages(first, data, size, pageSize);
        for (std::size_t at = 0; at < size;) {
            std::span<const std::uint8_t> messages[sha256Lanes];
            std::size_t count = 0;
            for (; count < sha256Lanes && at < size; ++count, at += pageSize)
                messages[count] = {data + at, std::min(pageSize, size - at)};
            sha256Together({messages, count}, {pageHashes_.data() + first, count});
            first += count;
        }
    }

    void finished(const fs::FileStatus& copy) override {
        RecordedFile file;
        file.stamp = FileStamp::of(copy);
        if (copy.size != size_) return;  // not the file whose pages were seen
        if (hashes_ == Hashes::wholeAndPaged) {
            file.whole = finish(whole_, rest_.data(), rest_.size());
            if (pageHashes_.size() == 1) pageHashes_[0] = *file.whole;
        }
        if (!pageHashes_.empty())
            file.paged = sha256Of({pageHashes_.front().data(), pageHashes_.size() * sizeof(Digest)});
        owner_.record(file);
    }

private:
    // Only the last page may end within a block: what is left of it waits for finish().
    void absorbRest(const std::uint8_t* data, std::size_t size) { rest_.assign(data, data + size); }

    CopyHasher& owner_;
    std::uint64_t size_;
    Hashes hashes_;
    Sha256Stream whole_;
    std::vector<std::uint8_t> rest_;
    std::vector<Digest> pageHashes_;
};

std::unique_ptr<fs::CopiedFileObserver> CopyHasher::fileStarted(std::uint64_t size, mode_t mode) {
    if (size <= largestHashedFile) return std::make_unique<FileHasher>(*this, size, FileHasher::Hashes::wholeAndPaged);
    if (mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return std::make_unique<FileHasher>(*this, size, FileHasher::Hashes::pagedOnly);
    return nullptr;
}

void CopyHasher::record(const RecordedFile& file) {
    std::lock_guard lock(mutex_);
    record_.add(file);
}

ContentHashRecord CopyHasher::take() {
    std::lock_guard lock(mutex_);
    return std::move(record_);
}

}  // namespace velmar::contenthashes
