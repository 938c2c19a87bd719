#include "platform/process/ApplicationProcesses.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <string_view>

namespace velmar::process {

namespace fsys = std::filesystem;

namespace {

constexpr std::string_view clonesStep = "/Velmar/Clones/";

bool isWithin(const fsys::path& path, const fsys::path& folder) {
    const auto& text = path.native();
    const auto& prefix = folder.native();
    return text.size() > prefix.size() && text.starts_with(prefix) &&
           (prefix.ends_with('/') || text[prefix.size()] == '/');
}

bool samePlace(const fsys::path& a, const fsys::path& b) { return a.lexically_normal() == b.lexically_normal(); }

bool lists(const std::vector<fsys::path>& programs, const std::optional<fsys::path>& path) {
    return path && std::ranges::find(programs, *path) != programs.end();
}

// What a process runs that can name an application: its script when it is an interpreter
// running one, else its program when that is no interpreter; none for an interpreter running
// a command line.
std::optional<fsys::path> runProgramOf(const ProcessEntry& process) {
    if (!process.executable) return std::nullopt;
    if (!isInterpreterProgram(*process.executable)) return process.executable;
    return scriptOfProcess(process);
}

// Whether two entries came with one package: they run one program, which is each one's.
bool isSibling(const ApplicationProgramRule& one, const ApplicationProgramRule& other) {
    return one.package && other.package && *one.package == *other.package;
}

// The other bundles made from desktop entries: those of another package than `rule`'s.
template <class Visit>
bool anyOtherApplication(const fsys::path& bundle, const ApplicationProgramRule& rule,
                         const std::vector<GeneratedProgramRule>& generated, Visit visit) {
    return std::ranges::any_of(generated, [&](const GeneratedProgramRule& other) {
        return !samePlace(other.bundle, bundle) && !isSibling(other.rule, rule) && visit(other.rule);
    });
}

// The paths an argument may name: itself, the parts of a ":"-separated list ("-cp a.jar:b.jar"),
// and what follows an option's "=".
bool argumentNames(std::string_view argument, const std::function<bool(const fsys::path&)>& matches) {
    if (auto equals = argument.find('='); equals != std::string_view::npos && argument.starts_with('-'))
        argument.remove_prefix(equals + 1);
    for (std::size_t start = 0; start <= argument.size();) {
        auto end = argument.find(':', start);
        if (end == std::string_view::npos) end = argument.size();
        const auto part = argument.substr(start, end - start);
        if (part.starts_with('/') && matches(fsys::path(part).lexically_normal())) return true;
        start = end + 1;
    }
    return false;
}

bool argumentsName(const ProcessEntry& process, const std::function<bool(const fsys::path&)>& matches) {
    for (std::size_t i = 1; i < process.arguments.size(); ++i)
        if (argumentNames(process.arguments[i], matches)) return true;
    return false;
}

// Whether the process runs the entry's own program: the program or script itself, or what its
// launcher script became by exec, told by the files of its package the script names.
bool runsOwnProgram(const ProcessEntry& process, const std::optional<fsys::path>& program,
                    const ApplicationProgramRule& rule) {
    if (lists(rule.programs, program)) return true;
    return !rule.programFiles.empty() &&
           argumentsName(process, [&](const fsys::path& path) { return lists(rule.programFiles, path); });
}

// Whether an argument names a file in one of the program's own folders.
bool namesFileWithin(const ProcessEntry& process, const std::vector<fsys::path>& folders) {
    if (folders.empty()) return false;
    return argumentsName(process, [&](const fsys::path& path) {
        return std::ranges::any_of(folders, [&](const fsys::path& folder) { return isWithin(path, folder); });
    });
}

// Whether the process's parent is the entry's launcher script itself, run by its interpreter
// (not the program the script runs, nor a clone's): what the script starts naming the program's
// files is the program it runs.
bool startedByLauncher(const ProcessEntry& process, const ProcessEntry* parent, const ApplicationProgramRule& rule) {
    return parent && process.parentPid == parent->pid && scriptOfProcess(*parent) &&
           lists(rule.programs, scriptOfProcess(*parent)) && !cloneFolderOfProcess(*parent);
}

// How well a process shows an entry's start: not at all when it was run by another name; else
// first whether it has all the entry's own arguments, then how many of them.
std::optional<std::pair<bool, std::size_t>> startFit(const ProcessEntry& process, const ApplicationProgramRule& rule) {
    if (!rule.start || process.arguments.empty()) return std::nullopt;
    // The name it was run by: a script's as its interpreter was given it, else the program's.
    const auto script = scriptOfProcess(process);
    const auto name = script ? script->filename() : fsys::path(process.arguments.front()).filename();
    if (name != rule.start->name) return std::nullopt;
    std::size_t present = 0;
    for (const auto& argument : rule.start->arguments)
        if (std::find(process.arguments.begin() + 1, process.arguments.end(), argument) != process.arguments.end()) ++present;
    return std::pair(present == rule.start->arguments.size(), present);
}

// A program entries of other packages run too, started elsewhere: the one's whose start the
// process shows best; none's where two show it alike or none does.
ProcessClaim claimByStart(const ProcessEntry& process, const fsys::path& bundle, const ApplicationProgramRule& rule,
                          const std::vector<GeneratedProgramRule>& generated, const std::optional<fsys::path>& program) {
    const auto own = startFit(process, rule);
    std::optional<std::pair<bool, std::size_t>> best;
    anyOtherApplication(bundle, rule, generated, [&](const ApplicationProgramRule& other) {
        if (runsOwnProgram(process, program, other))
            if (auto fit = startFit(process, other); fit && (!best || *fit > *best)) best = fit;
        return false;
    });
    if (own && (!best || *own > *best)) return ProcessClaim::claimed;
    if (best && (!own || *best > *own)) return ProcessClaim::notClaimed;
    return ProcessClaim::undetermined;
}

}  // namespace

bool isInterpreterProgram(const fsys::path& program) {
    auto name = program.filename().string();
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) != 0 || name.back() == '.'))
        name.pop_back();
    static constexpr std::array<std::string_view, 17> interpreters{
        "sh",  "bash", "dash", "zsh", "ksh",  "mksh", "fish", "python", "perl",
        "ruby", "node", "nodejs", "lua", "luajit", "tclsh", "wish", "php",
    };
    return std::ranges::find(interpreters, name) != interpreters.end();
}

std::optional<fsys::path> cloneFolderOfProcess(const ProcessEntry& process) {
    if (!process.configHome) return std::nullopt;
    const std::string& home = *process.configHome;
    // "<home>/Library/Application Support/Velmar/Clones/c<id>/UserData/…"
    auto at = home.find(clonesStep);
    if (at == std::string::npos) return std::nullopt;
    auto nameStart = at + clonesStep.size();
    auto nameEnd = home.find('/', nameStart);
    if (nameEnd == std::string::npos || nameEnd == nameStart || home[nameStart] != 'c') return std::nullopt;
    if (home.compare(nameEnd, 10, "/UserData/") != 0 && home.substr(nameEnd) != "/UserData") return std::nullopt;
    return fsys::path(home.substr(0, nameEnd)).lexically_normal();
}

std::optional<fsys::path> scriptOfProcess(const ProcessEntry& process) {
    if (!process.executable || !isInterpreterProgram(*process.executable)) return std::nullopt;
    for (std::size_t i = 1; i < process.arguments.size(); ++i) {
        const auto& argument = process.arguments[i];
        if (argument.starts_with('-')) {
            // "-c TEXT" and "-m MODULE" run no script file.
            if (argument == "-c" || argument == "-m" || argument == "-e") return std::nullopt;
            continue;
        }
        fsys::path script(argument);
        if (script.is_relative()) {
            if (!process.workingFolder) return std::nullopt;
            script = *process.workingFolder / script;
        }
        return script.lexically_normal();
    }
    return std::nullopt;
}

std::optional<fsys::path> bundleOfProcess(const ProcessEntry& process) {
    auto bundleAbove = [](const fsys::path& program) -> std::optional<fsys::path> {
        if (!program.is_absolute()) return std::nullopt;
        std::optional<fsys::path> found;
        fsys::path walked;
        bool sawContents = false;
        for (const auto& step : program) {
            walked /= step;
            if (found && !sawContents) sawContents = step == "Contents";
            // The outermost bundle counts: a helper application inside one is still its.
            if (!found && walked != program && walked.extension() == ".app") found = walked;
        }
        if (!found || !sawContents) return std::nullopt;
        return found;
    };
    if (process.executable)
        if (auto bundle = bundleAbove(*process.executable)) return bundle;
    if (auto script = scriptOfProcess(process)) return bundleAbove(*script);
    return std::nullopt;
}

ProcessClaim claimOfProcess(const ProcessEntry& process, const fsys::path& bundle, const ApplicationProgramRule* rule,
                            const std::vector<GeneratedProgramRule>& generated, const ProcessEntry* parent) {
    auto claimedIf = [](bool claimed) { return claimed ? ProcessClaim::claimed : ProcessClaim::notClaimed; };
    // A clone's processes are its own alone.
    if (auto clone = cloneFolderOfProcess(process)) return claimedIf(isWithin(bundle, *clone));
    if (process.executable && isWithin(*process.executable, bundle)) return ProcessClaim::claimed;
    const auto script = scriptOfProcess(process);
    if (script && isWithin(*script, bundle)) return ProcessClaim::claimed;
    if (!rule) return ProcessClaim::notClaimed;

    const std::string group = process.controlGroup.value_or("");
    if (rule->flatpakApplication && group.find("/app-flatpak-" + *rule->flatpakApplication + "-") != std::string::npos)
        return ProcessClaim::claimed;
    if (rule->snapName) {
        if (process.executable && isWithin(*process.executable, "/snap/" + *rule->snapName)) return ProcessClaim::claimed;
        if (group.find("/snap." + *rule->snapName + ".") != std::string::npos) return ProcessClaim::claimed;
    }
    // An interpreter counts by the script it runs, never by itself: the user's own shells and
    // scripts are no application's.
    const auto program = runProgramOf(process);
    // A start of another entry of its package is a start of its program too.
    const bool startedHere =
        process.startedBundle &&
        (samePlace(*process.startedBundle, bundle) || std::ranges::any_of(generated, [&](const GeneratedProgramRule& other) {
             return isSibling(other.rule, *rule) && samePlace(other.bundle, *process.startedBundle);
         }));
    if (runsOwnProgram(process, program, *rule)) {
        // A program two entries of different packages run (a browser and its web application)
        // is the one's that started it; started elsewhere it cannot be told.
        const bool shared = anyOtherApplication(bundle, *rule, generated, [&](const ApplicationProgramRule& other) {
            return runsOwnProgram(process, program, other);
        });
        if (startedHere || !shared) return ProcessClaim::claimed;
        if (process.startedBundle) return ProcessClaim::notClaimed;
        return claimByStart(process, bundle, *rule, generated, program);
    }
    if (startedHere) {
        // Its own helpers: the other executables of its package.
        if (lists(rule->packagePrograms, program)) return ProcessClaim::claimed;
        // What the start ran itself (the entry's command, before or after its exec), unless it
        // runs another application's program (the terminal a terminal program runs in).
        if (process.isStartItself)
            return claimedIf(!program || !anyOtherApplication(bundle, *rule, generated, [&](const ApplicationProgramRule& other) {
                                 return lists(other.programs, program) || lists(other.packagePrograms, program);
                             }));
        // What its launcher script started to be the program is the program.
        if (namesFileWithin(process, rule->programFolders) && startedByLauncher(process, parent, *rule))
            return ProcessClaim::claimed;
        // Whatever else the program started is the user's: a shell, a job started in it, a
        // program opened from it.
        return ProcessClaim::notClaimed;
    }
    if (namesFileWithin(process, rule->programFolders))
        return startedByLauncher(process, parent, *rule) ? ProcessClaim::claimed : ProcessClaim::undetermined;
    if (lists(rule->packagePrograms, program)) return ProcessClaim::undetermined;
    return ProcessClaim::notClaimed;
}

}  // namespace velmar::process
