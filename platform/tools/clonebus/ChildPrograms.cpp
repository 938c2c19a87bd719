#include "platform/tools/clonebus/ChildPrograms.h"

#include <signal.h>
#include <spawn.h>

#include "platform/fs/FileOps.h"

namespace velmar::tools {

namespace {

std::vector<char*> pointersOf(const std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    for (const auto& entry : entries) pointers.push_back(const_cast<char*>(entry.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Expected<pid_t> startChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, std::vector<int> keptOpen) {
    std::vector<std::string> argumentList{program.string()};
    argumentList.insert(argumentList.end(), arguments.begin(), arguments.end());
    auto argv = pointersOf(argumentList);
    auto envp = pointersOf(environment);
    // The child shares our memory until its exec (no copy of a large keeper's pages), and its
    // exec's failure comes back as the spawn's.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // A descriptor put on itself loses its close-on-exec.
    for (int fd : keptOpen) posix_spawn_file_actions_adddup2(&actions, fd, fd);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return unexpected(fs::systemError(program.string(), error));
    return child;
}

}  // namespace velmar::tools
