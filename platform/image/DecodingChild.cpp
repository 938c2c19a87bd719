#include "platform/image/DecodingChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/values/Try.h"

namespace velmar::image {

namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

// Under AddressSanitizer the program's shadow memory takes terabytes of address space, so no
// limit on the address space can hold: in its place the sanitizer refuses any one allocation
// past the budget, and the parent watches what the child holds in memory while it decodes
// (the shadow of the budget fits in the eighth above it). The child's reports go to the
// parent's standard error.
constexpr bool limitsAddressSpace = !underAddressSanitizer;

// Room above the budget for what the child holds itself (its program, libraries and caches).
std::uint64_t slackOf(const DecoderLimits& limits) { return limits.addressSpaceBytes / 8; }

// The pictures' processor time a child may use in its life: the kernel ends it past that, and
// it is replaced before a picture that could take it there.
constexpr int picturesOfProcessorTimePerChild = 64;

// How often the processor time of a picture is looked at while it decodes.
constexpr std::chrono::milliseconds processorWatch{50};

// Where the child's descriptors lie before they are moved into place, clear of 0 to 3.
constexpr int firstScratchDescriptor = 10;
constexpr int programDescriptor = 3;

Error systemFailure(const std::string& what, int code) { return Error{what + ": " + std::strerror(code), code}; }

// The decoding program, opened once and run through its descriptor: root's (or the caller's)
// and writable by no one else.
Expected<fs::UniqueFd> openProgram(const std::filesystem::path& program) {
    fs::UniqueFd file(::open(program.c_str(), O_PATH | O_CLOEXEC));
    if (!file) return unexpected(systemFailure(program.string(), errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return unexpected(systemFailure(program.string(), errno));
    if (!S_ISREG(status.st_mode) || (status.st_uid != 0 && status.st_uid != ::geteuid()) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return failure(program.string() + ": not a program of root's alone", EPERM);
    return file;
}

// Everything the child needs, made before the fork: after it, the child calls nothing that
// allocates or takes a lock.
struct ChildSetup {
    int input;
    int output;
    int errors;  // /dev/null, or under the sanitizer the parent's standard error
    int program;
    bool changeIdentity;
    uid_t user;
    gid_t group;
    rlimit addressSpace;
    rlimit processorTime;
    const process::NoNewProcesses* noNewProcesses;
    char* const* arguments;
    char* const* environment;
};

// A limit for the child: with `hard` where the parent could raise it again (as root), else
// within the hard limit the parent has, which it keeps.
rlimit childLimit(int resource, rlim_t soft, rlim_t hard, bool strict) {
    if (strict) return {soft, hard};
    rlimit own{};
    if (::getrlimit(static_cast<__rlimit_resource>(resource), &own) != 0) return {soft, soft};
    return {std::min(soft, own.rlim_max), own.rlim_max};
}

[[noreturn]] void runChild(const ChildSetup& setup, pid_t parent) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGXCPU, SIGTERM, SIGINT}) ::sigaction(signal, &standard, nullptr);

    // The four descriptors the program gets, first moved clear of the numbers they go to.
    int moved[4];
    const int given[4] = {setup.input, setup.output, setup.errors, setup.program};
    for (int i = 0; i < 4; ++i)
        if ((moved[i] = ::fcntl(given[i], F_DUPFD, firstScratchDescriptor)) < 0) ::_exit(126);
    for (int i = 0; i < 4; ++i)
        if (::dup2(moved[i], i) != i) ::_exit(126);
    // The program's own descriptor is needed for the exec alone.
    if (::syscall(SYS_close_range, programDescriptor + 1, ~0U, 0) != 0 ||
        ::fcntl(programDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        ::_exit(126);
    // A session and process group of its own, which is killed with it.
    if (::setsid() < 0 || ::chdir("/") != 0) ::_exit(126);

    const rlimit nothing{0, 0};
    const rlimit fewFiles{64, 64};
    if ((limitsAddressSpace && ::setrlimit(RLIMIT_AS, &setup.addressSpace) != 0) ||
        ::setrlimit(RLIMIT_CPU, &setup.processorTime) != 0 || ::setrlimit(RLIMIT_FSIZE, &nothing) != 0 ||
        ::setrlimit(RLIMIT_CORE, &nothing) != 0 || ::setrlimit(RLIMIT_NOFILE, &fewFiles) != 0)
        ::_exit(126);
    // The system calls themselves, not the library's wrappers: those would try to reach the
    // other threads of the process this one was forked from.
    if (setup.changeIdentity &&
        (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
         ::syscall(SYS_setresgid, setup.group, setup.group, setup.group) != 0 ||
         ::syscall(SYS_setresuid, setup.user, setup.user, setup.user) != 0))
        ::_exit(126);
    // Set after the identity changed, which clears it; it ends the child with its parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(126);
    // It cannot start a process (its threads it may): whatever it is made to run ends with it.
    if (!setup.noNewProcesses->apply()) ::_exit(126);
    ::syscall(SYS_execveat, programDescriptor, "", setup.arguments, setup.environment, AT_EMPTY_PATH);
    ::_exit(127);
}

bool isFault(int signal) {
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        if (signal == fault) return true;
    return false;
}

std::string signalled(int signal) { return " (signal " + std::to_string(signal) + ")."; }

}  // namespace

Expected<std::unique_ptr<DecodingChild>> DecodingChild::start(const std::filesystem::path& program,
                                                              const DecoderLimits& limits) {
    const bool asRoot = ::geteuid() == 0;
    std::optional<DecodingUser> user;
    if (asRoot) user = VELMAR_TRY(takeDecodingUser(limits.wallTime));
    auto programFile = VELMAR_TRY(openProgram(program));
    // Its input a socket (a write to a child that left fails instead of raising SIGPIPE here),
    // on which it can only read; its output a pipe.
    int inputEnds[2], outputEnds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputEnds) != 0)
        return unexpected(systemFailure("socketpair", errno));
    fs::UniqueFd input(inputEnds[0]), inputForChild(inputEnds[1]);
    if (::pipe2(outputEnds, O_CLOEXEC) != 0) return unexpected(systemFailure("pipe2", errno));
    fs::UniqueFd output(outputEnds[0]), outputForChild(outputEnds[1]);
    if (::shutdown(inputForChild.get(), SHUT_WR) != 0 || ::shutdown(input.get(), SHUT_RD) != 0 ||
        ::fcntl(input.get(), F_SETFL, O_NONBLOCK) != 0)
        return unexpected(systemFailure("the decoder's input", errno));
    fs::UniqueFd errors(underAddressSanitizer ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)
                                              : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!errors) return unexpected(systemFailure("/dev/null", errno));

    std::string name = program.filename().string();
    char* arguments[] = {name.data(), nullptr};
    // A small quarantine of freed blocks, so that what a picture freed is not still held at
    // the next.
    std::string allocationLimit = "ASAN_OPTIONS=quarantine_size_mb=16:max_allocation_size_mb=" +
                                  std::to_string(std::max<std::uint64_t>(limits.addressSpaceBytes >> 20, 1));
    char* sanitizerEnvironment[] = {allocationLimit.data(), nullptr};
    char* emptyEnvironment[] = {nullptr};
    const auto addressSpace = static_cast<rlim_t>(limits.addressSpaceBytes + slackOf(limits));
    const process::NoNewProcesses noNewProcesses;
    const auto lifeSeconds =
        static_cast<rlim_t>(std::max<std::int64_t>(limits.processorTime.count(), 1) * picturesOfProcessorTimePerChild);
    const ChildSetup setup{inputForChild.get(),
                           outputForChild.get(),
                           errors.get(),
                           programFile.get(),
                           asRoot,
                           user ? user->user() : 0,
                           user ? user->group() : 0,
                           childLimit(RLIMIT_AS, addressSpace, addressSpace, asRoot),
                           childLimit(RLIMIT_CPU, lifeSeconds, lifeSeconds + 1, asRoot),
                           &noNewProcesses,
                           arguments,
                           underAddressSanitizer ? sanitizerEnvironment : emptyEnvironment};

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return unexpected(systemFailure("fork", errno));
    if (child == 0) runChild(setup, parent);
    inputForChild.reset();
    outputForChild.reset();
    auto pidfd = process::Pidfd::open(child);
    if (!pidfd) {
        const int code = errno;
        ::kill(child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return unexpected(systemFailure("pidfd_open", code));
    }
    std::unique_ptr<DecodingChild> started(
        new DecodingChild(child, std::move(*pidfd), std::move(input), std::move(output), std::move(user), limits));

    // Ready once it said so: a program that cannot start, or says something else, is no decoder.
    const auto deadline = Clock::now() + limits.wallTime;
    Bytes ready;
    const Exchange said = started->exchange({}, sizeof childReadyMagic - 1, ready, deadline);
    if (said == Exchange::answered && ready == Bytes(childReadyMagic, childReadyMagic + sizeof childReadyMagic - 1)) {
        if (auto held = started->heldMemory()) {
            started->heldWhenReady_ = *held;
            return started;
        }
    }
    auto ended = started->end(deadline, said == Exchange::overran ? Ending::outOfTime : Ending::onItsOwn);
    // A child that did not even start has nothing to say about a picture: the machine's fault.
    if (ended.systemCode == 0) ended.systemCode = ECHILD;
    ended.message = "The image decoder did not start: " + ended.message;
    return unexpected(std::move(ended));
}

DecodingChild::DecodingChild(pid_t pid, process::Pidfd pidfd, fs::UniqueFd input, fs::UniqueFd output,
                             std::optional<DecodingUser> user, const DecoderLimits& limits)
    : pid_(pid),
      pidfd_(std::move(pidfd)),
      input_(std::move(input)),
      output_(std::move(output)),
      limits_(limits),
      user_(std::move(user)) {}

DecodingChild::~DecodingChild() {
    if (!ended_) end(Clock::now(), Ending::now);
}

std::optional<std::uint64_t> DecodingChild::heldMemory() const {
    std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return std::nullopt;
    return (limitsAddressSpace ? size : resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<std::chrono::nanoseconds> DecodingChild::processorTimeUsed() const {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

bool DecodingChild::canTakeAnother() const {
    if (ended_ || pidfd_.hasExited()) return false;
    const auto used = processorTimeUsed();
    const auto life = std::chrono::seconds(std::max<std::int64_t>(limits_.processorTime.count(), 1) *
                                           picturesOfProcessorTimePerChild);
    if (!used || *used + limits_.processorTime >= life) return false;
    auto held = heldMemory();
    return held && *held <= heldWhenReady_ + slackOf(limits_);
}

DecodingChild::Exchange DecodingChild::exchange(const Bytes& message, std::size_t largestAnswer, Bytes& answer,
                                                Clock::time_point deadline) {
    std::size_t sent = 0;
    // The answer's length first (the ready word has none), then its bytes.
    const bool framed = !message.empty();
    std::uint8_t header[messageHeaderBytes];
    std::size_t headerRead = framed ? 0 : messageHeaderBytes;
    std::size_t expected = framed ? 0 : largestAnswer;
    answer.clear();
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Exchange::overran;
        if (framed) {
            auto used = processorTimeUsed();
            if (!used || *used > processorDeadline_) return Exchange::overspent;
            if (!limitsAddressSpace) {
                auto held = heldMemory();
                if (!held || *held > heldWhenReady_ + limits_.addressSpaceBytes + slackOf(limits_))
                    return Exchange::overgrown;
            }
        }
        pollfd entries[2] = {{output_.get(), POLLIN, 0}, {input_.get(), POLLOUT, 0}};
        const nfds_t watched = sent < message.size() ? 2 : 1;
        const int ready = ::poll(entries, watched, static_cast<int>(std::min<std::int64_t>(left, processorWatch.count())));
        if (ready < 0 && errno != EINTR) return Exchange::closed;
        if (ready <= 0) continue;
        if (watched == 2 && entries[1].revents != 0) {
            const ssize_t wrote = ::send(input_.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (wrote > 0) sent += static_cast<std::size_t>(wrote);
            else if (errno != EINTR && errno != EAGAIN) return Exchange::closed;
        }
        if (entries[0].revents == 0) continue;
        std::uint8_t* into = headerRead < messageHeaderBytes ? header + headerRead : chunk.data();
        const std::size_t room = headerRead < messageHeaderBytes ? messageHeaderBytes - headerRead
                                                                 : std::min(chunk.size(), expected - answer.size());
        const ssize_t got = ::read(output_.get(), into, room);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Exchange::closed;
        if (headerRead < messageHeaderBytes) {
            headerRead += static_cast<std::size_t>(got);
            if (headerRead < messageHeaderBytes) continue;
            expected = messageLength(header);
            if (expected > largestAnswer) return Exchange::tooLarge;
        } else {
            answer.insert(answer.end(), chunk.begin(), chunk.begin() + got);
        }
        // An answer before its request was whole is no answer to it.
        if (answer.size() == expected) return sent == message.size() ? Exchange::answered : Exchange::tooLarge;
    }
}

Error DecodingChild::end(Clock::time_point deadline, Ending ending) {
    ended_ = true;
    input_.reset();
    output_.reset();
    // A child that broke off may be ending on its own: it is given until the deadline.
    if (ending == Ending::onItsOwn) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pidfd_.waitForExit(static_cast<int>(std::max<std::int64_t>(left, 0)));
    }
    const bool endedByItself = pidfd_.hasExited();
    // Its group too, before it is reaped (the group's id is its pid until then); it can start no
    // process, but nothing it might have started outlives it.
    ::kill(-pid_, SIGKILL);
    pidfd_.sendSignal(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    user_.reset();
    if (ending == Ending::outOfTime) return Error{"The image decoder ran past its time.", ETIMEDOUT};
    if (ending == Ending::outOfProcessorTime) return Error{"The image decoder ran past its processor time."};
    if (ending == Ending::outOfMemory) return Error{"The image decoder ran past its memory."};
    if (!endedByItself) return Error{"The image decoder broke off its answer."};
    if (WIFEXITED(status))
        return Error{"The image decoder could not read the image (status " + std::to_string(WEXITSTATUS(status)) + ")."};
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU) return Error{"The image decoder ran past its processor time."};
    if (isFault(signal)) return Error{"The image decoder was ended by signal " + std::to_string(signal) + "."};
    // Killed or stopped by someone else: nothing the picture did.
    return Error{"The image decoder was ended from outside" + signalled(signal), ETIMEDOUT};
}

Expected<RgbaImage> DecodingChild::decode(const DecodeRequest& request) {
    if (ended_) return failure("The image decoder has ended.", ECHILD);
    const auto used = processorTimeUsed();
    if (!used) {
        end(Clock::now(), Ending::now);
        return failure("The image decoder's processor time cannot be read.", ECHILD);
    }
    processorDeadline_ = *used + limits_.processorTime;
    const auto deadline = Clock::now() + limits_.wallTime;
    Bytes message = encodeDecodeRequest(request);
    const Bytes header = messageHeader(message.size());
    message.insert(message.begin(), header.begin(), header.end());
    Bytes answer;
    const Exchange answered = exchange(message, largestFrameFor(request), answer, deadline);
    message = {};
    switch (answered) {
        case Exchange::answered:
            break;
        case Exchange::tooLarge:
            end(deadline, Ending::now);
            return failure("The image decoder answered with more than the picture asked for.");
        case Exchange::overran:
            return unexpected(end(deadline, Ending::outOfTime));
        case Exchange::overspent:
            return unexpected(end(deadline, Ending::outOfProcessorTime));
        case Exchange::overgrown:
            return unexpected(end(deadline, Ending::outOfMemory));
        case Exchange::closed:
            return unexpected(end(deadline, Ending::onItsOwn));
    }
    if (answer.empty()) return failure("The image decoder could not read the image.");
    auto picture = parsePixelFrame(answer, request);
    // A child that answers what our program never would is not asked again.
    if (!picture) end(deadline, Ending::now);
    return picture;
}

}  // namespace velmar::image
