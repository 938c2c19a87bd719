#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ProcessInfo.h"

// Which processes are an application's. The process of a bundle is one whose program lies in
// the bundle, or an interpreter running a script that lies in it. For a bundle made from a
// desktop entry also one that runs the entry's own program (the command or script behind
// `env`, `sh -c` or an interpreter, never the interpreter itself, or what its launcher script
// became by exec), lies in its sandbox, or is what a start of that bundle ran itself, or its
// package's program started by it; a process the program started that runs anything else (a
// shell, a job the user started there, another application) is not the application's. One
// running another program of the same package is not told apart: it is not claimed, and
// never quit. The entries of one package share their program; a program entries of different
// packages run is the one's whose start ran it, else the one's whose start it shows (the name
// it was run by, then the entry's own arguments: `ProgramStart`), and no one's where none or
// several show it alike. A clone's processes (those
// working with the data folders below a clone's "UserData") are the clone's alone, whatever
// program they run. The data-folder details of a process must have been read
// (`ProcessDetails::dataFolders`) for clones, sandboxes and starts to be told.
namespace velmar::process {

// How an entry starts its program: the name it runs it by and the entry's own arguments. A
// process started elsewhere that runs a program entries of two packages share is the one's whose
// start it shows (GVim's "gvim -f" and Vim's "vim" both run "vim.gtk3").
struct ProgramStart {
    std::string name;                    // "gvim", the file name of the program's word
    std::vector<std::string> arguments;  // "-f"

    bool operator==(const ProgramStart&) const = default;
};

// What tells the processes of a bundle made from a desktop entry besides its own files.
struct ApplicationProgramRule {
    // What the entry runs as the application, as /proc shows it (links resolved): programs, and
    // scripts an interpreter runs. Never an interpreter by itself.
    std::vector<std::filesystem::path> programs;
    // The other executables of the package its program came with: a process running one may be
    // this application or another use of the package.
    std::vector<std::filesystem::path> packagePrograms{};
    std::optional<std::string> flatpakApplication{};
    std::optional<std::string> snapName{};
    // Files of its package that its launcher script names ("/usr/share/jedit/jedit.jar"): a
    // process whose arguments name one is what the script became by exec.
    std::vector<std::filesystem::path> programFiles{};
    // The folder its launcher script lies in where that folder is the program's own
    // ("/usr/share/jedit"): a process whose arguments name a file there may be the program.
    std::vector<std::filesystem::path> programFolders{};
    // The package its entry came with ("dpkg:mousepad"): the entries of one package run one
    // program, which is each one's.
    std::optional<std::string> package{};
    std::optional<ProgramStart> start{};
};

// A bundle made from a desktop entry ("…/X.app", as running programs show it) and its rule.
struct GeneratedProgramRule {
    std::filesystem::path bundle;
    ApplicationProgramRule rule;
};

// Whether a process is an application's: it is; it is not; or it runs another program of the
// application's package and cannot be told (then it is not the application's for any purpose
// but telling the user it may still run).
enum class ProcessClaim { notClaimed, claimed, undetermined };

// "python3.11", "bash", "node": a shell or a language's interpreter (Python, Perl, Ruby, Node,
// Lua, Tcl, PHP), the digits and dots of a version left off its name.
bool isInterpreterProgram(const std::filesystem::path& program);

// The clone folder (".../Velmar/Clones/c<id>") whose "UserData" holds the process's
// configuration folder.
std::optional<std::filesystem::path> cloneFolderOfProcess(const ProcessEntry& process);

// The script an interpreter runs: the first argument after its own options, when the
// program is an interpreter; a relative one taken from the process's folder.
std::optional<std::filesystem::path> scriptOfProcess(const ProcessEntry& process);

// The application bundle ("…/X.app") the program (or the script) of a process lies in: the
// folder ending ".app" nearest above it that holds a "Contents" step on the way.
std::optional<std::filesystem::path> bundleOfProcess(const ProcessEntry& process);

// The claim of a bundle on a process, as above. `bundle` is a path as the system shows running
// programs (links resolved); `rule` its rule when it was made from a desktop entry; `generated`
// the rules of every bundle made from a desktop entry (its own among them or not): a process
// that comes of this bundle's start but runs another of them's program is that one's business.
// `parent`, where known: a process its launcher script started that names a file of the
// program's own folders is the program the script runs (Freeplane's java child of its script).
ProcessClaim claimOfProcess(const ProcessEntry& process, const std::filesystem::path& bundle,
                            const ApplicationProgramRule* rule, const std::vector<GeneratedProgramRule>& generated = {},
                            const ProcessEntry* parent = nullptr);

}  // namespace velmar::process
