/*
 * Finds out whether a user can open a folder by starting a separate reader program and taking its
 * report over a socket pair. The report is text, with an open descriptor attached when the folder
 * could be opened. The reader is started, heard, waited for and only then believed: its exit
 * status is checked before its text is parsed.
 */
#include "helper/shared/CallerReadability.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/DescriptorPassing.h"
#include "platform/fs/FileOps.h"

extern char** environ;

namespace velmar::helper {

namespace {

// The reader's whole report comes in one message, however large the path.
constexpr std::size_t largestReport = 3 * 4096 + 64;
// Limits the wait for the report, not for the reader's exit after it.
constexpr int readerTimeoutMilliseconds = 60'000;

struct Report {
    std::string text;
    fs::UniqueFd descriptor;
};

Expected<Report> receiveReport(int socketFd) {
    pollfd ready{socketFd, POLLIN, 0};
    int polled = 0;
    // An interrupted wait starts again with the full timeout.
    do {
        polled = ::poll(&ready, 1, readerTimeoutMilliseconds);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) return unexpected(fs::systemError("callerread", polled == 0 ? ETIMEDOUT : errno));

    Report report;
    // The text serves as the receive buffer, and is cut to the received length afterwards.
    report.text.resize(largestReport);
    auto received = fs::receiveWithDescriptor(socketFd, std::as_writable_bytes(std::span(report.text)));
    if (received.size < 0) return unexpected(fs::systemError("callerread", received.error));
    // A reader that closes its end without reporting leaves an empty text, which the caller
    // rejects by exit status or by its missing kind.
    report.text.resize(static_cast<std::size_t>(received.size));
    report.descriptor = std::move(received.descriptor);
    if (received.truncated) return failure("callerread: the report was cut short");
    return report;
}

}  // namespace

Expected<std::variant<CallerOpenedFolder, CallerCannotOpen>> openFolderAsUser(const std::filesystem::path& program,
                                                                             const std::filesystem::path& path,
                                                                             uid_t userID, gid_t groupID) {
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive takes one whole report.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return unexpected(fs::systemError("socketpair", errno));
    fs::UniqueFd ours(ends[0]), theirs(ends[1]);

    // posix_spawn: the child does nothing but exec, which a multi-threaded daemon needs. The
    // reader gets its end of the pair and nothing else of ours.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), theirs.get());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, theirs.get() + 1);
    // With the reader's end at 11, this closes 3 to 10 and the action above closes from 12 up.
    for (int fd = STDERR_FILENO + 1; fd < theirs.get(); ++fd) ::posix_spawn_file_actions_addclose(&actions, fd);
    // Blocked and ignored signals would carry over into the new program, so the reader starts with
    // none blocked and all at their default action.
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::vector<std::string> arguments{program.string(), std::to_string(userID), std::to_string(groupID),
                                             std::to_string(theirs.get()), path.string()};
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn returns.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) return unexpected(fs::systemError(program.string(), spawned));
    // Without our copy of its end open, a reader that dies early ends the wait at once instead of
    // at the timeout.
    theirs.reset();

    auto report = receiveReport(ours.get());
    // A reader that never reported may never exit either, and the wait below would then block for
    // good.
    if (!report) ::kill(child, SIGKILL);
    int status = 0;
    // Reaps the child on success and failure alike, so no zombie remains.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!report) return unexpected(report.error());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failure("The caller's access to " + path.string() + " could not be checked.");

    std::istringstream lines(report->text);
    std::string kind;
    lines >> kind;
    if (kind == "missing") {
        CallerCannotOpen cannot;
        lines >> cannot.errorNumber;
        return std::variant<CallerOpenedFolder, CallerCannotOpen>(cannot);
    }
    std::string resolved, readability;
    // Takes the whole line, so spaces inside the path survive; std::ws first skips the line break
    // after the kind.
    std::getline(lines >> std::ws, resolved);
    lines >> readability;
    if (kind != "open" || !report->descriptor || resolved.empty() ||
        (readability != "readable" && readability != "unreadable"))
        return failure("The caller's access to " + path.string() + " could not be checked.");
    CallerOpenedFolder opened{std::move(report->descriptor), resolved, std::nullopt};
    if (readability == "unreadable") {
        UnreadableEntry entry;
        std::string relative;
        lines >> entry.errorNumber;
        // For "open", "/srv/data", "unreadable 13" and "sub/file" on separate lines, the entry
        // becomes /srv/data/sub/file with error 13. An empty last line means the folder itself.
        std::getline(lines >> std::ws, relative);
        entry.path = opened.resolvedPath;
        if (!relative.empty()) entry.path /= relative;
        opened.unreadable = entry;
    }
    return std::variant<CallerOpenedFolder, CallerCannotOpen>(std::move(opened));
}

}  // namespace velmar::helper
