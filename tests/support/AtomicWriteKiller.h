#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// Stops a process dead (SIGKILL) in the middle of an atomic write: a tracer (ptrace, in a
// process of its own) watches every thread of the process and kills it at the chosen moment
// of the first write whose temporary file's name starts with a prefix. What the process
// leaves is exactly what its own writer leaves when it is killed there.
namespace velmar::testing {

class AtomicWriteKiller {
public:
    enum class Moment {
        temporaryCreated,  // the temporary file is made and nothing is written to it yet
        beforeRename,      // the temporary file is complete and about to take its name
    };

    // Attached to every thread of `process` on return.
    AtomicWriteKiller(pid_t process, std::string temporaryPrefix, Moment moment);
    ~AtomicWriteKiller();
    AtomicWriteKiller(const AtomicWriteKiller&) = delete;
    AtomicWriteKiller& operator=(const AtomicWriteKiller&) = delete;

    // Whether the process was killed at that moment; the tracer has ended on return (it is
    // given a few seconds to finish, then stopped, and the process runs on untraced).
    bool killed();

private:
    pid_t tracer_ = -1;
    int status_ = -1;
};

// Writes `target` atomically with the writer the daemon uses, in a child process killed at the
// moment; gives the temporary file the killed write left beside the target.
std::filesystem::path interruptedAtomicWrite(const std::filesystem::path& target, AtomicWriteKiller::Moment moment);

}  // namespace velmar::testing
