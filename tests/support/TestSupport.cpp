/*
 * Gives tests their temporary folders, accounts, child processes, file helpers and memory figures.
 * Both functions that fork, runAsUser and runCommand, end in waitForExit, which bounds the wait
 * and turns the outcome into one number. runCommand first drains the command's outputs, and
 * listenAsUser builds on runAsUser to get a socket back from a child that has already ended. A
 * missing account or process comes back as an empty optional rather than an exception.
 */
#include "tests/support/TestSupport.h"

#include "platform/fs/DescriptorPassing.h"
#include "platform/ipc/ApplicationGroup.h"
#include "platform/ipc/UnixSocket.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace velmar::testing {

namespace {

std::filesystem::path makeTemporary(const std::filesystem::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so `pattern` then holds the name of the folder it
    // made.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    return pattern;
}

void removeTree(const std::filesystem::path& path) {
    // Errors are dropped because the callers are destructors, which must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

TemporaryRoot::TemporaryRoot() {
    const std::filesystem::path parent = "/var/lib/velmar-tests";
    std::filesystem::create_directories(parent);
    ::chmod(parent.c_str(), 0755);
    // mkdtemp makes the folder with mode 0700; the chmod after it lets other users enter.
    path_ = makeTemporary(parent, "root-");
    ::chmod(path_.c_str(), 0755);
}

TemporaryRoot::~TemporaryRoot() { removeTree(path_); }

TemporaryFolder::TemporaryFolder() { path_ = makeTemporary(std::filesystem::temp_directory_path(), "velmar-"); }

TemporaryFolder::~TemporaryFolder() { removeTree(path_); }

std::optional<TestUser> testUser() {
    passwd* entry = ::getpwnam(testUserName);
    if (!entry) return std::nullopt;
    // The entry lies in storage that the next getpwnam call may overwrite, so its fields are
    // copied out here.
    return TestUser{entry->pw_name, entry->pw_uid, entry->pw_gid, entry->pw_dir};
}

std::optional<TestUser> secondTestUser() {
    if (!::getpwnam(secondTestUserName)) {
        runCommand({"/usr/sbin/useradd", "--create-home", "--shell", "/bin/bash", "--groups", "sudo", secondTestUserName});
    }
    // Looked up afresh, as the account may just have been made; this lookup, not the exit status
    // of useradd, decides the result.
    passwd* entry = ::getpwnam(secondTestUserName);
    if (!entry) return std::nullopt;
    return TestUser{entry->pw_name, entry->pw_uid, entry->pw_gid, entry->pw_dir};
}

std::optional<ProcessStatus> processStatus(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string stat(4096, '\0');
    const ssize_t got = ::read(fd, stat.data(), stat.size());
    ::close(fd);
    stat.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // "PID (NAME) STATE PPID ...", the name possibly with blanks or parentheses.
    const auto open = stat.find('('), close = stat.rfind(')');
    // Searching for the last ')' keeps odd names whole: "7 (a) b) S 1" gives the name "a) b",
    // state 'S' and parent 1.
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcessStatus status;
    status.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    rest >> status.state >> status.parent;
    return status;
}

bool processRuns(pid_t pid) {
    const auto status = processStatus(pid);
    return status && status->state != 'Z';
}

// A pidfd turns readable when its process ends, so poll can wait with a time limit, which waitpid
// cannot. An exit with 3 gives 3 and a death by SIGKILL gives -9; -1000 means that waitpid failed.
// That value and notEndedInTime lie outside the range of exit statuses and negated signals.
int waitForExit(pid_t pid) {
    // The child is stopped after the limit: no test waits without a bound.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool ended = pidfd < 0;  // already reaped elsewhere: waitpid answers at once
    if (pidfd >= 0) {
        pollfd exited{pidfd, POLLIN, 0};
        int ready = 0;
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(childLimit);
        while ((ready = ::poll(&exited, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
        }
        ended = ready > 0;
        ::close(pidfd);
    }
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1000;
    }
    // Comes before the status is decoded, which would show only the SIGKILL sent above, as -9.
    if (!ended) return notEndedInTime;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

int runAsUser(const TestUser& user, const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The uid goes last, since setting groups and gid needs the privilege it gives up. 125
        // tells the parent that the change of user failed.
        if (::initgroups(user.name.c_str(), user.gid) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            ::_exit(125);
        int status = 126;
        // An exception must not leave this block: the child would unwind into its copy of the
        // caller's code and run the test a second time. It becomes status 127 instead.
        try {
            status = body();
        } catch (...) {
            status = 127;
        }
        ::_exit(status);
    }
    return waitForExit(child);
}

velmar::fs::UniqueFd listenAsUser(const TestUser& user, const std::filesystem::path& path) {
    // A datagram stays queued after its sender has ended, so the child can be waited for first and
    // its message received afterwards.
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, channel) != 0) throw std::runtime_error("socketpair failed");
    velmar::fs::UniqueFd ours(channel[0]), theirs(channel[1]);
    const int status = runAsUser(user, [&] {
        auto listening = ipc::bindUnixSocket(path, 0666);
        const std::byte mark{1};
        return listening && velmar::fs::sendWithDescriptor(theirs.get(), std::span(&mark, 1), listening->get()) ? 0 : 1;
    });
    std::byte mark{};
    auto received = velmar::fs::receiveWithDescriptor(ours.get(), std::span(&mark, 1));
    if (status != 0 || !received.descriptor) throw std::runtime_error("the user could not listen at " + path.string());
    return std::move(received.descriptor);
}

CommandResult runCommand(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    // Close-on-exec removes the original pipe ends when the command starts; the copies dup2 makes
    // as its stdout and stderr do not carry the flag and stay open.
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        // putenv keeps the pointer instead of copying, which is fine here because the strings live
        // until the exec. That exec does not search PATH, so the first argument must be a path.
        for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // By now stderr is the pipe, so the caller finds this message in standardError along with
        // status 127.
        std::fprintf(stderr, "exec %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    CommandResult result;
    // Both outputs are watched together: read one after the other, a command that filled the
    // second pipe would block while the first was still awaited.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    // Counts the outputs not yet at end of file. The parent closed its own write ends above,
    // because while they were open that end would never come.
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + childLimit;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is worked out anew each round, so output that trickles in does not extend
        // the limit; once it is used up, 0 leads to the branch that stops the command.
        int ready = left.count() > 0 ? ::poll(fds, 2, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            // Out of time (or the outputs cannot be watched): stop the command.
            ::kill(child, SIGKILL);
            for (auto& fd : fds)
                if (fd.fd >= 0) ::close(fd.fd);
            result.standardError += "\n(stopped: it did not end within the limit)";
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up also leads to a read, because the 0 it returns at end of file is what
            // closes the output.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips entries with a negative descriptor.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Reaps the child on either path; a command still running when it was killed above gives -9.
    result.status = waitForExit(child);
    return result;
}

void writeTextFile(const std::filesystem::path& path, const std::string& contents, unsigned mode) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    {
        // The inner scope closes the stream, and so flushes the contents, before the mode is set.
        // The chmod is needed because the umask limits the mode of a newly created file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path.string());
        out << contents;
    }
    ::chmod(path.c_str(), mode);
}

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    // A file that cannot be opened gives an empty string, just as an empty file does.
    contents << in.rdbuf();
    return contents.str();
}

void chownTree(const std::filesystem::path& path, uid_t uid, gid_t gid) {
    auto give = [&](const std::filesystem::path& item) {
        if (::lchown(item.c_str(), uid, gid) != 0)
            throw std::runtime_error("cannot give " + item.string() + " away: " + std::strerror(errno));
    };
    give(path);
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a folder is given away but not
    // entered; the iterator below does not follow links to folders either.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        give(it->path());
    }
}

namespace {

std::string procFolder(pid_t pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

// A "Name:   N kB" line of the process's status, in bytes.
std::size_t statusBytes(pid_t pid, const std::string& name) {
    // "VmRSS:   2048 kB" gives 2048 * 1024 = 2097152: stoul skips the blanks and stops before the
    // unit. The result is 0 when the file cannot be read or has no such line.
    std::ifstream status(procFolder(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(name + ":")) return std::stoul(line.substr(name.size() + 1)) * 1024;
    return 0;
}

}  // namespace

std::size_t residentBytes(pid_t pid) { return statusBytes(pid, "VmRSS"); }

std::size_t peakResidentBytes(pid_t pid) { return statusBytes(pid, "VmHWM"); }

// Writing "5" makes the kernel set the peak back to the current resident size, so the next peak
// covers only what follows.
void resetPeakResidentBytes(pid_t pid) { std::ofstream(procFolder(pid) + "/clear_refs") << "5"; }

void giveToApplicationGroup(const std::filesystem::path& executable) {
    auto group = ipc::applicationGroupID();
    if (!group)
        throw std::runtime_error("the group " + std::string(ipc::applicationGroupName()) +
                                 " is missing (scripts/install-deps creates it)");
    // The owner first: a change of owner clears the set-group-ID bit.
    if (::chown(executable.c_str(), 0, *group) != 0 || ::chmod(executable.c_str(), 02755) != 0)
        throw std::runtime_error("cannot give " + executable.string() + " to the application's group");
}

}  // namespace velmar::testing
