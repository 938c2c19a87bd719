#include "helper/protocol/WatchedInstallationCheck.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <string>

namespace velmar::protocol {

namespace {

// Every way an entry of a folder can appear, go or change its name, and the folder itself
// be moved or removed. A changed kind of item is always one of these: a file cannot become
// a folder or a link in place.
constexpr std::uint32_t watchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// The folders whose entries the check's paths go through, parents before their children
// (a folder's path sorts before the paths below it).
std::set<std::string> foldersOnTheWay(const HelperInstallationIntegrityVerifier& verifier) {
    const std::filesystem::path& bundle = verifier.gatekeeperResourceBundleURL;
    std::set<std::string> folders;
    for (const std::filesystem::path& item :
         {verifier.helperExecutableURL, verifier.launchDaemonURL, verifier.gatekeeperExecutableURL,
          bundle / "Contents/Info.plist", bundle / "Contents/Resources/en.lproj/Localizable.strings",
          bundle / "Contents/Resources/zh-Hans.lproj/Localizable.strings"}) {
        for (auto folder = item.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            folders.insert(folder.string());
            if (folder == folder.root_path()) break;
        }
    }
    return folders;
}

}  // namespace

WatchedInstallationCheck::WatchedInstallationCheck(HelperInstallationIntegrityVerifier verifier)
    : verifier_(std::move(verifier)) {}

Expected<void, HelperInstallationIntegrityError> WatchedInstallationCheck::verify() {
    std::lock_guard lock(mutex_);
    if (result_ && nothingReported()) return *result_;
    result_.reset();
    const bool watched = watchPaths();
    auto result = verifier_.verify();
    if (watched) result_ = result;
    return result;
}

bool WatchedInstallationCheck::nothingReported() const {
    alignas(inotify_event) std::array<char, 4096> events;
    const ssize_t got = ::read(watch_.get(), events.data(), events.size());
    return got == -1 && errno == EAGAIN;  // anything else: a change, an overflow or a broken watch
}

bool WatchedInstallationCheck::watchPaths() {
    watch_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_) return false;
    for (const auto& folder : foldersOnTheWay(verifier_)) {
        if (::inotify_add_watch(watch_.get(), folder.c_str(), watchedEvents) >= 0) continue;
        // A folder that is missing, or is a file, fails its items without anything below it
        // being looked at; the watch on its parent reports when that changes. A link on the
        // way would be followed by the check, to where no watch reaches.
        struct stat status {};
        const bool absentOrFile = (errno == ENOENT || errno == ENOTDIR) &&
                                  (::lstat(folder.c_str(), &status) != 0 || !S_ISLNK(status.st_mode));
        if (!absentOrFile) {
            watch_.reset();
            return false;
        }
    }
    return true;
}

}  // namespace velmar::protocol
