#include "gatekeeper/PayloadProcessRunner.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "gatekeeper/ChildProcess.h"
#include "platform/process/StartReport.h"

extern char** environ;

namespace velmar::gatekeeper {

namespace {

std::atomic<pid_t> runningPayload{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

void forwardTerminationSignal(int signalNumber) {
    const pid_t payload = runningPayload.load();
    if (payload > 0) ::kill(payload, signalNumber);
}

void setTerminationHandler(void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

struct PayloadStart {
    const char* executable;
    char* const* arguments;
    char* const* environment;
    const sigset_t* mask;  // the launcher's own, for the payload
    int error;             // why the exec failed
};

// Runs in the child, which shares the launcher's memory until it execs. The launcher's one
// handler is reset before its signal mask returns, so no signal can run the handler here;
// everything else a posix_spawn would reset is at its default already, which spares a pair
// of system calls per signal number.
int execPayload(void* raw) {
    auto* start = static_cast<PayloadStart*>(raw);
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGTERM, &fallback, nullptr);
    ::sigprocmask(SIG_SETMASK, start->mask, nullptr);
    ::execve(start->executable, start->arguments, start->environment);
    start->error = errno;
    ::_exit(127);
}

// Starts the payload and records its pid before any signal is let in again, so a SIGTERM
// that arrives meanwhile is forwarded, not lost. Errors as errno.
pid_t startPayload(const char* executable, char* const* arguments, char* const* environment) {
    // The child's stack: the launcher starts one payload at a time, from one thread, and waits
    // while the child runs on it (CLONE_VFORK).
    alignas(64) static std::byte childStack[64 * 1024];
    sigset_t all;
    sigset_t launcherMask;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &launcherMask);
    PayloadStart start{executable, arguments, environment, &launcherMask, 0};
    pid_t child = ::clone(execPayload, childStack + sizeof childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int error = child < 0 ? errno : start.error;
    if (child > 0 && error != 0) {
        waitForTermination(child, nullptr);
        child = -1;
    }
    if (child > 0) runningPayload.store(child);
    ::sigprocmask(SIG_SETMASK, &launcherMask, nullptr);
    errno = error;
    return child;
}

// Runs once the payload has ended but before it is reaped, so a forwarded SIGTERM can
// never reach another process that reuses its pid.
void forgetPayload() { runningPayload.store(0); }

}  // namespace

pid_t payloadProcessIdentifier() { return runningPayload.load(); }

std::optional<int> runPayloadProcess(const char* executable, char* const* arguments, char* const* environment) {
    setTerminationHandler(forwardTerminationSignal);
    const pid_t child = startPayload(executable, arguments, environment);
    if (child < 0) {
        setTerminationHandler(SIG_DFL);
        return std::nullopt;
    }
    // The payload holds the start's report now (or has closed it on its exec).
    process::releaseStartReport();
    const int status = waitForTermination(child, forgetPayload);
    setTerminationHandler(SIG_DFL);
    return status;
}

ClonePayloadProcessRunner::ClonePayloadProcessRunner(std::filesystem::path executable,
                                                     std::vector<std::string> arguments,
                                                     const PayloadEnvironment& environment)
    : executable_(std::move(executable)) {
    if (!environment.empty()) environment_ = payloadEnvironmentEntries(currentEnvironment(), environment);
    arguments_.reserve(arguments.size() + 1);
    arguments_.push_back(executable_.string());
    for (auto& argument : arguments) arguments_.push_back(std::move(argument));
}

std::optional<int> ClonePayloadProcessRunner::run(const std::filesystem::path& executable,
                                                  const std::vector<std::string>& arguments,
                                                  const PayloadEnvironment& environment) {
    if (!isPermittedPayloadEnvironment(environment, executable)) return std::nullopt;
    const ClonePayloadProcessRunner runner(executable, arguments, environment);
    auto pointers = [](const std::vector<std::string>& entries) {
        std::vector<char*> list;
        for (const auto& entry : entries) list.push_back(const_cast<char*>(entry.c_str()));
        list.push_back(nullptr);
        return list;
    };
    const auto argv = pointers(runner.arguments_);
    const auto envp = runner.environment_ ? pointers(*runner.environment_) : std::vector<char*>();
    return runPayloadProcess(runner.executable_.c_str(), argv.data(), runner.environment_ ? envp.data() : environ);
}

}  // namespace velmar::gatekeeper
