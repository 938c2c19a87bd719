#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>

// A small file system of its own mounted on an existing folder for one test (as root), and
// unmounted at its end: for copies that must meet a full volume, or one whose last blocks are
// kept for root.
namespace velmar::testing {

class ScratchVolume {
public:
    // A tmpfs of `bytes`, its top owned by the user and group given, mode 0755.
    static ScratchVolume memory(const std::filesystem::path& mountPoint, std::uint64_t bytes, uid_t owner = 0,
                                gid_t group = 0);
    // An ext4 volume of `bytes` in an image file beside the mount point, with `reservedPercent`
    // of its blocks kept for root.
    static ScratchVolume disk(const std::filesystem::path& mountPoint, std::uint64_t bytes, int reservedPercent);

    ScratchVolume(ScratchVolume&& other) noexcept;
    ScratchVolume& operator=(ScratchVolume&&) = delete;
    ScratchVolume(const ScratchVolume&) = delete;
    ~ScratchVolume();

    const std::filesystem::path& path() const { return mountPoint_; }
    // What an ordinary user may still write there (f_bavail), and what is in use.
    std::uint64_t availableBytes() const;
    std::uint64_t usedBytes() const;
    // A tmpfs made larger or smaller (never below what it holds).
    void resize(std::uint64_t bytes) const;

private:
    ScratchVolume(std::filesystem::path mountPoint, std::filesystem::path image)
        : mountPoint_(std::move(mountPoint)), image_(std::move(image)) {}

    std::filesystem::path mountPoint_;
    std::filesystem::path image_;  // of a disk volume
};

}  // namespace velmar::testing
