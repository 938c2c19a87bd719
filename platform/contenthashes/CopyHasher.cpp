// The low-level SHA-256 calls: a context per file, with no algorithm fetched for each.
#define OPENSSL_API_COMPAT 10101
#include "platform/contenthashes/CopyHasher.h"

#include <openssl/sha.h>

#include <vector>

namespace velmar::contenthashes {

namespace {

// Not the one-shot SHA256(), which fetches the algorithm.
Digest oneShot(const std::uint8_t* data, std::size_t size) {
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, data, size);
    Digest digest{};
    SHA256_Final(digest.data(), &context);
    return digest;
}

}  // namespace

// The hashes of one file as its pages come.
class FileHasher final : public fs::CopiedFileObserver {
public:
    FileHasher(CopyHasher& owner, std::uint64_t size)
        : owner_(owner), size_(size), pageHashes_((size + recordPageSize - 1) / recordPageSize) {
        SHA256_Init(&whole_);
    }

    void hole(std::uint64_t index, std::size_t size) override {
        static const std::vector<std::uint8_t> zeros(recordPageSize, 0);
        static const Digest zeroPage = oneShot(zeros.data(), zeros.size());
        SHA256_Update(&whole_, zeros.data(), size);
        if (pageHashes_.size() > 1) pageHashes_[index] = size == recordPageSize ? zeroPage : oneShot(zeros.data(), size);
    }

    void page(std::uint64_t index, const std::uint8_t* data, std::size_t size) override {
        SHA256_Update(&whole_, data, size);
        // One page: its hash is the whole file's, taken below.
        if (pageHashes_.size() > 1) pageHashes_[index] = oneShot(data, size);
    }

    void finished(const fs::FileStatus& copy) override {
        RecordedFile file;
        file.stamp = FileStamp::of(copy);
        if (copy.size != size_) return;  // not the file whose pages were seen
        Digest digest{};
        SHA256_Final(digest.data(), &whole_);
        file.whole = digest;
        if (pageHashes_.size() == 1) pageHashes_[0] = digest;
        if (!pageHashes_.empty())
            file.paged = oneShot(pageHashes_.front().data(), pageHashes_.size() * sizeof(Digest));
        owner_.record(file);
    }

private:
    CopyHasher& owner_;
    std::uint64_t size_;
    SHA256_CTX whole_{};
    std::vector<Digest> pageHashes_;
};

std::unique_ptr<fs::CopiedFileObserver> CopyHasher::fileStarted(std::uint64_t size) {
    if (size > largestHashedFile) return nullptr;
    return std::make_unique<FileHasher>(*this, size);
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
