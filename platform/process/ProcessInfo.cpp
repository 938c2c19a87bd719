#include "platform/process/ProcessInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/values/NulSeparated.h"
#include "platform/values/WholeNumber.h"

namespace velmar::process {

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

// A descriptor closed when it goes out of scope (this layer lies below platform/fs).
class OpenFd {
public:
    explicit OpenFd(int fd) : fd_(fd) {}
    ~OpenFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFd(const OpenFd&) = delete;
    OpenFd& operator=(const OpenFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

std::optional<std::filesystem::path> readExecutableLink(int folderFd, const char* name) {
    std::string buffer(4096, '\0');
    ssize_t length = ::readlinkat(folderFd, name, buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    if (buffer.size() > deletedSuffix.size() && buffer.ends_with(deletedSuffix))
        buffer.resize(buffer.size() - deletedSuffix.size());
    return std::filesystem::path(buffer);
}

std::optional<std::string> readEntry(int folderFd, const char* name) {
    OpenFd fd(::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::string contents;
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return contents;
        contents.append(chunk, static_cast<std::size_t>(got));
    }
}

// "Name:\tvalue ..." lines of /proc/PID/status and /proc/self/fdinfo/N. Read without a
// stream: the launcher links this file, and streams would bring the locale machinery into
// its start.
std::optional<std::string> statusField(std::string_view contents, std::string_view name) {
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        const std::string_view line = contents.substr(0, end);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
            auto start = line.find_first_not_of(" \t", name.size() + 1);
            return start == std::string_view::npos ? std::string() : std::string(line.substr(start));
        }
        if (end == std::string_view::npos) break;
        contents.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// The first `count` fields of a line of numbers separated by blanks.
template <class T>
std::optional<std::vector<T>> leadingNumbers(std::string_view text, std::size_t count) {
    std::vector<T> numbers;
    while (numbers.size() < count) {
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        text.remove_prefix(start);
        const auto field = text.substr(0, text.find_first_of(" \t"));
        auto number = wholeNumberOf<T>(field);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
        text.remove_prefix(field.size());
    }
    return numbers;
}

// The pid a pidfd names, from the kernel's record of it; none once the process has ended.
std::optional<pid_t> pidOfPidfd(int pidfd) {
    OpenFd self(::open("/proc/self/fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!self) return std::nullopt;
    auto info = readEntry(self.get(), std::to_string(pidfd).c_str());
    if (!info) return std::nullopt;
    auto text = statusField(*info, "Pid");
    auto pid = text ? wholeNumberOf<pid_t>(*text) : std::nullopt;
    if (!pid || *pid <= 0) return std::nullopt;  // -1 once the process has ended
    return pid;
}

// Whether the pidfd's process has ended (its pidfd polls readable), zombies included.
bool hasEnded(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&entry, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready != 0;
}

// The /proc folder of the pidfd's process. It is opened first and the process is checked
// alive after: a pid can only have been reused once its process has ended, so the folder is
// that process's, and everything read through it is too.
int openProcessFolder(int pidfd, pid_t pid) {
    int folder = ::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    if (hasEnded(pidfd)) {
        ::close(folder);
        return -1;
    }
    return folder;
}

// The entries of "environ" in a process's folder, one after another, as visitEnvironmentOfPidfd
// gives them.
std::optional<bool> visitEnvironmentIn(int folderFd, std::size_t largestEntry,
                                       const std::function<void(std::string_view entry)>& visit) {
    OpenFd file(::openat(folderFd, "environ", O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) return std::nullopt;
    bool whole = true;
    // The entry being read while it is no longer than `largestEntry`; past that it is skipped
    // to its end.
    std::string entry;
    bool skipping = false;
    auto ended = [&] {
        if (skipping) {
            whole = false;
        } else if (!entry.empty()) {
            visit(entry);
        }
        entry.clear();
        skipping = false;
    };
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        std::string_view read(chunk, static_cast<std::size_t>(got));
        while (!read.empty()) {
            const auto end = read.find('\0');
            const auto piece = read.substr(0, end);
            if (!skipping && entry.size() + piece.size() > largestEntry) {
                skipping = true;
                std::string().swap(entry);
            }
            if (!skipping) entry.append(piece);
            if (end == std::string_view::npos) break;
            ended();
            read.remove_prefix(end + 1);
        }
    }
    ended();
    return whole;
}

}  // namespace

std::optional<std::filesystem::path> executablePath(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    OpenFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return std::nullopt;
    return readExecutableLink(proc.get(), (std::to_string(pid) + "/exe").c_str());
}

std::optional<std::filesystem::path> executablePathOfPidfd(int pidfd) {
    auto pid = pidOfPidfd(pidfd);
    if (!pid) return std::nullopt;
    return executablePathOfPidfd(pidfd, *pid);
}

std::optional<std::filesystem::path> executablePathOfPidfd(int pidfd, pid_t pid) {
    if (pid <= 0) return std::nullopt;
    OpenFd folder(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::nullopt;
    auto path = readExecutableLink(folder.get(), "exe");
    // Alive after the read: the pid cannot have been reused before it, so the folder and the
    // link were that process's (one check where a longer read checks before and after).
    if (!path || hasEnded(pidfd)) return std::nullopt;
    return path;
}

std::optional<bool> visitEnvironmentOfPidfd(const Pidfd& pidfd, std::size_t largestEntry,
                                            const std::function<void(std::string_view entry)>& visit) {
    auto pid = pidOfPidfd(pidfd.fd());
    if (!pid) return std::nullopt;
    OpenFd folder(openProcessFolder(pidfd.fd(), *pid));
    if (!folder) return std::nullopt;
    auto whole = visitEnvironmentIn(folder.get(), largestEntry, visit);
    // A process that ended while it was read leaves nothing to trust.
    if (!whole || pidfd.hasExited()) return std::nullopt;
    return whole;
}

std::string ProcessEntry::commandLine() const {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line.push_back(' ');
        line += argument;
    }
    return line;
}

namespace {

// No variable read of another process's environment names a path longer than a path may be.
constexpr std::size_t largestReadEntry = 64 + 4096;

void readDataFolders(int folderFd, ProcessEntry& entry) {
    // The first entry of each name counts, as a lookup of the process's own finds it. Read entry
    // by entry: a process's environment may be megabytes, of which these take a few lines.
    std::optional<std::string> cloneData, configHome, startedProcess;
    visitEnvironmentIn(folderFd, largestReadEntry, [&](std::string_view variable) {
        const auto equals = variable.find('=');
        if (equals == std::string_view::npos) return;
        const auto name = variable.substr(0, equals);
        const auto value = variable.substr(equals + 1);
        auto keepFirst = [&](std::optional<std::string>& kept) {
            if (!kept) kept = std::string(value);
        };
        if (name == cloneDataVariable) keepFirst(cloneData);
        if (name == "XDG_CONFIG_HOME") keepFirst(configHome);
        if (name == startedBundleVariable) keepFirst(entry.startedBundle);
        if (name == startedProcessVariable) keepFirst(startedProcess);
    });
    entry.configHome = cloneData ? cloneData : configHome;
    entry.isStartItself = entry.startedBundle && startedProcess == std::to_string(entry.pid);
    entry.workingFolder = readExecutableLink(folderFd, "cwd");
    // "0::/user.slice/…/app-flatpak-org.example.App-1234.scope"
    if (auto groups = readEntry(folderFd, "cgroup")) {
        std::string_view text(*groups);
        if (auto unified = text.find("0::"); unified != std::string_view::npos) {
            auto line = text.substr(unified + 3);
            entry.controlGroup = std::string(line.substr(0, line.find('\n')));
        }
    }
}

}  // namespace

std::optional<ProcessEntry> readProcess(const Pidfd& pidfd, pid_t pid, ProcessDetails details) {
    OpenFd folder(openProcessFolder(pidfd.fd(), pid));
    if (!folder) return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    // What it runs is read before who it runs as: a process changes its ids before it execs,
    // so ids read afterwards are never older than the program they are reported with.
    // An exec between the two reads would pair the new program with the old arguments: the
    // program is read on both sides of the arguments, and they are read again if it changed.
    entry.executable = readExecutableLink(folder.get(), "exe");
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto commandLine = readEntry(folder.get(), "cmdline")) entry.arguments = nulSeparated(*commandLine);
        auto after = readExecutableLink(folder.get(), "exe");
        if (after == entry.executable) break;
        entry.executable = std::move(after);
    }
    auto status = readEntry(folder.get(), "status");
    if (!status) return std::nullopt;
    auto uids = statusField(*status, "Uid");
    auto parent = statusField(*status, "PPid");
    if (!uids || !parent) return std::nullopt;
    // "real effective saved filesystem"
    auto ids = leadingNumbers<uid_t>(*uids, 3);
    if (!ids) return std::nullopt;
    entry.realUid = (*ids)[0];
    entry.effectiveUid = (*ids)[1];
    entry.savedUid = (*ids)[2];
    entry.parentPid = wholeNumberOf<pid_t>(*parent).value_or(0);
    if (details.dataFolders) readDataFolders(folder.get(), entry);
    // Ended while it was read: what was read may be half of it.
    if (pidfd.hasExited()) return std::nullopt;
    return entry;
}

std::optional<ProcessEntry> readProcess(pid_t pid, ProcessDetails details) {
    auto pidfd = Pidfd::open(pid);
    if (!pidfd) return std::nullopt;
    return readProcess(*pidfd, pid, details);
}

Expected<std::vector<ProcessEntry>> listProcesses(ProcessDetails details) {
    DIR* directory = ::opendir("/proc");
    if (!directory) {
        const int error = errno;
        return failure(std::string("cannot list /proc: ") + std::strerror(error), error);
    }
    std::vector<ProcessEntry> entries;
    while (dirent* item = ::readdir(directory)) {
        auto pid = wholeNumberOf<pid_t>(item->d_name);
        if (!pid || *pid <= 0) continue;
        if (auto entry = readProcess(*pid, details)) entries.push_back(std::move(*entry));
    }
    ::closedir(directory);
    return entries;
}

}  // namespace velmar::process
