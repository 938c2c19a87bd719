#include "platform/tools/launchctl/JobStop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/fs/FileOps.h"
#include "platform/process/Pidfd.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace {

constexpr char systemctl[] = "/bin/systemctl";
constexpr int termWaitMilliseconds = 10000;
constexpr int killWaitMilliseconds = 2000;

double secondsOf(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// When the process started, in seconds since boot ("/proc/PID/stat", field 22).
std::optional<double> startSinceBoot(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto end = text.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 22) return std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
}

Expected<JobStopResult> stopWithSystemd(const std::string& label) {
    pid_t child = ::fork();
    if (child < 0) return unexpected(fs::systemError("fork", errno));
    if (child == 0) {
        std::string unit = label + ".service";
        ::execl(systemctl, systemctl, "stop", unit.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure("systemctl could not stop " + label);
    return JobStopResult::stopped;
}

// The pid the job wrote, from a file no one but root (or we) could have written.
Expected<std::optional<std::pair<pid_t, double>>> readPidFile(const std::filesystem::path& file) {
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::pair<pid_t, double>>();
        return unexpected(fs::systemError(file.string(), errno));
    }
    auto status = VELMAR_TRY(fs::statFd(fd.get()));
    if (!status.isRegular() || (status.uid != 0 && status.uid != ::geteuid()) ||
        (status.mode & (S_IWGRP | S_IWOTH)) != 0)
        return failure(file.string() + ": the pid file is not protected");
    char text[32] = {};
    ssize_t length = ::read(fd.get(), text, sizeof text - 1);
    if (length <= 0) return failure(file.string() + ": the pid file is empty");
    pid_t pid = 0;
    auto [end, error] = std::from_chars(text, text + length, pid);
    if (error != std::errc() || pid <= 0 || (end != text + length && *end != '\n'))
        return failure(file.string() + ": the pid file does not hold a process id");
    // The file's time on the boot clock, to compare with the process's start.
    double written = static_cast<double>(status.modifiedSeconds) + status.modifiedNanoseconds / 1e9;
    double writtenSinceBoot = secondsOf(CLOCK_BOOTTIME) - (secondsOf(CLOCK_REALTIME) - written);
    return std::optional<std::pair<pid_t, double>>(std::make_pair(pid, writtenSinceBoot));
}

}  // namespace

Expected<JobStopResult> stopJob(const SystemPaths& paths, const std::string& label) {
    if (paths.isManagedBySystemd() && ::access(systemctl, X_OK) == 0)
        return stopWithSystemd(label);

    auto file = paths.jobPidFile(label);
    auto recorded = VELMAR_TRY(readPidFile(file));
    if (!recorded) return JobStopResult::notRunning;
    auto [pid, writtenSinceBoot] = *recorded;

    auto process = process::Pidfd::open(pid);
    if (!process) return JobStopResult::notRunning;
    auto started = startSinceBoot(pid);
    // Clock ticks are coarse: a process that wrote its own pid file may seem to start a tick later.
    if (!started || *started > writtenSinceBoot + 0.05) return JobStopResult::notRunning;

    if (!process->sendSignal(SIGTERM)) {
        if (errno == ESRCH) return JobStopResult::notRunning;
        return unexpected(fs::systemError("kill", errno));
    }
    if (!process->waitForExit(termWaitMilliseconds)) {
        process->sendSignal(SIGKILL);
        if (!process->waitForExit(killWaitMilliseconds)) return failure(label + " did not stop");
    }
    ::unlink(file.c_str());
    return JobStopResult::stopped;
}

}  // namespace velmar::tools
