/*
 * Turns a pid file into an open pidfd, provided the process was already running when the file was
 * written. The pid and the file's modification time are read first, then the pidfd is opened, and
 * the start time comes last from /proc; both times count seconds since boot, so they compare. A
 * missing file, an ended process or too late a start gives an empty result, a pid file that is
 * unfit an error.
 */
#include "platform/process/RunningJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/Try.h"

namespace velmar::process {

namespace {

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
    // What follows the command's closing bracket begins at field 3, so the count does too. At 100
    // ticks a second, a field 22 of 12345 gives 123.45 seconds.
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 22) return std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
}

// The pid the job wrote and when it wrote it (on the boot clock); none without a file.
Expected<std::optional<std::pair<pid_t, double>>> readPidFile(const std::filesystem::path& file) {
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::pair<pid_t, double>>();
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
    // A line feed may end the digits: "812\n" gives 812, "812x" is refused.
    if (error != std::errc() || pid <= 0 || (end != text + length && *end != '\n'))
        return failure(file.string() + ": the pid file does not hold a process id");
    double written = static_cast<double>(status.modifiedSeconds) + status.modifiedNanoseconds / 1e9;
    // File times are on the wall clock, so the file's age is taken there and subtracted from the
    // boot clock: written 60 seconds ago at 1000 seconds since boot gives 940.
    double writtenSinceBoot = secondsOf(CLOCK_BOOTTIME) - (secondsOf(CLOCK_REALTIME) - written);
    return std::optional<std::pair<pid_t, double>>(std::make_pair(pid, writtenSinceBoot));
}

}  // namespace

Expected<std::optional<Pidfd>> runningJob(const SystemPaths& paths, std::string_view label) {
    auto recorded = VELMAR_TRY(readPidFile(paths.jobPidFile(label)));
    if (!recorded) return std::optional<Pidfd>();
    auto [pid, writtenSinceBoot] = *recorded;
    auto process = Pidfd::open(pid);
    if (!process) return std::optional<Pidfd>();
    // Read after the pidfd is open: a process holding the pid now that started before the file was
    // written also held it when the pidfd was opened.
    auto started = startSinceBoot(pid);
    // Clock ticks are coarse: a process that wrote its own pid file may seem to start a tick later.
    if (!started || *started > writtenSinceBoot + 0.05) return std::optional<Pidfd>();
    return std::optional<Pidfd>(std::move(*process));
}

}  // namespace velmar::process
