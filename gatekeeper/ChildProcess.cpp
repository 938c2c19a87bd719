/*
 * Starts programs with posix_spawn and collects their end. Both spawnProgram forms go through
 * spawnWith and differ only in the environment array they hand over. The pid they return belongs
 * to the caller, who passes it to waitForTermination once; until then an ended child remains as a
 * zombie.
 */
#include "gatekeeper/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileOps.h"

extern char** environ;

namespace velmar::gatekeeper {

namespace {

// The pointers borrow the text of `entries`, which must outlive them unchanged. The closing null
// is how posix_spawn finds the end of the list.
std::vector<char*> pointersOf(const std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (const auto& entry : entries) pointers.push_back(const_cast<char*>(entry.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

Expected<pid_t> spawnWith(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          char* const* environment) {
    std::vector<char*> argv = pointersOf(arguments);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environment))
        return unexpected(fs::systemError(program.string(), error));
    return child;
}

}  // namespace

Expected<pid_t> spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
    // The temporary pointer list lives until the full expression ends, after the spawn has
    // returned.
    return spawnWith(program, arguments, pointersOf(environment).data());
}

Expected<pid_t> spawnProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    return spawnWith(program, arguments, environ);
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a missing path give false instead of an exception.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

int waitForTermination(pid_t child, void (*beforeReaping)()) {
    // For an ended child si_status is its exit code (CLD_EXITED) or the number of the
    // signal that ended it (CLD_KILLED, CLD_DUMPED).
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, which keeps its pid taken while beforeReaping runs.
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (beforeReaping) beforeReaping();
    siginfo_t reaped{};
    // Without WNOWAIT this second wait releases the pid.
    while (::waitid(P_PID, static_cast<id_t>(child), &reaped, WEXITED) != 0 && errno == EINTR) {
    }
    return info.si_status;
}

}  // namespace velmar::gatekeeper
