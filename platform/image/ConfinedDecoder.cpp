#include "platform/image/ConfinedDecoder.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs/UniqueFd.h"
#include "platform/image/DecodeSlot.h"
#include "platform/process/Pidfd.h"

namespace velmar::image {

namespace {

using Clock = std::chrono::steady_clock;

// Where the child's descriptors lie before they are moved into place, clear of 0 to 3.
constexpr int firstScratchDescriptor = 10;
constexpr int programDescriptor = 3;

struct Identity {
    uid_t user;
    gid_t group;
};

// The account the child runs as when the caller is root.
Identity nobody() {
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_uid != 0 &&
        found->pw_gid != 0)
        return {found->pw_uid, found->pw_gid};
    return {65534, 65534};
}

Error systemFailure(const std::string& what, int code) { return Error{what + ": " + std::strerror(code), code}; }

// The request's bytes in a sealed memory file: the child reads it as its input whenever it
// likes, and nothing it does can block the caller.
Expected<fs::UniqueFd> requestFile(const DecodeRequest& request) {
    const Bytes bytes = encodeDecodeRequest(request);
    fs::UniqueFd file(::memfd_create("velmar-image-request", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file) return unexpected(systemFailure("memfd_create", errno));
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t wrote = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return unexpected(systemFailure("the image request", wrote < 0 ? errno : EIO));
        written += static_cast<std::size_t>(wrote);
    }
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(file.get(), 0, SEEK_SET) != 0)
        return unexpected(systemFailure("the image request", errno));
    return file;
}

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
    int request;
    int output;
    int nothing;  // /dev/null, as its standard error
    int program;
    bool changeIdentity;
    Identity identity;
    rlimit addressSpace;
    rlimit processorTime;
    char* const* arguments;
    char* const* environment;
};

[[noreturn]] void runChild(const ChildSetup& setup, pid_t parent) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGXCPU, SIGTERM, SIGINT}) ::sigaction(signal, &standard, nullptr);

    // The four descriptors the program gets, first moved clear of the numbers they go to.
    int moved[4];
    const int given[4] = {setup.request, setup.output, setup.nothing, setup.program};
    for (int i = 0; i < 4; ++i)
        if ((moved[i] = ::fcntl(given[i], F_DUPFD, firstScratchDescriptor)) < 0) ::_exit(126);
    for (int i = 0; i < 4; ++i)
        if (::dup2(moved[i], i) != i) ::_exit(126);
    // The program's own descriptor is needed for the exec alone.
    if (::syscall(SYS_close_range, programDescriptor + 1, ~0U, 0) != 0 ||
        ::fcntl(programDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        ::_exit(126);
    if (::setsid() < 0 || ::chdir("/") != 0) ::_exit(126);

    const rlimit none0{0, 0};
    const rlimit fewFiles{64, 64};
    if (::setrlimit(RLIMIT_AS, &setup.addressSpace) != 0 || ::setrlimit(RLIMIT_CPU, &setup.processorTime) != 0 ||
        ::setrlimit(RLIMIT_FSIZE, &none0) != 0 || ::setrlimit(RLIMIT_CORE, &none0) != 0 ||
        ::setrlimit(RLIMIT_NOFILE, &fewFiles) != 0)
        ::_exit(126);
    // The system calls themselves, not the library's wrappers: those would try to reach the
    // other threads of the process this one was forked from.
    if (setup.changeIdentity &&
        (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
         ::syscall(SYS_setresgid, setup.identity.group, setup.identity.group, setup.identity.group) != 0 ||
         ::syscall(SYS_setresuid, setup.identity.user, setup.identity.user, setup.identity.user) != 0))
        ::_exit(126);
    // Set after the identity changed, which clears it; it ends the child with its parent.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(126);
    ::syscall(SYS_execveat, programDescriptor, "", setup.arguments, setup.environment, AT_EMPTY_PATH);
    ::_exit(127);
}

// Reads the child's output until it closes it, the frame grows past `largest` or the
// deadline passes; whether it ended in time and within the size.
enum class Reading { complete, tooLarge, overran };

Reading readOutput(int output, Bytes& frame, std::size_t largest, Clock::time_point deadline) {
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Reading::overran;
        pollfd entry{output, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return Reading::overran;
        if (ready <= 0) continue;
        const ssize_t got = ::read(output, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Reading::complete;
        if (frame.size() + static_cast<std::size_t>(got) > largest) return Reading::tooLarge;
        frame.insert(frame.end(), chunk.begin(), chunk.begin() + got);
    }
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

ConfinedDecoder::ConfinedDecoder(std::filesystem::path program, DecoderLimits limits)
    : program_(std::move(program)), limits_(limits) {}

Expected<RgbaImage> ConfinedDecoder::decode(const DecodeRequest& request) const {
    if (request.data.size() > maximumRequestDataBytes) return failure("The image data is too large.");
    if (!requestSizeIsValid(request.source, request.size))
        return failure("The size " + std::to_string(request.size) + " is invalid.");
    DecodeSlot slot;
    auto program = openProgram(program_);
    if (!program) return unexpected(program.error());
    auto input = requestFile(request);
    if (!input) return unexpected(input.error());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return unexpected(systemFailure("pipe2", errno));
    fs::UniqueFd output(ends[0]), outputForChild(ends[1]);
    fs::UniqueFd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!nothing) return unexpected(systemFailure("/dev/null", errno));

    std::string name = program_.filename().string();
    char* arguments[] = {name.data(), nullptr};
    char* environment[] = {nullptr};
    const auto seconds = static_cast<rlim_t>(std::max<std::int64_t>(limits_.processorTime.count(), 1));
    const ChildSetup setup{input->get(),
                           outputForChild.get(),
                           nothing.get(),
                           program->get(),
                           ::geteuid() == 0,
                           nobody(),
                           {limits_.addressSpaceBytes, limits_.addressSpaceBytes},
                           {seconds, seconds + 1},
                           arguments,
                           environment};

    const auto deadline = Clock::now() + limits_.wallTime;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return unexpected(systemFailure("fork", errno));
    if (child == 0) runChild(setup, parent);
    outputForChild.reset();
    input->reset();
    auto pidfd = process::Pidfd::open(child);

    Bytes frame;
    const Reading read = readOutput(output.get(), frame, largestFrameFor(request), deadline);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const bool ended = read == Reading::complete && pidfd && pidfd->waitForExit(static_cast<int>(std::max<std::int64_t>(left, 0)));
    if (!ended) {
        if (pidfd) pidfd->sendSignal(SIGKILL);
        else ::kill(child, SIGKILL);
    }
    const int status = reap(child);
    if (read == Reading::tooLarge) return failure("The image decoder answered with more than the picture asked for.");
    if (!ended) return failure("The image decoder ran past its time.", ETIMEDOUT);
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU) return failure("The image decoder ran past its processor time.");
        return failure("The image decoder was ended by signal " + std::to_string(signal) + ".");
    }
    if (WEXITSTATUS(status) != 0)
        return failure("The image decoder could not read the image (status " + std::to_string(WEXITSTATUS(status)) + ").");
    return parsePixelFrame(frame, request);
}

}  // namespace velmar::image
