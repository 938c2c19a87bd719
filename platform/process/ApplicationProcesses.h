#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ProcessInfo.h"

// Which processes are an application's: the process of a bundle is one whose program lies in
// the bundle, or an interpreter running a script that lies in it; for a bundle made from a
// desktop entry also one that runs a program of that application or lies in its sandbox. A
// clone's processes (those working with the data folders below a clone's "UserData") are the
// clone's alone, whatever program they run. The data-folder details of a process must have
// been read (`ProcessDetails::dataFolders`) for clones and sandboxes to be told.
namespace velmar::process {

// What tells the processes of a bundle made from a desktop entry besides its own files.
struct ApplicationProgramRule {
    std::vector<std::filesystem::path> programs;  // as /proc shows them (links resolved)
    std::optional<std::string> flatpakApplication;
    std::optional<std::string> snapName;
};

// The clone folder (".../Velmar/Clones/c<id>") whose "UserData" holds the process's
// configuration folder.
std::optional<std::filesystem::path> cloneFolderOfProcess(const ProcessEntry& process);

// The script an interpreter runs: the first argument after its own options, when the
// program is an interpreter (a shell, Python, Perl, Ruby, Node, Lua, Tcl, PHP); a relative one
// taken from the process's folder.
std::optional<std::filesystem::path> scriptOfProcess(const ProcessEntry& process);

// The application bundle ("…/X.app") the program (or the script) of a process lies in: the
// folder ending ".app" nearest above it that holds a "Contents" step on the way.
std::optional<std::filesystem::path> bundleOfProcess(const ProcessEntry& process);

// Whether the process is one of the bundle's, as above. `bundle` is a path as the system
// shows running programs (links resolved).
bool isProcessOfApplication(const ProcessEntry& process, const std::filesystem::path& bundle,
                            const ApplicationProgramRule* rule = nullptr);

}  // namespace velmar::process
