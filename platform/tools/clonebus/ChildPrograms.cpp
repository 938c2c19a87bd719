#include "platform/tools/clonebus/ChildPrograms.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fs/FileOps.h"
#include "platform/tools/common/ToolSupport.h"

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
    // Everything the child needs is made before the fork: other threads may hold the heap.
    std::vector<std::string> argumentList{program.string()};
    argumentList.insert(argumentList.end(), arguments.begin(), arguments.end());
    auto argv = pointersOf(argumentList);
    auto envp = pointersOf(environment);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return unexpected(fs::systemError("pipe", errno));
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return unexpected(fs::systemError("fork", error));
    }
    if (child == 0) {
        ::close(report[0]);
        resetSignals();
        for (int fd : keptOpen) ::fcntl(fd, F_SETFD, 0);
        ::execve(argv[0], argv.data(), envp.data());
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) return unexpected(fs::systemError(program.string(), error));
    return child;
}

}  // namespace velmar::tools
