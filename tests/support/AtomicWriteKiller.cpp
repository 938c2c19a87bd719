/*
 * Stops a process in the middle of an atomic file write, so that tests can look at what it leaves
 * behind. The constructor forks a tracer, which attaches to the threads of the target with ptrace
 * and reports through a pipe that it is ready. From then on the tracer looks at each system call
 * until one fits the chosen moment, kills the target there and tells the outcome by its exit
 * status, which killed() collects. interruptedAtomicWrite joins this to a writer of its own, held
 * back by a second pipe until the tracer is attached.
 */
#include "tests/support/AtomicWriteKiller.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {

namespace {

// The tracer runs in a child forked from a test that may have threads: it allocates nothing
// and calls only the system, with its buffers on the stack.
constexpr int maximumThreads = 4096;
// The alarm's signal ends the tracer by default, so it cannot outlive a hanging test for long.
constexpr unsigned tracerLimitSeconds = 240;

// Exit statuses of the tracer, which are its only way to tell the parent how things ended.
enum TracerExit { killedThere = 0, targetEnded = 1, attachFailed = 2 };

// Filled in before the fork, so the child has its own copy. The prefix points into the
// constructor's string, which exists in the child as well.
struct Tracer {
    pid_t target;
    const char* prefix;
    std::size_t prefixLength;
    AtomicWriteKiller::Moment moment;
    pid_t attached[maximumThreads];
    int attachedCount = 0;
    pid_t armed[maximumThreads];  // threads that have just opened a matching temporary
    int armedCount = 0;

    bool isAttached(pid_t tid) const {
        for (int i = 0; i < attachedCount; ++i)
            if (attached[i] == tid) return true;
        return false;
    }

    // Seizes every thread listed under /proc/PID/task until a pass finds none new (threads
    // that seized threads start are traced from birth).
    bool attachAll() {
        char folder[64];
        ::snprintf(folder, sizeof folder, "/proc/%d/task", target);
        // A thread may start while the folder is being read, so one pass is not enough.
        for (bool found = true; found;) {
            found = false;
            int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return false;
            alignas(8) char entries[8192];
            // The raw system call is used because opendir would allocate memory.
            for (long got; (got = ::syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0;) {
                for (long offset = 0; offset < got;) {
                    auto* entry = reinterpret_cast<struct dirent64*>(entries + offset);
                    // Entries differ in length; each one says where the next begins.
                    offset += entry->d_reclen;
                    pid_t tid = static_cast<pid_t>(::atoi(entry->d_name));
                    // atoi gives 0 for "." and "..", which drops them here.
                    if (tid <= 0 || isAttached(tid) || attachedCount == maximumThreads) continue;
                    // Noted before the seize is tried, so no later pass finds this thread new and
                    // the loop comes to an end.
                    attached[attachedCount++] = tid;
                    found = true;
                    // Seizing does not stop a thread, so the interrupt does; run() can then resume
                    // it with PTRACE_SYSCALL. The first option marks system call stops with 0x80,
                    // the second also traces threads started later.
                    if (::ptrace(PTRACE_SEIZE, tid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE) == 0)
                        ::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
                }
            }
            ::close(fd);
        }
        return attachedCount > 0;
    }

    // The address belongs to the target, so the name is copied out of its memory first. Only the
    // last part of the path counts: with the prefix ".a.tmp-", "/d/.a.tmp-1" matches and "/d/a"
    // does not. A name that cannot be read does not match.
    bool namesTemporary(pid_t tid, std::uint64_t address) const {
        char name[4096];
        struct iovec local{name, sizeof name - 1};
        struct iovec remote{reinterpret_cast<void*>(address), sizeof name - 1};
        ssize_t got = ::process_vm_readv(tid, &local, 1, &remote, 1, 0);
        if (got <= 0) return false;
        name[got] = '\0';
        const char* base = ::strrchr(name, '/');
        base = base ? base + 1 : name;
        return ::strncmp(base, prefix, prefixLength) == 0;
    }

    bool isArmed(pid_t tid) const {
        for (int i = 0; i < armedCount; ++i)
            if (armed[i] == tid) return true;
        return false;
    }

    // At the entry of a system call: whether this is the moment.
    bool isTheMoment(pid_t tid, const __ptrace_syscall_info& call) {
        const auto number = static_cast<long>(call.entry.nr);
        if (moment == AtomicWriteKiller::Moment::temporaryCreated) {
            // At the entry of openat the file does not exist yet. The thread is therefore only
            // armed there, and its next system call is the moment.
            if (isArmed(tid)) return true;
            if (number == SYS_openat && (call.entry.args[2] & O_CREAT) && namesTemporary(tid, call.entry.args[1]) &&
                armedCount < maximumThreads)
                armed[armedCount++] = tid;
            return false;
        }
        // For the other moment the entry of the rename is enough: the temporary still has its own
        // name. Argument 1 is the old path here, but argument 0 in plain rename.
        if (number == SYS_renameat || number == SYS_renameat2) return namesTemporary(tid, call.entry.args[1]);
#ifdef SYS_rename
        if (number == SYS_rename) return namesTemporary(tid, call.entry.args[0]);
#endif
        return false;
    }

    [[noreturn]] void run(int readyFd) {
        ::alarm(tracerLimitSeconds);
        // Leaving without a byte closes the pipe, which the constructor reads as a failure.
        if (!attachAll()) ::_exit(attachFailed);
        char ready = 1;
        (void)!::write(readyFd, &ready, 1);
        ::close(readyFd);
        for (;;) {
            int status = 0;
            // __WALL also waits for threads, which a plain waitpid would leave out.
            pid_t tid = ::waitpid(-1, &status, __WALL);
            // Nothing is left to wait for, so the target is gone.
            if (tid < 0) ::_exit(targetEnded);
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                // Another thread that ends does not end the process.
                if (tid == target) ::_exit(targetEnded);
                continue;
            }
            if (!WIFSTOPPED(status)) continue;
            const int signal = WSTOPSIG(status);
            // The bits above the stop signal hold the ptrace event, such as a new thread; 0 means
            // there is none.
            const int event = status >> 16;
            int deliver = 0;
            if (signal == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info call{};
                // The kernel stops a thread at the entry and at the exit of a call; op tells them
                // apart, and only entries are looked at.
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof call), &call) > 0 &&
                    call.op == PTRACE_SYSCALL_INFO_ENTRY && isTheMoment(tid, call)) {
                    // Stopped at that entry, the thread never makes the call.
                    ::kill(target, SIGKILL);
                    ::_exit(killedThere);
                }
            } else if (event == 0 && signal != SIGTRAP) {
                // Without passing it on, tracing would swallow the signal. Stops made by ptrace
                // itself are resumed with 0.
                deliver = signal;  // a signal on its way to the process
            }
            ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        }
    }
};

}  // namespace

AtomicWriteKiller::AtomicWriteKiller(pid_t process, std::string temporaryPrefix, Moment moment) {
    Tracer tracer{process, temporaryPrefix.c_str(), temporaryPrefix.size(), moment, {}, 0, {}, 0};
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    tracer_ = ::fork();
    if (tracer_ < 0) throw std::runtime_error("fork failed");
    if (tracer_ == 0) {
        ::close(ready[0]);
        tracer.run(ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    // The read waits until the tracer has attached or ended. It can see the end only because the
    // parent has closed its own writing end.
    const bool attached = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!attached) {
        status_ = waitForExit(tracer_);
        tracer_ = -1;
        throw std::runtime_error("cannot trace process " + std::to_string(process));
    }
}

// Collects the tracer if no one has asked yet, which can take up to ten seconds.
AtomicWriteKiller::~AtomicWriteKiller() { killed(); }

// The first call polls every 10 ms for up to ten seconds and keeps the status; later calls answer
// from it.
bool AtomicWriteKiller::killed() {
    if (tracer_ > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(tracer_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended == 0) {
            // Its tracees go on untraced once it is gone.
            ::kill(tracer_, SIGKILL);
            ended = ::waitpid(tracer_, &status, 0);
        }
        // A tracer ended by a signal gives a negative number, -9 for SIGKILL, so it cannot be
        // taken for killedThere, which is 0.
        status_ = ended < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        tracer_ = -1;
    }
    return status_ == killedThere;
}

// Returns the path of the temporary file left by the killed write, and throws if the write was not
// stopped or left none.
std::filesystem::path interruptedAtomicWrite(const std::filesystem::path& target, AtomicWriteKiller::Moment moment) {
    // For "/d/a.json" this is ".a.json.tmp-". It has to agree with the names writeFileAtomicallyAt
    // gives its temporaries, or nothing matches.
    const std::string prefix = "." + target.filename().string() + ".tmp-";
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t writer = ::fork();
    if (writer < 0) throw std::runtime_error("fork failed");
    if (writer == 0) {
        ::close(go[1]);
        char byte = 0;
        // Waits for the parent's byte, so the write cannot start before the tracer watches. If the
        // pipe closes without one, the writer gives up.
        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
        fs::UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ::_exit(fs::writeFileAtomicallyAt(folder.get(), target.filename().string(), bytesOf("{\"written\":true}"), 0644)
                    ? 0
                    : 1);
    }
    ::close(go[0]);
    bool killed = false;
    {
        AtomicWriteKiller killer(writer, prefix, moment);
        (void)!::write(go[1], "g", 1);
        // Waits for the outcome before the folder is searched below.
        killed = killer.killed();
    }
    ::close(go[1]);
    // Collects the writer whether it was killed or ran to its end, so no zombie is left.
    waitForExit(writer);
    if (!killed) throw std::runtime_error("the write of " + target.string() + " was not stopped");
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path()))
        if (entry.path().filename().string().starts_with(prefix)) return entry.path();
    throw std::runtime_error("the killed write of " + target.string() + " left no temporary file");
}

}  // namespace velmar::testing
