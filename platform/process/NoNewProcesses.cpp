/*
 * Builds a seccomp program once, in the constructor, and installs it on the calling process in
 * `apply`. The program checks the architecture, then the call number, and for clone also the
 * flags; whatever no test refuses is allowed. Its jumps are relative, so the order and number of
 * instructions in each block matter.
 */
#include "platform/process/NoNewProcesses.h"

#include <linux/audit.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmar::process {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t ownArchitecture = AUDIT_ARCH_X86_64;
// The x32 calls share the architecture's tag and set this bit in the number.
constexpr std::uint32_t foreignCallBit = 0x40000000;
#elif defined(__aarch64__)
constexpr std::uint32_t ownArchitecture = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t foreignCallBit = 0;
#else
#error "no system call filter for this architecture"
#endif

constexpr std::uint32_t architectureAt = offsetof(seccomp_data, arch);
constexpr std::uint32_t numberAt = offsetof(seccomp_data, nr);
// The clone flags' low word (the first argument; the architectures above are little-endian).
constexpr std::uint32_t cloneFlagsAt = offsetof(seccomp_data, args[0]);

sock_filter statement(std::uint16_t code, std::uint32_t value) { return BPF_STMT(code, value); }
// `ifTrue` and `ifFalse` count the instructions to skip: 0 goes on to the next one, 1 passes over
// it.
sock_filter jump(std::uint16_t code, std::uint32_t value, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return BPF_JUMP(code, value, ifTrue, ifFalse);
}

std::vector<sock_filter> filterProgram() {
    const auto allow = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const auto kill = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    const auto refuse = [](int code) { return statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (code & SECCOMP_RET_DATA)); };
    // The architecture comes first because the same call number means different calls on different
    // architectures.
    std::vector<sock_filter> program{
        statement(BPF_LD | BPF_W | BPF_ABS, architectureAt),
        jump(BPF_JMP | BPF_JEQ | BPF_K, ownArchitecture, 1, 0),
        kill,
        statement(BPF_LD | BPF_W | BPF_ABS, numberAt),
    };
    // With the bit at 0 every number would pass the "at least" test and be killed, so the test is
    // left out there.
    if (foreignCallBit != 0) {
        program.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, foreignCallBit, 0, 1));
        program.push_back(kill);
    }
    // A thread is a clone with CLONE_THREAD; anything else it starts is a process.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4));
    // This load replaces the call number, which is harmless only because both ways on from here
    // return; other calls skipped these four instructions and still have their number loaded.
    program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, cloneFlagsAt));
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
    program.push_back(allow);
    program.push_back(refuse(EPERM));
    // clone3's flags lie in memory the filter cannot read.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
    program.push_back(refuse(ENOSYS));
#if defined(__x86_64__)
    // fork skips the next test and lands on the refusal; vfork falls through to it; any other
    // number skips it and reaches the final allow.
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_fork, 1, 0));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_vfork, 0, 1));
    program.push_back(refuse(EPERM));
#endif
    program.push_back(allow);
    return program;
}

}  // namespace

NoNewProcesses::NoNewProcesses() : instructions_(filterProgram()) {}

bool NoNewProcesses::apply() const {
    const sock_fprog program{static_cast<unsigned short>(instructions_.size()),
                             const_cast<sock_filter*>(instructions_.data())};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace velmar::process
