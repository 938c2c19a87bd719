/*
 * Stops a job in one of two ways: by running systemctl in a child process where systemd manages
 * the system, or by signalling the job's process itself, first with SIGTERM and, when that wait
 * runs out, with SIGKILL. The pid file is removed only after the process has been seen to exit, so
 * a job that outlasts both signals keeps its file.
 */
#include "platform/tools/launchctl/JobStop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileOps.h"
#include "platform/process/RunningJob.h"
#include "platform/values/Try.h"

namespace velmar::tools {

namespace {

constexpr char systemctl[] = "/bin/systemctl";
constexpr int termWaitMilliseconds = 10000;
constexpr int killWaitMilliseconds = 2000;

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
    // A failed exec ends the child with 127, so a systemctl that could not be started gives the
    // same failure as one that refused.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure("systemctl could not stop " + label);
    return JobStopResult::stopped;
}

}  // namespace

Expected<JobStopResult> stopJob(const SystemPaths& paths, const std::string& label) {
    if (paths.isManagedBySystemd() && ::access(systemctl, X_OK) == 0)
        return stopWithSystemd(label);

    auto process = VELMAR_TRY(process::runningJob(paths, label));
    if (!process) return JobStopResult::notRunning;

    if (!process->sendSignal(SIGTERM)) {
        // The process may end between the lookup and the signal: ESRCH then means nothing is left
        // to stop.
        if (errno == ESRCH) return JobStopResult::notRunning;
        return unexpected(fs::systemError("kill", errno));
    }
    if (!process->waitForExit(termWaitMilliseconds)) {
        process->sendSignal(SIGKILL);
        if (!process->waitForExit(killWaitMilliseconds)) return failure(label + " did not stop");
    }
    ::unlink(paths.jobPidFile(label).c_str());
    return JobStopResult::stopped;
}

}  // namespace velmar::tools
