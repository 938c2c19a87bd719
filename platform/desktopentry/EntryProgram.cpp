#include "platform/desktopentry/EntryProgram.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "platform/desktopentry/ExecLine.h"
#include "platform/desktopentry/ProgramSearch.h"
#include "platform/desktopentry/ShellLine.h"
#include "platform/process/ApplicationProcesses.h"

namespace velmar::desktop {

namespace fsys = std::filesystem;

namespace {

// A shell inside an interpreter inside a shell is as deep as entries go.
constexpr int deepestWrapping = 4;

bool isShell(std::string_view program) {
    auto name = fsys::path(program).filename().string();
    return name == "sh" || name == "bash" || name == "dash" || name == "zsh" || name == "ksh" || name == "mksh";
}

// Options of the interpreters that take the next word as their value.
bool takesValue(std::string_view interpreter, std::string_view option) {
    auto name = fsys::path(interpreter).filename().string();
    if (name.starts_with("python")) return option == "-W" || option == "-X" || option == "-Q";
    if (name.starts_with("node")) return option == "-r" || option == "--require";
    return false;
}

// Programs that run the command after their options and operands as it is, changing only how
// it runs (its priority, its session, its sandbox): never the program themselves.
struct Launcher {
    std::string_view name;
    std::vector<std::string_view> valueOptions;  // options whose value is the next word
    std::size_t operands = 0;                    // words before the command ("timeout 5 x")
};
const std::vector<Launcher>& launchers() {
    static const std::vector<Launcher> known{
        {"nice", {"-n", "--adjustment"}},   {"nohup", {}},           {"setsid", {}},
        {"ionice", {"-c", "-n", "--class", "--classdata"}},          {"stdbuf", {"-i", "-o", "-e"}},
        {"taskset", {}, 1},                  {"chrt", {}, 1},          {"timeout", {"-s", "--signal", "-k", "--kill-after"}, 1},
        {"firejail", {}},                    {"torsocks", {}},         {"padsp", {}},
        {"pasuspender", {}},                 {"aoss", {}},             {"optirun", {}},
        {"primusrun", {}},                   {"prime-run", {}},        {"gamemoderun", {}},
        {"mangohud", {}},                    {"catchsegv", {}},        {"dbus-launch", {}},
        {"dbus-run-session", {}},
    };
    return known;
}

// Small programs of the system a shell line runs around its program ("sleep 1; exec tool").
bool isShellUtility(std::string_view word) {
    static constexpr std::string_view utilities[] = {"[",    "[[",   "test",  "true",   "false",  ":",     "cd",
                                                     "export", "unset", "set", "shift",  "echo",   "printf", "read",
                                                     "local", "readonly", "declare", "typeset", "return", "exit",
                                                     "wait",  "trap", "umask", "ulimit", "sleep",  "shopt", "hash",
                                                     "alias", "let",  "break", "continue", "type"};
    return std::ranges::find(utilities, word) != std::end(utilities);
}

using Command = std::vector<std::string>;

std::optional<Command> ownProgramOf(const Command& words, int depth);

// The words from `at` on.
Command from(const Command& words, std::size_t at) { return Command(words.begin() + std::ptrdiff_t(at), words.end()); }

// The program a shell's "-c" line runs: every command of it that is not the shell's own or a
// small utility runs the same program (Emacs' client entry: "if [ -n "$*" ]; then exec
// emacsclient …; else exec emacsclient …; fi"), with the arguments each start of it gets.
std::optional<Command> shellLineProgram(std::string_view line, int depth) {
    auto commands = shellCommandsOf(line);
    if (!commands) return std::nullopt;
    std::optional<Command> program;
    bool changesFolder = false;
    for (auto command : *commands) {
        // "exec" and "command" in front change nothing of what runs; "command -v" only asks.
        while (!command.empty() && (command.front().text == "exec" || command.front().text == "command")) {
            if (command.size() > 1 && command[1].text.starts_with('-')) {
                command.clear();
                break;
            }
            command.erase(command.begin());
        }
        if (command.empty()) continue;
        if (command.front().text == "cd") changesFolder = true;
        if (isShellUtility(command.front().text)) continue;
        // A program named by a variable, or found from a folder the line went to, is not told.
        const auto& word = command.front();
        if (word.expands || word.text.empty()) return std::nullopt;
        if (changesFolder && word.text.front() != '/' && word.text.find('/') != std::string::npos) return std::nullopt;
        Command words;
        for (const auto& each : command) words.push_back(each.text);
        auto inner = ownProgramOf(words, depth + 1);
        if (!inner) return std::nullopt;
        // Its arguments a parameter gives are the launch's, not the entry's.
        for (std::size_t i = 1; i < command.size() && i < inner->size(); ++i)
            if (command[i].expands && (*inner)[i] == command[i].text) inner->resize(i);
        if (!program) {
            program = std::move(inner);
            continue;
        }
        if (program->front() != inner->front()) return std::nullopt;
        // Started several ways, the arguments all of them give.
        const auto common = std::ranges::mismatch(*program, *inner).in1;
        program->erase(common, program->end());
    }
    return program;
}

// What a shell runs: its "-c" line's program, else the script it is given.
std::optional<Command> shellProgram(const Command& words, int depth) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "-c") return i + 1 < words.size() ? shellLineProgram(words[i + 1], depth) : std::nullopt;
        if (word == "--") return i + 1 < words.size() ? std::optional(from(words, i + 1)) : std::nullopt;
        if (word.starts_with('-') || word.starts_with('+')) {
            // "-ec" and the like: "c" among the letters.
            if (!word.starts_with("--") && word.find('c') != std::string::npos) {
                auto rest = Command{words[0], "-c"};
                rest.insert(rest.end(), words.begin() + std::ptrdiff_t(i) + 1, words.end());
                return shellProgram(rest, depth);
            }
            continue;
        }
        return from(words, i);
    }
    return std::nullopt;
}

// The script another interpreter runs: its first word past its options.
std::optional<Command> interpreterScript(const Command& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "--") return i + 1 < words.size() ? std::optional(from(words, i + 1)) : std::nullopt;
        if (word == "-c" || word == "-m" || word == "-e" || word == "-E" || word == "--eval") return std::nullopt;
        if (word == "-" ) return std::nullopt;
        if (word.starts_with('-')) {
            if (takesValue(words[0], word)) ++i;
            continue;
        }
        return from(words, i);
    }
    return std::nullopt;
}

// What a launcher runs: the command past its options and operands.
std::optional<Command> launchedCommand(const Launcher& launcher, const Command& words) {
    std::size_t operands = launcher.operands;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "--") return i + 1 < words.size() ? std::optional(from(words, i + 1)) : std::nullopt;
        if (word.starts_with('-')) {
            if (std::ranges::find(launcher.valueOptions, word) != launcher.valueOptions.end()) ++i;
            continue;
        }
        if (operands > 0) {
            --operands;
            continue;
        }
        return from(words, i);
    }
    return std::nullopt;
}

// What "flatpak run" runs: the application it names, whose sandbox holds its program.
std::optional<Command> flatpakApplication(const Command& words) {
    if (words.size() < 3 || words[1] != "run") return std::nullopt;
    for (std::size_t i = 2; i < words.size(); ++i)
        if (!words[i].starts_with('-')) return Command{words[i]};
    return std::nullopt;
}

std::optional<Command> ownProgramOf(const Command& words, int depth) {
    if (depth > deepestWrapping) return std::nullopt;
    auto program = execProgram(words);
    if (!program || program->empty()) return std::nullopt;
    // The command past env's words.
    auto at = std::ranges::find(words, *program);
    const Command command(at, words.end());
    const auto name = fsys::path(*program).filename().string();
    if (name == "flatpak") return flatpakApplication(command);
    if (auto launcher = std::ranges::find(launchers(), name, &Launcher::name); launcher != launchers().end()) {
        auto launched = launchedCommand(*launcher, command);
        return launched ? ownProgramOf(*launched, depth + 1) : std::nullopt;
    }
    if (!process::isInterpreterProgram(*program)) return command;
    auto inner = isShell(*program) ? shellProgram(command, depth) : interpreterScript(command);
    if (!inner || inner->empty() || inner->front().empty()) return std::nullopt;
    // A script run by an interpreter is the program; an interpreter or a launcher again is
    // looked through.
    if (process::isInterpreterProgram(inner->front()) || inner->front() == "env" ||
        std::ranges::find(launchers(), fsys::path(inner->front()).filename().string(), &Launcher::name) !=
            launchers().end())
        return ownProgramOf(*inner, depth + 1);
    return inner;
}

}  // namespace

std::optional<std::vector<std::string>> entryOwnProgramCommand(const std::vector<std::string>& execWords) {
    // Field codes name no program; the words are read as a launch without arguments runs them.
    return ownProgramOf(expandExecWords(execWords, {}), 0);
}

std::optional<std::string> entryOwnProgramWord(const std::vector<std::string>& execWords) {
    auto command = entryOwnProgramCommand(execWords);
    if (!command) return std::nullopt;
    return command->front();
}

std::optional<fsys::path> entryProgramPlace(std::string_view word, const fsys::path& workingFolder,
                                            const std::vector<fsys::path>& folders) {
    if (word.empty()) return std::nullopt;
    if (word.front() == '/') return fsys::path(word).lexically_normal();
    if (word.find('/') != std::string_view::npos) {
        if (workingFolder.empty() || !workingFolder.is_absolute()) return std::nullopt;
        return (workingFolder / word).lexically_normal();
    }
    return findProgram(word, folders);
}

std::optional<fsys::path> locateEntryProgram(std::string_view word, const fsys::path& workingFolder,
                                             const std::vector<fsys::path>& folders) {
    auto found = entryProgramPlace(word, workingFolder, folders);
    if (!found) return std::nullopt;
    std::error_code error;
    auto canonical = fsys::canonical(*found, error);
    if (error || !fsys::is_regular_file(canonical, error)) return std::nullopt;
    return canonical;
}

}  // namespace velmar::desktop
