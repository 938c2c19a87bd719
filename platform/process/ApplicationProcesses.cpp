#include "platform/process/ApplicationProcesses.h"

#include <algorithm>
#include <array>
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

// "python3.11", "bash", "node": the family a program's name belongs to, digits and dots of a
// version left off.
bool isInterpreter(const fsys::path& program) {
    auto name = program.filename().string();
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) != 0 || name.back() == '.'))
        name.pop_back();
    static constexpr std::array<std::string_view, 17> interpreters{
        "sh",  "bash", "dash", "zsh", "ksh",  "mksh", "fish", "python", "perl",
        "ruby", "node", "nodejs", "lua", "luajit", "tclsh", "wish", "php",
    };
    return std::ranges::find(interpreters, name) != interpreters.end();
}

}  // namespace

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
    if (!process.executable || !isInterpreter(*process.executable)) return std::nullopt;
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

bool isProcessOfApplication(const ProcessEntry& process, const fsys::path& bundle, const ApplicationProgramRule* rule) {
    // A clone's processes are its own alone.
    if (auto clone = cloneFolderOfProcess(process)) return isWithin(bundle, *clone);
    if (process.executable && isWithin(*process.executable, bundle)) return true;
    const auto script = scriptOfProcess(process);
    if (script && isWithin(*script, bundle)) return true;
    if (!rule) return false;
    auto isProgram = [&](const std::optional<fsys::path>& path) {
        return path && std::ranges::find(rule->programs, *path) != rule->programs.end();
    };
    if (isProgram(process.executable) || isProgram(script)) return true;
    const std::string group = process.controlGroup.value_or("");
    if (rule->flatpakApplication && group.find("/app-flatpak-" + *rule->flatpakApplication + "-") != std::string::npos)
        return true;
    if (rule->snapName) {
        if (process.executable && isWithin(*process.executable, "/snap/" + *rule->snapName)) return true;
        if (group.find("/snap." + *rule->snapName + ".") != std::string::npos) return true;
    }
    return false;
}

}  // namespace velmar::process
