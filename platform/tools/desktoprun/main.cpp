// desktoprun: the executable of an application bundle made from a desktop entry. It runs the
// "Exec" command of the entry kept in its bundle, split by the entry format's quoting rules
// (no shell), its arguments placed where the entry's %u, %U, %f or %F stood, one instance for
// each of several arguments where it takes one (%f, %u), with the bundle's path and the pid of
// what it runs in the environment so that the start is known as this application's. It ends with status 127
// and the reason on standard error when it cannot start the command.

#include <fcntl.h>
#include <sys/wait.h>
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
#include "platform/process/ProcessInfo.h"
#include "platform/process/StartReport.h"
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

// A start that fails is told to whoever began it (a clone's `open`, through the launcher) as
// well as on standard error.
int cannotStart(const std::string& message) {
    process::reportStartFailure(std::string(toolName) + ": " + message);
    tools::reportFailure(toolName, message);
    return cannotRun;
}

std::vector<std::filesystem::path> searchFolders() {
    std::vector<std::filesystem::path> folders;
    if (const char* path = std::getenv("PATH")) folders = desktop::searchFoldersOf(path);
    const auto& standard = desktop::standardProgramFolders();
    folders.insert(folders.end(), standard.begin(), standard.end());
    return folders;
}

// The locale the entry's name is chosen for, as the C library takes it for messages.
std::string messagesLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) return value;
    return "C";
}

// Marks the calling process as what the start runs itself: what it starts in turn inherits a
// pid that is not its own.
bool markStartItself() { return ::setenv(process::startedProcessVariable, std::to_string(::getpid()).c_str(), 1) == 0; }

// An earlier instance of a launch that starts one per argument: started in a grandchild, so
// that the program this one becomes never has to reap it.
bool startDetached(const std::filesystem::path& program, std::vector<std::string>& command) {
    std::vector<char*> arguments;
    for (auto& word : command) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::fork() == 0) {
            if (markStartItself()) ::execv(program.c_str(), arguments.data());
            ::_exit(cannotRun);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto bundle = ownBundle();
    if (!bundle) return cannotStart("this program runs only as the executable of a bundle");
    const auto entryFile = *bundle / desktop::generatedEntryFile;
    auto text = readSmallFile(entryFile);
    if (!text) return cannotStart(entryFile.string() + ": cannot be read");
    auto entry = desktop::DesktopEntryFile::parse(*text);
    if (!entry) return cannotStart(entryFile.string() + ": " + entry.error().message);
    auto words = desktop::splitExecLine(entry->value("Exec"));
    if (!words) return cannotStart(entryFile.string() + ": its Exec line does not split");
    if (auto problem = desktop::execFieldCodeProblem(*words))
        return cannotStart(entryFile.string() + ": its Exec line is invalid: " + *problem);

    desktop::ExecFieldValues values{entry->localizedValue("Name", messagesLocale()), entry->value("Icon"),
                                    entryFile.string()};
    if (auto generated = desktop::readGeneratedBundleInfo(*bundle); generated && !generated->entryPath.empty())
        values.location = generated->entryPath.string();
    auto commands = desktop::expandExecCommands(*words, std::vector<std::string>(argv + 1, argv + argc), values);
    const auto folders = searchFolders();
    std::vector<std::filesystem::path> programs;
    for (auto& command : commands) {
        if (entry->boolean("Terminal")) command.insert(command.begin(), {desktop::terminalEmulatorProgram, "-e"});
        auto program = desktop::findProgram(command.front(), folders);
        if (!program && entry->boolean("Terminal"))
            return cannotStart("the entry runs in a terminal, and no terminal emulator (" +
                               std::string(desktop::terminalEmulatorProgram) + ") is installed");
        if (!program) return cannotStart(command.front() + ": no such program");
        programs.push_back(std::move(*program));
    }

    if (auto folder = entry->value("Path"); !folder.empty() && ::chdir(folder.c_str()) != 0)
        return cannotStart(folder + ": " + std::strerror(errno));
    // What this start runs is told as this application's; what that starts in turn carries the
    // start too, and is its own only where it runs the application's programs.
    if (::setenv(process::startedBundleVariable, bundle->c_str(), 1) != 0 || !markStartItself())
        return cannotStart(std::string("cannot set the environment: ") + std::strerror(errno));
    // The instances started beside this one close the start's report at their exec, as the
    // last one does.
    const int report = process::handOverStartReport();
    for (std::size_t i = 0; i + 1 < commands.size(); ++i)
        if (!startDetached(programs[i], commands[i])) {
            const std::string failure = programs[i].string() + ": cannot be started";
            process::reportStartFailureTo(report, std::string(toolName) + ": " + failure);
            return tools::reportFailure(toolName, failure), cannotRun;
        }
    std::vector<char*> arguments;
    for (auto& word : commands.back()) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    ::execv(programs.back().c_str(), arguments.data());
    const std::string failure = programs.back().string() + ": " + std::strerror(errno);
    process::reportStartFailureTo(report, std::string(toolName) + ": " + failure);
    return tools::reportFailure(toolName, failure), cannotRun;
}
