#include "platform/process/ApplicationProcesses.h"

#include <algorithm>
#include <array>
#include <cctype>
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

// Whether a process that comes of a start of `bundle` runs, instead, a program another bundle
// made from a desktop entry knows as its own or its package's (a browser the application
// opened a link in): that one's business, not this one's.
bool runsAnotherApplicationsProgram(const fsys::path& program, const fsys::path& bundle,
                                    const ApplicationProgramRule& rule,
                                    const std::vector<GeneratedProgramRule>& generated) {
    if (lists(rule.packagePrograms, program)) return false;
    return std::ranges::any_of(generated, [&](const GeneratedProgramRule& other) {
        return !samePlace(other.bundle, bundle) &&
               (lists(other.rule.programs, program) || lists(other.rule.packagePrograms, program));
    });
}

// Whether another bundle made from a desktop entry runs the program as its own too.
bool sharesProgram(const fsys::path& program, const fsys::path& bundle, const std::vector<GeneratedProgramRule>& generated) {
    return std::ranges::any_of(generated, [&](const GeneratedProgramRule& other) {
        return !samePlace(other.bundle, bundle) && lists(other.rule.programs, program);
    });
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
                            const std::vector<GeneratedProgramRule>& generated) {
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
    const bool startedHere = process.startedBundle && samePlace(*process.startedBundle, bundle);
    if (lists(rule->programs, program)) {
        // A program two entries run (a browser and its web application) is the one's that
        // started it; started elsewhere it cannot be told.
        if (startedHere || !sharesProgram(*program, bundle, generated)) return ProcessClaim::claimed;
        return process.startedBundle ? ProcessClaim::notClaimed : ProcessClaim::undetermined;
    }
    if (startedHere) return claimedIf(!program || !runsAnotherApplicationsProgram(*program, bundle, *rule, generated));
    if (lists(rule->packagePrograms, program)) return ProcessClaim::undetermined;
    return ProcessClaim::notClaimed;
}

}  // namespace velmar::process
