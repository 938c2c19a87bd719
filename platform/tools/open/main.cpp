// open: "-n -a BUNDLE --args …" starts a new instance of the bundle's main executable
// ("CFBundleExecutable"), detached, with the arguments; a clone in a session of its own (its
// data folders, home, runtime and temporary folders, and a session bus kept by `clonebus`).

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/CodeLayout.h"
#include "platform/desktopentry/CloneIsolation.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/tools/clonesession/CloneSession.h"
#include "platform/tools/clonesession/UserSession.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/tools/open/DetachedStart.h"
#include "platform/tools/open/StartReportChain.h"

namespace {

using namespace velmar;

constexpr char usage[] = "open [-n] -a BUNDLE [--args ARGUMENT ...]";
// The keeper of a clone's session, installed beside this program.
constexpr char keeper[] = "clonebus";
// What runs a program a clone opens for the user in the user's session, installed beside it.
constexpr char userSessionOpener[] = "usersession";

std::filesystem::path besideThisProgram(const char* name) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / name;
}

struct Start {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> environment;
    bool awaitsReport = false;
};

// A Flatpak or snap clone: the sandbox keeps its data where it decides, and the desktop's bus
// reaches it; it gets its data folders all the same (what runs outside the sandbox reads them).
Expected<Start> sandboxedCloneStart(const std::filesystem::path& bundle, Start start,
                                    const std::vector<std::string>& inherited) {
    const auto folders = tools::CloneDataFolders::of(bundle);
    const auto home = tools::userHomeOf(inherited, bundle).value_or(std::filesystem::path());
    auto own = tools::userDesktopFolders(inherited, home).value_or(std::pair<std::filesystem::path, std::filesystem::path>());
    if (auto prepared = folders.prepare(own.first, own.second, home); !prepared) return unexpected(prepared.error());
    start.environment = folders.environmentFrom(inherited);
    return start;
}

// Any other clone runs under its keeper, in a session of its own.
Expected<Start> cloneStart(const std::filesystem::path& bundle, Start start, const std::vector<std::string>& inherited) {
    auto session = tools::CloneSession::prepare(bundle, inherited);
    if (!session) return unexpected(session.error());
    // What the clone's program opens for the user runs in the user's session.
    const auto opener = besideThisProgram(userSessionOpener);
    const auto entry = desktop::readGeneratedBundleInfo(bundle);
    tools::UserSession user{entry ? entry->desktopFileId : "", tools::userSessionEnvironmentOf(inherited)};
    if (auto prepared = tools::prepareUserSessionOpener(session->runtime, user, opener); !prepared)
        return unexpected(prepared.error());
    // The runner of a bundle made from a desktop entry reports whether its program started;
    // any other payload, or one of an earlier build, would only hold the report open.
    const bool runnerReports = entry.has_value() && tools::bundleReportsItsStart(bundle);
    std::vector<std::string> kept{"--clone", bundle.string(), "--home", session->home.folder.string(),
                                  "--user-home", session->home.userHome.string()};
    if (auto desktop = tools::userDesktopFolders(inherited, session->home.userHome))
        kept.insert(kept.end(), {"--desktop-config", desktop->first.string()});
    if (!runnerReports) kept.emplace_back("--report-ends-at-launch");
    kept.emplace_back("--");
    kept.push_back(start.program.string());
    kept.insert(kept.end(), start.arguments.begin(), start.arguments.end());
    return Start{besideThisProgram(keeper), std::move(kept),
                 tools::withUserSessionOpener(session->environmentFrom(inherited), session->runtime, opener), true};
}

// The folder name ("c…") a report of a start handed to another clone names: one step of
// letters and digits, nothing a line or a path could be made of. None for any other report.
std::optional<std::string> cloneHandedTo(std::string_view report) {
    const std::string_view prefix = process::openedInRunningCloneReport;
    if (!report.starts_with(prefix) || !report.ends_with('\n')) return std::nullopt;
    auto name = report.substr(prefix.size(), report.size() - prefix.size() - 1);
    if (name.size() < 2 || name.size() > 64 || name.front() != 'c' ||
        !std::ranges::all_of(name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return std::string(name);
}

}  // namespace

int main(int argc, char** argv) {
    std::string bundle;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "-n") {
            // Every start is a new instance.
        } else if (argument == "-a" && i + 1 < argc && bundle.empty()) {
            bundle = argv[++i];
        } else if (argument == "--args") {
            arguments.assign(argv + i + 1, argv + argc);
            break;
        } else {
            tools::exitWithUsage(usage);
        }
    }
    if (bundle.empty()) tools::exitWithUsage(usage);

    std::error_code error;
    auto bundlePath = std::filesystem::absolute(bundle, error).lexically_normal();
    auto layout = codesign::readBundleLayout(bundlePath);
    if (!layout) return tools::reportFailure("open", bundle + ": " + layout.error().message);
    if (layout->mainExecutable().empty())
        return tools::reportFailure("open", bundle + ": the bundle names no executable");
    auto program = bundlePath / layout->mainExecutable();
    if (::access(program.c_str(), X_OK) != 0)
        return tools::reportFailure("open", program.string() + ": the executable cannot be run");

    Expected<Start> start = Start{program, std::move(arguments), std::nullopt, false};
    if (tools::isCloneBundle(bundlePath, layout->bundleIdentifier().value_or(""))) {
        const auto inherited = process::currentEnvironment();
        start = desktop::cloneIsolationOf(bundlePath).sandbox ? sandboxedCloneStart(bundlePath, std::move(*start), inherited)
                                                              : cloneStart(bundlePath, std::move(*start), inherited);
        if (!start) return tools::reportFailure("open", start.error().message);
    }
    if (auto started = tools::startDetached(start->program, start->arguments, start->environment, start->awaitsReport);
        !started) {
        if (started.error().message == process::openedInRunningOriginalReport) {
            std::fprintf(stderr, "%s\n", process::openedInRunningOriginalMessage);
            return process::openedInRunningOriginalStatus;
        }
        if (auto other = cloneHandedTo(started.error().message)) {
            std::fprintf(stderr, "%s %s\n", process::openedInRunningCloneMessage, other->c_str());
            return process::openedInRunningCloneStatus;
        }
        return tools::reportFailure("open", started.error().message);
    }
    return 0;
}
