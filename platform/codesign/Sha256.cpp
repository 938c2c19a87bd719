#include "platform/codesign/Sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/fs/FileOps.h"

namespace velmar::codesign {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

Bytes finish(EVP_MD_CTX* context) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    digest.resize(length);
    return digest;
}

}  // namespace

Bytes sha256(const std::uint8_t* data, std::size_t size) {
    DigestContext context(EVP_MD_CTX_new());
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(context.get(), data, size);
    return finish(context.get());
}

Expected<Bytes> sha256OfFile(int fd) {
    // One buffer per thread: files are hashed on many threads at once.
    thread_local std::vector<std::uint8_t> buffer(256 * 1024);
    DigestContext context(EVP_MD_CTX_new());
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(fs::systemError(errno));
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    return finish(context.get());
}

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
