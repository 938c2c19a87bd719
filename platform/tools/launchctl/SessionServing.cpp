/*
 * Runs one poll loop that answers requests from a session's channel while it waits for a child to
 * exit, and limits how many such servers a user has at once through file locks. The loop stops
 * watching the channel and the child separately, each once it is finished, and ends when both are
 * or when the deadline passes. The limit gives its caller an open descriptor that carries the
 * lock, so the caller must keep it open for as long as it serves.
 */
#include "platform/tools/launchctl/SessionServing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <filesystem>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"

namespace velmar::tools {

namespace {

using Clock = std::chrono::steady_clock;

// In the daemon's own state, which only root may change.
constexpr char placesFolder[] = "/Library/Application Support/Velmar/CloneSessions";

// Rounded up, so that 0.4 ms left gives a poll of 1 ms instead of a run of zero-length polls. A
// deadline already passed gives 0, because poll takes a negative timeout as no limit.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

// An end by signal becomes 128 plus the signal's number, as in a shell: SIGKILL (9) gives 137.
int exitStatusOf(int waited) { return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited); }

// The folder of the places, made where it is missing (root's alone, the folders above it 0755):
// every folder from "/" to it must then be root's and writable by no one else, so that what was
// made and found is what the path names.
Expected<fs::UniqueFd> openPlacesFolder(const SystemPaths& paths) {
    const auto folder = paths.resolve(placesFolder);
    std::filesystem::path made;
    for (const auto& component : folder) {
        made /= component;
        const mode_t mode = made == folder ? 0700 : 0755;
        if (::mkdir(made.c_str(), mode) != 0 && errno != EEXIST) return unexpected(fs::systemError(made.string(), errno));
    }
    return fs::openFromRoot(folder, O_RDONLY | O_DIRECTORY, fs::WalkFlags::rootOwnedOnly);
}

}  // namespace

std::optional<int> serveSessionStart(fs::UniqueFd channel, pid_t start, const process::Pidfd& startEnd,
                                     Clock::time_point deadline, const std::function<Status(SessionRequest&)>& handle) {
    // Neither a request's read nor an answer's write ever waits for the other end.
    ::fcntl(channel.get(), F_SETFL, ::fcntl(channel.get(), F_GETFL) | O_NONBLOCK);
    std::size_t requests = 0;
    std::optional<int> status;
    while ((channel || !status) && Clock::now() < deadline) {
        pollfd watched[2]{};
        nfds_t count = 0;
        if (channel) watched[count++] = pollfd{channel.get(), POLLIN, 0};
        if (!status) watched[count++] = pollfd{startEnd.fd(), POLLIN, 0};
        const int ready = ::poll(watched, count, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // The pidfd is the last entry filled in: index 1 beside an open channel, index 0 once the
        // channel is closed.
        if (!status && watched[count - 1].revents != 0) {
            int waited = 0;
            if (::waitpid(start, &waited, WNOHANG) == start) status = exitStatusOf(waited);
        }
        if (!channel || watched[0].revents == 0) continue;
        auto request = SessionChannel::receive(channel.get());
        if (!request && request.error().systemCode == EAGAIN) continue;
        if (request && !*request) {
            channel.reset();
            continue;
        }
        // Worked out before `handle` runs, since it gets the request by a reference it may change.
        const bool last = request && (*request)->kind == SessionRequest::Kind::startOpener;
        SessionChannel::answer(channel.get(), request ? handle(**request) : Status(unexpected(request.error())));
        // A request that could not be read was answered with its error and counts towards the
        // limit too, so bad messages cannot keep the loop busy until the deadline.
        if (last || ++requests >= sessionRequestLimit) channel.reset();
    }
    return status;
}

Expected<fs::UniqueFd> takeSessionServerPlace(const SystemPaths& paths, uid_t uid) {
    auto folder = openPlacesFolder(paths);
    if (!folder) return unexpected(folder.error());
    for (std::size_t place = 0; place < sessionServersPerUser; ++place) {
        const auto name = std::to_string(uid) + "." + std::to_string(place);
        fs::UniqueFd file(::openat(folder->get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) return unexpected(fs::systemError(name, errno));
        // The lock belongs to this one opening of the file, so a second call in the same process
        // also finds the place taken. A file that is locked already is closed at the end of the
        // pass, and the next number is tried.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return file;
        if (errno != EWOULDBLOCK) return unexpected(fs::systemError(name, errno));
    }
    return failure("the user has " + std::to_string(sessionServersPerUser) + " clone starts under way already; try again "
                   "once one of them has ended",
                   EBUSY);
}

}  // namespace velmar::tools
