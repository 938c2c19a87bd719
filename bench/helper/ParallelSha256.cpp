// The hashing half of the creation benchmarks' floor: one SHA-256 pass over every regular
// file below a folder, in pages of 1 MiB handed out to one thread per core, as fast as this
// machine hashes a tree it just copied. Prints one digest over the pages' digests, so that no
// pass can be skipped.
//
//   velmar_parallel_sha256 FOLDER

#include <fcntl.h>
#include <ftw.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A walk first lists the files, then the list is cut into pages, and only then do threads start,
// so they read both lists without a lock. Each thread takes the next page number from a shared
// counter and writes that page's digest into its own slot. After the join, the slots are hashed in
// page order, so thread timing cannot change the result.
constexpr std::uint64_t pageSize = 1 << 20;

struct File {
    std::string path;
    std::uint64_t size;
};

struct Page {
    std::size_t file;
    std::uint64_t offset;
};

// Global because nftw gives its callback no argument for caller data.
std::vector<File> files;

int collect(const char* path, const struct stat* status, int type, FTW*) {
    // FTW_F also covers devices and pipes, hence the second test.
    if (type == FTW_F && S_ISREG(status->st_mode)) files.push_back({path, static_cast<std::uint64_t>(status->st_size)});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmar_parallel_sha256 FOLDER\n");
        return 2;
    }
    if (::nftw(argv[1], collect, 64, FTW_PHYS) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<Page> pages;
    // An empty file still gets one page, at offset 0; a file of 2.5 MiB gets three, the last of
    // 0.5 MiB.
    for (std::size_t file = 0; file < files.size(); ++file)
        for (std::uint64_t offset = 0; offset == 0 || offset < files[file].size; offset += pageSize)
            pages.push_back({file, offset});
    std::vector<unsigned char> digests(pages.size() * 32);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};

    auto hashPages = [&] {
        auto buffer = std::make_unique<unsigned char[]>(pageSize);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        int fd = -1;
        std::size_t open = SIZE_MAX;
        for (std::size_t index = next++; index < pages.size(); index = next++) {
            const Page& page = pages[index];
            // Page numbers only grow within a thread, so it opens a file at most once, though
            // several threads may have the same file open.
            if (page.file != open) {
                if (fd >= 0) ::close(fd);
                fd = ::open(files[page.file].path.c_str(), O_RDONLY | O_CLOEXEC);
                open = page.file;
                if (fd < 0) {
                    failed = true;
                    continue;
                }
            }
            const auto wanted = std::min(pageSize, files[page.file].size - page.offset);
            const ssize_t got = ::pread(fd, buffer.get(), wanted, static_cast<off_t>(page.offset));
            // A file that shrank since the walk gives a short read, which fails the whole run.
            if (got != static_cast<ssize_t>(wanted)) failed = true;
            EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
            EVP_DigestUpdate(context, buffer.get(), got > 0 ? static_cast<std::size_t>(got) : 0);
            EVP_DigestFinal_ex(context, &digests[index * 32], nullptr);
        }
        if (fd >= 0) ::close(fd);
        EVP_MD_CTX_free(context);
    };
    std::vector<std::thread> threads;
    // Counting from 1 leaves a share for the main thread: 8 cores start 7 threads, and an unknown
    // count (0) starts none.
    for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i) threads.emplace_back(hashPages);
    hashPages();
    for (auto& thread : threads) thread.join();
    if (failed) {
        std::fprintf(stderr, "velmar_parallel_sha256: a file could not be read whole\n");
        return 1;
    }
    unsigned char total[32];
    unsigned int length = 0;
    EVP_Digest(digests.data(), digests.size(), total, &length, EVP_sha256(), nullptr);
    for (unsigned i = 0; i < length; ++i) std::printf("%02x", total[i]);
    std::printf("  %s\n", argv[1]);
    return 0;
}
