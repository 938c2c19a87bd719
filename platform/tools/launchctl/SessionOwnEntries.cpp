#include "platform/tools/launchctl/SessionOwnEntries.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <span>
#include <filesystem>

#include "platform/fs/DescriptorPassing.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/tools/clonesession/OwnEntriesPointing.h"
#include "platform/tools/clonesession/OwnEntriesPointingMounts.h"
#include "platform/tools/clonesession/SessionChannel.h"

namespace velmar::tools {

namespace {

// Where the clone's own entries are kept, below its folder.
constexpr char storeFolder[] = "UserData/Home";
// Finding where a few links lead takes no time; a link into a file system that does not answer
// (a network share gone) must not hold the start.
constexpr std::chrono::seconds linkTargetsDeadline{5};

std::filesystem::path thisProgram() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

// The folders the links named lead to, opened by a child that is the user and nothing more, so
// that no link takes root anywhere the user could not go.
std::vector<LinkTarget> linkTargetsAsUser(const UserAccount& user, int homeFd, const std::vector<std::string>& names) {
    std::vector<LinkTarget> targets;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return targets;
    fs::UniqueFd ours(ends[0]), theirs(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) return targets;
    if (child == 0) {
        ours.reset();
        if (!becomeUser(user)) ::_exit(1);
        for (const auto& name : names) {
            fs::UniqueFd target(::openat(homeFd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            const int error = target ? 0 : errno;
            fs::sendWithDescriptor(theirs.get(), std::as_bytes(std::span(&error, 1)), target.get());
        }
        ::_exit(0);
    }
    theirs.reset();
    const auto deadline = std::chrono::steady_clock::now() + linkTargetsDeadline;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{ours.get(), POLLIN, 0};
        int error = 0;
        fs::ReceivedMessage received;
        if (left.count() > 0 && ::poll(&readable, 1, static_cast<int>(left.count())) == 1)
            received = fs::receiveWithDescriptor(ours.get(), std::as_writable_bytes(std::span(&error, 1)));
        if (received.size != sizeof error) error = ETIMEDOUT;
        else if (!error && !received.descriptor) error = EIO;
        targets.push_back({std::move(received.descriptor), error});
    }
    // A child stuck in a file system that does not answer cannot even be killed: it is left to
    // end by itself rather than waited for.
    ::kill(child, SIGKILL);
    for (int waited = 0; waited < 100 && ::waitpid(child, nullptr, WNOHANG) == 0; ++waited) ::usleep(10000);
    return targets;
}

// The path of the folder `fd` holds, as this namespace names it.
Expected<std::string> pathOf(int fd) {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink(fs::descriptorPath(fd).c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return unexpected(fs::systemError("the home folder", errno));
    path.resize(static_cast<std::size_t>(length));
    return path;
}

}  // namespace

Status setUpOwnEntries(const std::vector<std::string>& words, int homeFd, const std::string& clone,
                       const UserAccount& user, SessionBinds& binds) {
    auto request = OwnEntriesRequest::of(words);
    if (!request) return unexpected(request.error());
    for (const auto& name : request->pointed)
        if (!isOwnEntryName(name)) return failure(name + ": not a name of the home a clone may keep", EINVAL);
    auto store = fs::openBeneath(homeFd, clone + "/" + storeFolder, O_PATH | O_DIRECTORY);
    if (!store) return failure("the clone's own home entries: " + store.error().message, store.error().systemCode);
    auto status = fs::statFd(store->get());
    if (!status) return unexpected(status.error());
    if (status->uid != user.uid) return failure("the clone's own home entries are not the user's", EPERM);
    auto bound = binds.bind(store->get(), request->bound, [&](const std::vector<std::string>& names) {
        return linkTargetsAsUser(user, homeFd, names);
    });
    if (!bound) return bound;
    auto home = pathOf(homeFd);
    if (!home) return unexpected(home.error());
    auto map = ownEntriesMapText(*home, std::filesystem::path(*home) / clone / storeFolder, request->pointed);
    if (!map) return unexpected(map.error());
    auto pointing = OwnEntriesPointingMounts::prepare(thisProgram().parent_path());
    if (!pointing) return unexpected(pointing.error());
    return pointing->mount(*map);
}

}  // namespace velmar::tools
