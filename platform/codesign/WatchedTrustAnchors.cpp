#include "platform/codesign/WatchedTrustAnchors.h"
#include "platform/values/Try.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace velmar::codesign {

namespace {

// Everything that can change what the folder's anchors are or whether they are trusted.
constexpr std::uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

WatchedTrustAnchors::WatchedTrustAnchors(std::filesystem::path folder) : folder_(std::move(folder)) {}

Expected<std::shared_ptr<const TrustAnchors>> WatchedTrustAnchors::current() {
    std::lock_guard lock(mutex_);
    if (loaded_ && loadedStillHold()) return loaded_;
    loaded_.reset();
    // The watch comes first: a change made while the folder is read is reported to the next
    // call.
    watch();
    auto anchors = VELMAR_TRY(TrustAnchors::loadFolder(folder_));
    auto shared = std::make_shared<const TrustAnchors>(std::move(anchors));
    if (watch_) loaded_ = shared;
    return shared;
}

bool WatchedTrustAnchors::loadedStillHold() {
    if (!watch_) return false;
    alignas(inotify_event) std::array<char, 4096> events;
    const ssize_t got = ::read(watch_.get(), events.data(), events.size());
    if (got != -1 || errno != EAGAIN) return false;  // something happened (or the watch broke)
    struct stat status {};
    return ::lstat(folder_.c_str(), &status) == 0 && status.st_dev == watchedDevice_ && status.st_ino == watchedInode_;
}

void WatchedTrustAnchors::watch() {
    watch_.reset();
    fs::UniqueFd watcher(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watcher) return;
    // The same folder before and after the watch was set: the watch is on the folder the
    // path names.
    struct stat before {}, after {};
    if (::lstat(folder_.c_str(), &before) != 0 || !S_ISDIR(before.st_mode)) return;
    if (::inotify_add_watch(watcher.get(), folder_.c_str(), watchedEvents) < 0) return;
    if (::lstat(folder_.c_str(), &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino) return;
    watchedDevice_ = after.st_dev;
    watchedInode_ = after.st_ino;
    watch_ = std::move(watcher);
}

}  // namespace velmar::codesign
