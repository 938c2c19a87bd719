#include "gatekeeper/PayloadProcessRunner.h"

#include <signal.h>
#include <spawn.h>

#include <atomic>

#include "gatekeeper/ChildProcess.h"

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

// Runs once the payload has ended but before it is reaped, so a forwarded SIGTERM can
// never reach another process that reuses its pid.
void forgetPayload() { runningPayload.store(0); }

}  // namespace

pid_t payloadProcessIdentifier() { return runningPayload.load(); }

std::optional<int> runPayloadProcess(const char* executable, char* const* arguments, char* const* environment) {
    setTerminationHandler(forwardTerminationSignal);
    pid_t child = 0;
    if (::posix_spawn(&child, executable, nullptr, nullptr, arguments, environment) != 0) {
        setTerminationHandler(SIG_DFL);
        return std::nullopt;
    }
    runningPayload.store(child);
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
