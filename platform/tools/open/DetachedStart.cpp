#include "platform/tools/open/DetachedStart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/tools/common/ToolSupport.h"

namespace velmar::tools {

namespace {

// The grandchild's side, after both forks: it never returns.
[[noreturn]] void execute(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::optional<std::vector<std::string>>& environment, int releaseFd, int reportFd,
                          const DetachedStartOptions& options) {
    // Wait until the intermediate process has ended, so that the program's parent is process 1.
    char ignored;
    while (::read(releaseFd, &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(releaseFd);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, stream);
    }
    if (::chdir(options.workingFolder.c_str()) != 0 && ::chdir("/") != 0) {
        // "/" always exists; nothing to fall back to.
    }
    resetSignals();
    // Before the report and the kept descriptors are left open: nothing it starts gets them.
    std::vector<std::string> added;
    if (options.beforeExec) added = options.beforeExec(environment ? *environment : process::currentEnvironment());
    if (options.awaitStartReport) ::fcntl(reportFd, F_SETFD, 0);
    for (int fd : options.keptOpen) ::fcntl(fd, F_SETFD, 0);
    std::vector<char*> argv;
    std::string path = program.string();
    argv.push_back(path.data());
    for (const auto& argument : added) argv.push_back(const_cast<char*>(argument.c_str()));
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
    const int error = errno;
    if (options.afterFailedExec) options.afterFailedExec();
    process::reportStartFailureTo(reportFd, path + ": " + std::strerror(error));
    ::_exit(127);
}

// What the holders of the report wrote before they all closed it; empty for a start that
// succeeded (or still runs when the wait is over).
std::string readStartReport(int fd, std::chrono::milliseconds wait) {
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd readable{fd, POLLIN, 0};
        int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char buffer[4096];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return report;
        report.append(buffer, static_cast<std::size_t>(got));
        if (report.size() > 65536) return report;
    }
}

}  // namespace

Status startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::optional<std::vector<std::string>>& environment, const DetachedStartOptions& options) {
    const bool awaitStartReport = options.awaitStartReport;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(fs::systemError("pipe", errno));
    fs::UniqueFd reportRead(report[0]), reportWrite(report[1]);
    // The report's end travels under its number, which the fork keeps.
    std::optional<std::vector<std::string>> programEnvironment = environment;
    if (awaitStartReport) {
        if (!programEnvironment) programEnvironment = process::currentEnvironment();
        std::erase_if(*programEnvironment,
                      [](const std::string& entry) { return entry.starts_with(std::string(process::startReportVariable) + "="); });
        programEnvironment->push_back(std::string(process::startReportVariable) + "=" +
                                      std::to_string(reportWrite.get()));
    }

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
            execute(program, arguments, programEnvironment, release[0], reportWrite.get(), options);
        }
        ::_exit(0);  // closes the release pipe: the program goes on
    }
    reportWrite.reset();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure(program.string() + ": cannot start a process");
    if (options.whileStarting) options.whileStarting();
    // Without the report handed on, the pipe closes at the exec.
    auto failed = readStartReport(reportRead.get(), startReportWait);
    if (!failed.empty()) return failure(failed);
    return {};
}

}  // namespace velmar::tools
