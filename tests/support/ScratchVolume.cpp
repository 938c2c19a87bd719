/*
 * Mounts a tmpfs or an ext4 image on a folder and returns an object that owns the mount. The
 * factories set the volume up, the size queries ask statvfs about it, and the destructor detaches
 * it and deletes the image of a disk volume. An empty mount point marks an object that was moved
 * from and owns nothing.
 */
#include "tests/support/ScratchVolume.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <stdexcept>
#include <string>

#include "tests/support/TestSupport.h"

namespace velmar::testing {

namespace {

std::string sizeOption(std::uint64_t bytes) { return "size=" + std::to_string(bytes); }

void require(const CommandResult& result, const std::string& what) {
    if (result.status != 0) throw std::runtime_error(what + " failed: " + result.standardError);
}

}  // namespace

ScratchVolume ScratchVolume::memory(const std::filesystem::path& mountPoint, std::uint64_t bytes, uid_t owner,
                                    gid_t group) {
    const std::string options =
        sizeOption(bytes) + ",mode=0755,uid=" + std::to_string(owner) + ",gid=" + std::to_string(group);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::runtime_error("cannot mount a tmpfs on " + mountPoint.string());
    return ScratchVolume(mountPoint, {});
}

ScratchVolume ScratchVolume::disk(const std::filesystem::path& mountPoint, std::uint64_t bytes, int reservedPercent) {
    // For a mount point "/x/vol" the image is "/x/vol.img": beside the folder, because the mounted
    // volume would hide a file inside it.
    const auto image = mountPoint.parent_path() / (mountPoint.filename().string() + ".img");
    std::filesystem::remove(image);
    writeTextFile(image, "", 0600);
    std::filesystem::resize_file(image, bytes);
    require(runCommand({"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", std::to_string(reservedPercent), image.string()}),
            "formatting " + image.string());
    require(runCommand({"/usr/bin/mount", "-o", "loop", image.string(), mountPoint.string()}),
            "mounting " + image.string());
    return ScratchVolume(mountPoint, image);
}

ScratchVolume::ScratchVolume(ScratchVolume&& other) noexcept
    : mountPoint_(std::move(other.mountPoint_)), image_(std::move(other.image_)) {
    // A moved-from path has no specified value, so it is cleared; otherwise the source's
    // destructor could unmount the volume its new owner uses.
    other.mountPoint_.clear();
}

ScratchVolume::~ScratchVolume() {
    if (mountPoint_.empty()) return;
    // Detached even while a process still holds something open in it; a loop device set up by
    // mount(8) lets go of the image once the last user is gone.
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
    if (!image_.empty()) {
        // The overload with an error code does not throw for a failed removal, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove(image_, ignored);
    }
}

std::uint64_t ScratchVolume::availableBytes() const {
    struct statvfs volume {};
    if (::statvfs(mountPoint_.c_str(), &volume) != 0) throw std::runtime_error("statvfs " + mountPoint_.string());
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

std::uint64_t ScratchVolume::usedBytes() const {
    struct statvfs volume {};
    if (::statvfs(mountPoint_.c_str(), &volume) != 0) throw std::runtime_error("statvfs " + mountPoint_.string());
    // Blocks reserved for root count as free here: 1000 blocks with 900 free, at 4096 bytes each,
    // give 409600.
    return static_cast<std::uint64_t>(volume.f_blocks - volume.f_bfree) * volume.f_frsize;
}

void ScratchVolume::resize(std::uint64_t bytes) const {
    const std::string options = sizeOption(bytes);
    // The flags are repeated because a remount replaces them, and leaving them out would drop
    // nosuid and nodev.
    if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::runtime_error("cannot resize the tmpfs on " + mountPoint_.string());
}

}  // namespace velmar::testing
