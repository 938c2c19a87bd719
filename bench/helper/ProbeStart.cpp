/*
 * Forks a child that takes on the user's identity and then replaces itself with the probe. The
 * parent gets the pid at once, so a failed setup shows only as exit status 125 and a failed exec
 * as 127.
 */
#include "bench/helper/ProbeStart.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace velmar::bench {

pid_t startProbeAsUser(const testing::TestUser& user, const std::filesystem::path& probe,
                       const std::vector<std::string>& arguments, std::vector<std::string> environment,
                       bool unlimitedStack) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child != 0) return child;
    rlimit stack{RLIM_INFINITY, RLIM_INFINITY};
    // The order matters: raising the hard stack limit and changing groups need privileges that
    // setresuid gives up, so it comes last.
    if ((unlimitedStack && ::setrlimit(RLIMIT_STACK, &stack) != 0) || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(user.gid, user.gid, user.gid) != 0 || ::setresuid(user.uid, user.uid, user.uid) != 0)
        ::_exit(125);
    std::vector<std::string> words{probe.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    // Pointers are taken only once `words` is complete, since growing it could move the strings.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0) ::_exit(125);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

}  // namespace velmar::bench
