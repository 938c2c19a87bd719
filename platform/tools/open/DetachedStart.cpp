#include "platform/tools/open/DetachedStart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/tools/common/ToolSupport.h"

namespace velmar::tools {

namespace {

// The grandchild's side, after both forks: it never returns.
[[noreturn]] void execute(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::optional<std::vector<std::string>>& environment, int releaseFd, int reportFd) {
    // Wait until the intermediate process has ended, so that the program's parent is process 1.
    char ignored;
    while (::read(releaseFd, &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(releaseFd);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, stream);
    }
    if (::chdir("/") != 0) {
        // "/" always exists; nothing to fall back to.
    }
    resetSignals();
    std::vector<char*> argv;
    std::string path = program.string();
    argv.push_back(path.data());
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (environment) {
        std::vector<char*> entries;
        for (const auto& entry : *environment) entries.push_back(const_cast<char*>(entry.c_str()));
        entries.push_back(nullptr);
        ::execve(path.c_str(), argv.data(), entries.data());
    } else {
        ::execv(path.c_str(), argv.data());
    }
    int error = errno;
    (void)!::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

Status startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::optional<std::vector<std::string>>& environment) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(fs::systemError("pipe", errno));
    fs::UniqueFd reportRead(report[0]), reportWrite(report[1]);

    pid_t intermediate = ::fork();
    if (intermediate < 0) return unexpected(fs::systemError("fork", errno));
    if (intermediate == 0) {
        reportRead.reset();
        ::setsid();
        int release[2];
        if (::pipe2(release, O_CLOEXEC) != 0) ::_exit(1);
        pid_t child = ::fork();
        if (child < 0) ::_exit(1);
        if (child == 0) {
            ::close(release[1]);
            execute(program, arguments, environment, release[0], reportWrite.get());
        }
        ::_exit(0);  // closes the release pipe: the program goes on
    }
    reportWrite.reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure(program.string() + ": cannot start a process");
    int error = 0;
    ssize_t got;
    do {
        got = ::read(reportRead.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) return unexpected(fs::systemError(program.string(), error));
    return {};
}

}  // namespace velmar::tools
