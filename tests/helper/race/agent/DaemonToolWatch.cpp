#include "tests/helper/race/agent/DaemonToolWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace velmar::race {

namespace {

constexpr int maximumDepth = 4;  // the daemon, a tool, what the tool runs (launchctl, open)

std::string readSmallFile(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The children of every thread of the process.
std::vector<pid_t> childrenOf(pid_t process) {
    std::vector<pid_t> children;
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder) return children;
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const auto text = readSmallFile(tasks + "/" + entry->d_name + "/children");
        for (const char* at = text.c_str(); *at;) {
            char* end = nullptr;
            long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            children.push_back(static_cast<pid_t>(pid));
            at = end;
        }
    }
    ::closedir(folder);
    return children;
}

}  // namespace

std::set<pid_t> DaemonToolWatch::descendants() const {
    std::set<pid_t> found;
    std::vector<pid_t> level{daemon_};
    for (int depth = 0; depth < maximumDepth && !level.empty(); ++depth) {
        std::vector<pid_t> next;
        for (pid_t process : level) {
            for (pid_t child : childrenOf(process))
                if (found.insert(child).second) next.push_back(child);
        }
        level = std::move(next);
    }
    return found;
}

std::size_t DaemonToolWatch::changes() {
    auto now = descendants();
    std::vector<pid_t> differing;
    std::set_symmetric_difference(known_.begin(), known_.end(), now.begin(), now.end(), std::back_inserter(differing));
    known_ = std::move(now);
    return differing.size();
}

}  // namespace velmar::race
