// The low-level SHA-256 interface: the digest interface would bring OpenSSL's provider
// loading (and with it dlopen) into the static copy program.
#define OPENSSL_API_COMPAT 10101
#include "platform/contenthashes/CopyHasher.h"

#include <openssl/sha.h>

#include <vector>

namespace velmar::contenthashes {

namespace {

Digest oneShot(const std::uint8_t* data, std::size_t size) {
    Digest digest{};
    SHA256(data, size, digest.data());
    return digest;
}

}  // namespace

// The hashes of one file as its pages come.
class FileHasher final : public fs::CopiedFileObserver {
public:
    FileHasher(CopyHasher& owner, std::uint64_t size)
        : owner_(owner), size_(size), inOrder_(size <= CopyHasher::wholeHashLimit),
          pageHashes_((size + recordPageSize - 1) / recordPageSize) {
        if (inOrder_) SHA256_Init(&whole_);
    }

    bool wantsPagesInOrder() const override { return inOrder_; }

    void hole(std::uint64_t index, std::size_t size) override {
        static const std::vector<std::uint8_t> zeros(recordPageSize, 0);
        static const Digest zeroPage = oneShot(zeros.data(), zeros.size());
        if (inOrder_) SHA256_Update(&whole_, zeros.data(), size);
        if (pageHashes_.size() > 1 || !inOrder_)
            pageHashes_[index] = size == recordPageSize ? zeroPage : oneShot(zeros.data(), size);
    }

    void page(std::uint64_t index, const std::uint8_t* data, std::size_t size) override {
        if (inOrder_) SHA256_Update(&whole_, data, size);
        // One page: its hash is the whole file's, taken below.
        if (pageHashes_.size() > 1 || !inOrder_) pageHashes_[index] = oneShot(data, size);
    }

    void finished(const fs::FileStatus& copy) override {
        RecordedFile file;
        file.stamp = FileStamp::of(copy);
        if (copy.size != size_) return;  // not the file whose pages were seen
        if (inOrder_) {
            Digest digest{};
            SHA256_Final(digest.data(), &whole_);
            file.whole = digest;
            if (pageHashes_.size() == 1) pageHashes_[0] = digest;
        }
        if (!pageHashes_.empty())
            file.paged = oneShot(pageHashes_.front().data(), pageHashes_.size() * sizeof(Digest));
        owner_.record(file);
    }

private:
    CopyHasher& owner_;
    std::uint64_t size_;
    bool inOrder_;
    SHA256_CTX whole_{};
    std::vector<Digest> pageHashes_;
};

std::unique_ptr<fs::CopiedFileObserver> CopyHasher::fileStarted(std::uint64_t size) {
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
