// usersession: runs what a clone's program opens for the user in the user's own session (see
// UserSession).
//   usersession PROGRAM [ARGUMENT ...]   as GLib's GIO_LAUNCH_DESKTOP: a desktop entry's program
//   xdg-open ARGUMENT ...                 as the link first on the clone's PATH
// Without the clone's record it runs the program as it is, as GLib's own launcher would.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktopentry/ProgramSearch.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonesession/CloneDataFolders.h"
#include "platform/tools/clonesession/UserSession.h"
#include "platform/tools/common/ToolSupport.h"

namespace {

using namespace velmar;
namespace fsys = std::filesystem;

constexpr char usage[] = "usersession PROGRAM [ARGUMENT ...]";
constexpr char launchedFile[] = "GIO_LAUNCHED_DESKTOP_FILE";
constexpr char launchedPid[] = "GIO_LAUNCHED_DESKTOP_FILE_PID";

fsys::path thisProgram() {
    std::error_code error;
    return fsys::read_symlink("/proc/self/exe", error);
}

// `name` on the PATH of `environment`, never this program: the clone's `xdg-open` is a link to
// it, and the user's PATH may name the clone's folder too.
std::string programOnPath(const std::string& name, const std::vector<std::string>& environment) {
    if (name.find('/') != std::string::npos) return name;
    const auto self = thisProgram();
    const auto path = process::variableOf(environment, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    for (const auto& folder : desktop::searchFoldersOf(path)) {
        const auto candidate = folder / name;
        std::error_code error;
        if (::access(candidate.c_str(), X_OK) == 0 && fsys::canonical(candidate, error) != self && !error)
            return candidate.string();
    }
    return name;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& string : strings) pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

int main(int argc, char** argv) {
    const bool asOpener = argc > 0 && fsys::path(argv[0]).filename() == "xdg-open";
    std::vector<std::string> command;
    if (asOpener) {
        command.emplace_back("xdg-open");
        command.insert(command.end(), argv + 1, argv + argc);
    } else {
        if (argc < 2) tools::exitWithUsage(usage);
        command.assign(argv + 1, argv + argc);
    }

    const auto current = process::currentEnvironment();
    auto environment = current;
    const auto desktopFile = process::variableOf(current, launchedFile);
    if (auto file = process::variableOf(current, tools::userSessionVariable)) {
        auto session = tools::UserSession::read(*file);
        if (session && !(desktopFile && session->isClonesOwnEntry(*desktopFile))) environment = session->environment;
    }
    // What GLib's own launcher gives the program: the entry it came from and its process.
    if (!asOpener) {
        std::vector<std::string> launched{std::string(launchedPid) + "=" + std::to_string(::getpid())};
        if (desktopFile) launched.push_back(std::string(launchedFile) + "=" + *desktopFile);
        environment = tools::withVariables(std::move(environment), {launchedFile, launchedPid}, launched);
    }

    const auto program = programOnPath(command.front(), environment);
    auto arguments = pointersTo(command);
    auto variables = pointersTo(environment);
    ::execve(program.c_str(), arguments.data(), variables.data());
    return tools::reportFailure("usersession", command.front() + ": " + std::strerror(errno));
}
