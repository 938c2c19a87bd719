#include "helper/shared/ProcessCommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include "platform/fs/UniqueFd.h"

extern char** environ;

namespace velmar::helper {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto pollInterval = std::chrono::milliseconds(25);
// Each of: SIGTERM to SIGKILL, SIGKILL to giving up, tool's end to closing its outputs.
constexpr auto stopStage = std::chrono::seconds(2);
constexpr std::size_t readChunk = 64 * 1024;
// What is kept of each of a tool's outputs. The parsers read the head (a signature's fields,
// a property list of entitlements, a process list), all far smaller; past it the output is
// drained and dropped, so a tool that prints without end costs the daemon nothing more.
constexpr std::size_t maximumKeptOutputBytes = 8 * 1024 * 1024;

int sendThroughPidfd(const process::Pidfd& tool, int signal) { return tool.sendSignal(signal) ? 0 : errno; }

Error systemError(const std::filesystem::path& executable, const std::filesystem::path& program, int code) {
    std::string message = executable.string();
    if (program != executable) message += " (" + program.string() + ")";
    return Error{message + ": " + std::strerror(code), code};
}

// Waits for a child nobody else will wait for, so it does not stay a zombie (a zombie
// still answers the null signal, and would hold a quarantine forever).
void reapInBackground(pid_t pid) {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: the child stays unreaped.
    }
}

struct OutputPipe {
    fs::UniqueFd readEnd;
    fs::UniqueFd writeEnd;
    Bytes data;

    bool isOpen() const { return readEnd.isValid(); }

    // Reads what is ready, keeping at most `maximumKeptOutputBytes`; end of file or a read
    // error closes our end.
    void readAvailable() {
        std::size_t used = data.size();
        if (used >= maximumKeptOutputBytes) {
            static thread_local std::array<std::uint8_t, readChunk> dropped;
            ssize_t got = ::read(readEnd.get(), dropped.data(), dropped.size());
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) readEnd.reset();
            return;
        }
        const std::size_t room = std::min(readChunk, maximumKeptOutputBytes - used);
        data.resize(used + room);
        ssize_t got = ::read(readEnd.get(), data.data() + used, room);
        data.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) readEnd.reset();
    }
};

// Both ends close-on-exec, so no other tool started meanwhile inherits them; only our end
// is non-blocking, the tool writes as usual.
std::optional<int> openPipe(OutputPipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
    pipe.readEnd.reset(ends[0]);
    pipe.writeEnd.reset(ends[1]);
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return std::nullopt;
}

// A started tool and its two outputs. A tool that is never reaped here is handed to a
// background reaper when this goes away.
class RunningTool {
public:
    RunningTool(pid_t pid, process::Pidfd pidfd, OutputPipe& output, OutputPipe& errors)
        : pid_(pid), pidfd_(std::move(pidfd)), outputs_{&output, &errors} {}
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;
    ~RunningTool() {
        if (!reaped_) reapInBackground(pid_);
    }

    pid_t pid() const { return pid_; }
    const process::Pidfd& pidfd() const { return pidfd_; }

    // Drains the outputs until the tool has ended or the deadline has passed.
    bool waitForEnd(Clock::time_point deadline) {
        while (!ended_ && Clock::now() < deadline) pollOnce(deadline);
        return ended_;
    }

    // Drains the outputs until both are closed, or until the deadline when there is one.
    bool waitForOutputs(std::optional<Clock::time_point> deadline) {
        while (outputsOpen() && (!deadline || Clock::now() < *deadline)) pollOnce(deadline);
        return !outputsOpen();
    }

    // Collects the ended tool's status: the exit status, or the signal that ended it.
    Expected<std::int32_t, int> reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return unexpected(errno);
        }
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    }

private:
    bool outputsOpen() const { return outputs_[0]->isOpen() || outputs_[1]->isOpen(); }

    void pollOnce(std::optional<Clock::time_point> deadline) {
        std::array<pollfd, 3> entries{};
        std::array<OutputPipe*, 3> owners{};
        nfds_t count = 0;
        for (auto* output : outputs_) {
            if (!output->isOpen()) continue;
            owners[count] = output;
            entries[count++] = pollfd{output->readEnd.get(), POLLIN, 0};
        }
        if (!ended_) entries[count++] = pollfd{pidfd_.fd(), POLLIN, 0};

        int timeout = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        if (::poll(entries.data(), count, timeout) <= 0) return;
        for (nfds_t i = 0; i < count; ++i) {
            if (entries[i].revents == 0) continue;
            if (owners[i]) {
                owners[i]->readAvailable();
            } else {
                ended_ = true;
            }
        }
    }

    pid_t pid_;
    process::Pidfd pidfd_;
    std::array<OutputPipe*, 2> outputs_;
    bool ended_ = false;
    bool reaped_ = false;
};

// Starts the program with the write ends as standard output and error. Gives the pid or
// the error number.
Expected<pid_t, int> spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const OutputPipe& output, const OutputPipe& errors, const InheritedDescriptors& inherited,
                           char* const* environment, bool ownGroup) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, output.writeEnd.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, errors.writeEnd.get(), STDERR_FILENO);
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child only;
    // everything else above the standard three is closed, whatever its flag says.
    std::set<int> kept;
    for (int fd : inherited)
        if (fd > STDERR_FILENO) kept.insert(fd);
    for (int fd : kept) ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
    const int highest = kept.empty() ? STDERR_FILENO : *kept.rbegin();
    for (int fd = STDERR_FILENO + 1; fd < highest; ++fd)
        if (!kept.contains(fd)) ::posix_spawn_file_actions_addclose(&actions, fd);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);

    // A signal the daemon ignores or blocks would otherwise stay so in the tool, and a tool
    // that ignores SIGTERM can only be stopped the slow way.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        // A group of its own, numbered as the tool: it stays the tool's while the tool is unreaped.
        ::posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int code = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (code != 0) return unexpected(code);
    return pid;
}

}  // namespace

ProcessCommandRunner::ProcessCommandRunner(SystemTools tools)
    : ProcessCommandRunner(std::move(tools), sendThroughPidfd) {}

ProcessCommandRunner::ProcessCommandRunner(SystemTools tools, SignalSender sendSignal)
    : tools_(std::move(tools)), sendSignal_(std::move(sendSignal)) {}

Expected<CommandResult, CommandFailure> ProcessCommandRunner::run(const std::filesystem::path& executable,
                                                                  const std::vector<std::string>& arguments,
                                                                  const CancellationCheck& isCancelled,
                                                                  const InheritedDescriptors& inherited) const {
    return runWith(executable, arguments, isCancelled, inherited, environ, {});
}

Expected<CommandResult, CommandFailure> ProcessCommandRunner::runBounded(const std::filesystem::path& executable,
                                                                         const std::vector<std::string>& arguments,
                                                                         const BoundedRun& bounds) const {
    std::vector<char*> entries;
    if (bounds.environment) {
        for (const auto& entry : *bounds.environment) entries.push_back(const_cast<char*>(entry.c_str()));
        entries.push_back(nullptr);
    }
    const CancellationCheck never = [] { return false; };
    return runWith(executable, arguments, bounds.isCancelled ? bounds.isCancelled : never, descriptorsNamedIn(arguments),
                   bounds.environment ? entries.data() : environ,
                   {Clock::now() + bounds.timeLimit, bounds.stopsItsGroup});
}

Expected<CommandResult, CommandFailure> ProcessCommandRunner::runWith(const std::filesystem::path& executable,
                                                                      const std::vector<std::string>& arguments,
                                                                      const CancellationCheck& isCancelled,
                                                                      const InheritedDescriptors& inherited,
                                                                      char* const* environment,
                                                                      const Stopping& stopping) const {
    const std::filesystem::path program = tools_.programFor(executable.string());
    auto launchError = [&](int code) { return unexpected(CommandFailure(systemError(executable, program, code))); };

    OutputPipe output;
    OutputPipe errors;
    if (auto code = openPipe(output)) return launchError(*code);
    if (auto code = openPipe(errors)) return launchError(*code);

    auto pid = spawn(program, arguments, output, errors, inherited, environment, stopping.group);
    // Only the tool writes now; our write ends would keep the outputs from ever closing.
    output.writeEnd.reset();
    errors.writeEnd.reset();
    if (!pid) return launchError(pid.error());

    auto pidfd = process::Pidfd::open(*pid);
    if (!pidfd) {
        // Not yet reaped, so the pid is still this child's.
        int code = errno;
        ::kill(*pid, SIGKILL);
        while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return launchError(code);
    }
    RunningTool tool(*pid, std::move(*pidfd), output, errors);

    // What goes with the tool: its process group where it has one of its own. The group keeps
    // the tool's number while the tool is unreaped, so the signal reaches no one else.
    auto signalTool = [&](int signal) {
        if (stopping.group) ::kill(-*pid, signal);
        return sendSignal_(tool.pidfd(), signal);
    };
    // The check comes only after a slice without the tool ending, so a tool that ends at
    // once gives its result even when the operation is already cancelled.
    while (!tool.waitForEnd(Clock::now() + pollInterval)) {
        const bool late = stopping.deadline && Clock::now() >= *stopping.deadline;
        if (!late && !isCancelled()) continue;

        signalTool(SIGTERM);
        if (!tool.waitForEnd(Clock::now() + stopStage)) {
            int code = signalTool(SIGKILL);
            if (code != 0 && code != ESRCH) return unexpected(CommandFailure(CommandRunnerError::terminationUnconfirmed(*pid)));
            if (!tool.waitForEnd(Clock::now() + stopStage))
                return unexpected(CommandFailure(CommandRunnerError::terminationUnconfirmed(*pid)));
        }
        // What of its group ignored the request goes now.
        if (stopping.group) ::kill(-*pid, SIGKILL);
        // A descendant of the tool may hold the outputs open; our ends close on return.
        tool.waitForOutputs(Clock::now() + stopStage);
        tool.reap();
        return unexpected(CommandFailure(late ? CommandRunnerError::timedOut() : CommandRunnerError::cancelled()));
    }

    // A bounded tool's outputs may be held by what it left running, which is not waited for.
    const bool bounded = stopping.deadline.has_value();
    tool.waitForOutputs(bounded ? std::optional(Clock::now() + stopStage) : std::nullopt);
    auto status = tool.reap();
    if (!status) return launchError(status.error());
    return CommandResult{std::move(output.data), std::move(errors.data), *status};
}

}  // namespace velmar::helper
