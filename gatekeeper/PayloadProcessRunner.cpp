#include "gatekeeper/PayloadProcessRunner.h"

#include <signal.h>

#include <atomic>

#include "gatekeeper/ChildProcess.h"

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

// Runs once the payload has ended but before it is reaped, so a forwarded SIGTERM can
// never reach another process that reuses its pid.
void forgetPayload() { runningPayload.store(0); }

}  // namespace

pid_t payloadProcessIdentifier() { return runningPayload.load(); }

ClonePayloadProcessRunner::ClonePayloadProcessRunner(std::filesystem::path executable,
                                                     std::vector<std::string> arguments,
                                                     const PayloadEnvironment& environment)
    : executable_(std::move(executable)) {
    if (!environment.empty()) environment_ = payloadEnvironmentEntries(currentEnvironment(), environment);
    arguments_.reserve(arguments.size() + 1);
    arguments_.push_back(executable_.string());
    for (auto& argument : arguments) arguments_.push_back(std::move(argument));
}

Expected<pid_t> ClonePayloadProcessRunner::launch() const {
    return environment_ ? spawnProgram(executable_, arguments_, *environment_) : spawnProgram(executable_, arguments_);
}

std::optional<int> ClonePayloadProcessRunner::run(const std::filesystem::path& executable,
                                                  const std::vector<std::string>& arguments,
                                                  const PayloadEnvironment& environment) {
    if (!isPermittedPayloadEnvironment(environment, executable)) return std::nullopt;
    const ClonePayloadProcessRunner runner(executable, arguments, environment);
    setTerminationHandler(forwardTerminationSignal);
    auto child = runner.launch();
    if (!child) {
        setTerminationHandler(SIG_DFL);
        return std::nullopt;
    }
    runningPayload.store(*child);
    const int status = waitForTermination(*child, forgetPayload);
    setTerminationHandler(SIG_DFL);
    return status;
}

}  // namespace velmar::gatekeeper
