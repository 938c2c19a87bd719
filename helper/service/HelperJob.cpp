/*
 * Starts programs without waiting for them and uses this to have systemd read its units again; the
 * daemon's own end is a signal to its own process.
 */
#include "helper/service/HelperJob.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace velmar::helper {

Status startProgramDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These point into the strings of `argv`, which must stay unchanged until the spawn; the
    // closing null ends the list.
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    pid_t child = 0;
    int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, pointers.data(), environ);
    if (error != 0) return failure("cannot start " + program.string() + ": " + std::strerror(error), error);
    // Without this wait an ended child would stay a zombie; a wait interrupted by a signal is
    // repeated.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

void bootoutHelperJob() { ::kill(::getpid(), SIGTERM); }

void reloadServiceManager(const SystemPaths& paths) {
    constexpr char systemctl[] = "/bin/systemctl";
    if (paths.isManagedBySystemd() && ::access(systemctl, X_OK) == 0)
        (void)startProgramDetached(systemctl, {"daemon-reload"});
}

}  // namespace velmar::helper
