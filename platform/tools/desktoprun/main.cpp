// desktoprun: the executable of an application bundle made from a desktop entry. It runs the
// "Exec" command of the entry kept in its bundle, split by the entry format's quoting rules
// (no shell), its arguments placed where the entry's %u, %U, %f or %F stood.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/ExecLine.h"
#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/desktopentry/ProgramSearch.h"
#include "platform/tools/common/ToolSupport.h"

namespace {

using namespace velmar;

constexpr char toolName[] = "desktoprun";
constexpr std::size_t largestEntry = 1024 * 1024;
constexpr int cannotRun = 127;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || text.size() + static_cast<std::size_t>(got) > largestEntry) {
            ::close(fd);
            if (got < 0 || got > 0) return std::nullopt;
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// The bundle this program lies in: ".../X.app/Contents/MacOS/<program>".
std::optional<std::filesystem::path> ownBundle() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    auto macOS = self.parent_path();
    auto contents = macOS.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") return std::nullopt;
    return contents.parent_path();
}

std::vector<std::filesystem::path> searchFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* path = std::getenv("PATH")) folders = desktop::searchFoldersOf(path);
    const auto& standard = desktop::standardProgramFolders();
    folders.insert(folders.end(), standard.begin(), standard.end());
    return folders;
}

}  // namespace

int main(int argc, char** argv) {
    auto bundle = ownBundle();
    if (!bundle) return tools::reportFailure(toolName, "this program runs only as the executable of a bundle"), cannotRun;
    const auto entryFile = *bundle / desktop::generatedEntryFile;
    auto text = readSmallFile(entryFile);
    if (!text) return tools::reportFailure(toolName, entryFile.string() + ": cannot be read"), cannotRun;
    auto entry = desktop::DesktopEntryFile::parse(*text);
    if (!entry) return tools::reportFailure(toolName, entryFile.string() + ": " + entry.error().message), cannotRun;
    auto words = desktop::splitExecLine(entry->value("Exec"));
    if (!words) return tools::reportFailure(toolName, entryFile.string() + ": its Exec line does not split"), cannotRun;

    std::vector<std::string> command = desktop::expandExecWords(*words, std::vector<std::string>(argv + 1, argv + argc));
    if (entry->boolean("Terminal")) command.insert(command.begin(), {"x-terminal-emulator", "-e"});
    const auto folders = searchFolders();
    auto program = desktop::findProgram(command.front(), folders);
    if (!program) return tools::reportFailure(toolName, command.front() + ": no such program"), cannotRun;

    if (auto folder = entry->value("Path"); !folder.empty() && ::chdir(folder.c_str()) != 0)
        return tools::reportFailure(toolName, folder + ": " + std::strerror(errno)), cannotRun;
    std::vector<char*> arguments;
    for (auto& word : command) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    ::execv(program->c_str(), arguments.data());
    return tools::reportFailure(toolName, program->string() + ": " + std::strerror(errno)), cannotRun;
}
