/*
 * Runs a private D-Bus session daemon as a child process and learns its address through a pipe.
 * Either start() spawns the daemon or adopt() takes over one that is already a child; both return
 * without waiting for the address. awaitListening() then reads the address once, closes the pipe
 * and keeps the result. release() hands on the pid and the unread pipe, and stop() ends and reaps
 * the child. A pid of -1 means there is no process to signal or reap.
 */
#include "platform/tools/clonebus/CloneSessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/desktopentry/ProgramSearch.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/process/Pidfd.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/tools/clonebus/ChildPrograms.h"
#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/tools/clonesession/SessionChannel.h"

namespace velmar::tools {

namespace {

constexpr auto listeningWait = std::chrono::seconds(10);
constexpr auto endingWait = std::chrono::seconds(2);

// A bus address's value: bytes other than the few it allows as they are go as "%XX".
std::string addressValue(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    for (unsigned char c : text) {
        // A space (0x20) is not on this list, so "/run/a b" becomes "/run/a%20b". The unsigned
        // type of c keeps both hex indexes within 0 to 15 for bytes above 127.
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
            c == '/' || c == '.' || c == '\\' || c == '*') {
            escaped += char(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

// The first line the daemon prints on the pipe: the address it listens on.
Expected<std::string> readAddress(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + listeningWait;
    while (text.find('\n') == std::string::npos) {
        // The time left is worked out anew on each pass, so interruptions and partial lines cannot
        // stretch the wait beyond the ten seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return failure("the session bus did not start listening");
        char buffer[512];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 is end of file: no process holds the writing end any more, so no address can
        // follow.
        if (got <= 0) return failure("the session bus ended before it listened");
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Drops the newline and whatever was read after it, as one read may bring more than the first
    // line.
    text.erase(text.find('\n'));
    if (!text.starts_with("unix:")) return failure("the session bus gave no address");
    return text;
}

}  // namespace

Expected<CloneSessionBus> CloneSessionBus::start(const std::vector<std::string>& environment,
                                                 const std::string& socket) {
    auto folders = desktop::searchFoldersOf(process::variableOf(environment, "PATH").value_or(""));
    const auto& standard = desktop::standardProgramFolders();
    folders.insert(folders.end(), standard.begin(), standard.end());
    auto program = desktop::findProgram("dbus-daemon", folders);
    if (!program) return failure("dbus-daemon is not installed: the clone cannot have a session bus of its own");

    const auto busEnvironment = withVariables(
        environment, {sessionBusVariable, process::startReportVariable, sessionChannelVariable});
    ::unlink(socket.c_str());
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return unexpected(fs::systemError("pipe", errno));
    fs::UniqueFd reading(pipe[0]), writing(pipe[1]);
    auto started = startChild(*program,
                              {"--session", "--nofork", "--nopidfile", "--nosyslog",
                               "--print-address=" + std::to_string(writing.get()),
                               "--address=unix:path=" + addressValue(socket)},
                              busEnvironment, {writing.get()});
    if (!started) return unexpected(started.error());
    CloneSessionBus bus;
    bus.pid_ = *started;
    bus.addressPipe_ = std::move(reading);
    return bus;
}

Expected<CloneSessionBus> CloneSessionBus::adopt(pid_t pid, fs::UniqueFd addressPipe) {
    struct stat status {};
    if (!addressPipe || ::fstat(addressPipe.get(), &status) != 0 || !S_ISFIFO(status.st_mode))
        return failure("the session bus's address was not handed on");
    CloneSessionBus bus;
    // Ours to reap, or already ended (its address's pipe then says so).
    const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
    // waitpid gives -1 for a process that is not our child, 0 for one still running, and the pid
    // itself for one it has just reaped. A reaped pid may be reused, so it is not kept.
    if (ended < 0) return failure("the session bus handed on is not this keeper's");
    bus.pid_ = ended == 0 ? pid : -1;
    ::fcntl(addressPipe.get(), F_SETFD, FD_CLOEXEC);
    bus.addressPipe_ = std::move(addressPipe);
    return bus;
}

// Call it before awaitListening(), which closes the pipe: adopt() refuses an empty descriptor.
std::pair<pid_t, fs::UniqueFd> CloneSessionBus::release() {
    return {std::exchange(pid_, -1), std::move(addressPipe_)};
}

Expected<std::string> CloneSessionBus::awaitListening() {
    if (!address_.empty()) return address_;
    if (!addressPipe_) return failure("the session bus did not start");
    auto address = readAddress(addressPipe_.get());
    // Closed on failure too, so a later call fails at once instead of waiting again.
    addressPipe_.reset();
    if (!address) return unexpected(address.error());
    address_ = *address;
    return address_;
}

void CloneSessionBus::stop() {
    // kill() with 0 or -1 would signal a whole group of processes, not one.
    if (pid_ <= 0) return;
    // Our child is not reaped before the wait below, so its pid stays its own.
    auto process = process::Pidfd::open(pid_);
    ::kill(pid_, SIGTERM);
    // Without a pidfd there is no bounded wait, so SIGKILL follows at once.
    if (!process || !process->waitForExit(int(std::chrono::milliseconds(endingWait).count()))) ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace velmar::tools
