#include "platform/process/ProcessStat.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

#include "platform/fs/UniqueFd.h"

namespace velmar::process {

std::optional<ProcessStat> readProcessStat(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto file = "/proc/" + std::to_string(pid) + "/stat";
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // One read: the kernel makes the line whole at once.
    char text[1024];
    const ssize_t length = ::read(fd.get(), text, sizeof text - 1);
    if (length <= 0) return std::nullopt;
    const std::string_view line(text, static_cast<std::size_t>(length));
    // The command (field 2) may hold anything, brackets and spaces too: the fields after it
    // begin after its last closing bracket.
    const auto commandEnd = line.rfind(')');
    if (commandEnd == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(commandEnd + 1);
    auto field = [&rest](std::uint64_t& into) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), into);
        if (error != std::errc()) return false;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        return true;
    };
    auto skip = [&rest] {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const auto space = rest.find(' ');
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
    };
    // Field 3 is the state; 4, 5 and 6 the parent, group and session; 22 the start.
    skip();
    std::uint64_t parent = 0, group = 0, session = 0, start = 0;
    if (!field(parent) || !field(group) || !field(session)) return std::nullopt;
    for (int number = 7; number < 22; ++number) skip();
    if (!field(start)) return std::nullopt;
    return ProcessStat{static_cast<pid_t>(parent), static_cast<pid_t>(group), static_cast<pid_t>(session), start};
}

}  // namespace velmar::process
