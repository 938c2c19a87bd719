#include "platform/process/ProcessInfo.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/process/Pidfd.h"

namespace velmar::process {

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

std::optional<std::filesystem::path> readExecutableLink(const std::string& link) {
    std::string buffer(4096, '\0');
    ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(length));
    if (buffer.size() > deletedSuffix.size() && buffer.ends_with(deletedSuffix))
        buffer.resize(buffer.size() - deletedSuffix.size());
    return std::filesystem::path(buffer);
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

template <class T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "Name:\tvalue ..." lines of /proc/PID/status and /proc/self/fdinfo/N.
std::optional<std::string> statusField(const std::string& contents, std::string_view name) {
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
            auto start = line.find_first_not_of(" \t", name.size() + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> executablePath(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    return readExecutableLink("/proc/" + std::to_string(pid) + "/exe");
}

std::optional<std::filesystem::path> executablePathOfPidfd(int pidfd) {
    auto info = readWholeFile("/proc/self/fdinfo/" + std::to_string(pidfd));
    if (!info) return std::nullopt;
    auto pidText = statusField(*info, "Pid");
    if (!pidText) return std::nullopt;
    auto pid = parseNumber<pid_t>(*pidText);
    if (!pid || *pid <= 0) return std::nullopt;  // -1 once the process has ended
    auto path = executablePath(*pid);
    // The process may have ended and its pid been reused between the two reads.
    if (!path || Pidfd(::dup(pidfd)).hasExited()) return std::nullopt;
    return path;
}

std::string ProcessEntry::commandLine() const {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line.push_back(' ');
        line += argument;
    }
    return line;
}

std::optional<ProcessEntry> readProcess(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    auto status = readWholeFile(base + "/status");
    if (!status) return std::nullopt;
    ProcessEntry entry;
    entry.pid = pid;
    auto uids = statusField(*status, "Uid");
    auto parent = statusField(*status, "PPid");
    if (!uids || !parent) return std::nullopt;
    // "real effective saved filesystem"
    std::istringstream uidFields(*uids);
    uid_t real = 0, effective = 0;
    if (!(uidFields >> real >> effective)) return std::nullopt;
    entry.effectiveUid = effective;
    entry.parentPid = parseNumber<pid_t>(*parent).value_or(0);
    if (auto cmdline = readWholeFile(base + "/cmdline")) {
        std::string_view rest = *cmdline;
        while (!rest.empty()) {
            auto end = rest.find('\0');
            entry.arguments.emplace_back(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    entry.executable = executablePath(pid);
    return entry;
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* directory = ::opendir("/proc");
    if (!directory) return entries;
    while (dirent* item = ::readdir(directory)) {
        auto pid = parseNumber<pid_t>(item->d_name);
        if (!pid) continue;
        if (auto entry = readProcess(*pid)) entries.push_back(std::move(*entry));
    }
    ::closedir(directory);
    return entries;
}

}  // namespace velmar::process
