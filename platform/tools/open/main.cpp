// open: "-n -a BUNDLE --args …" starts a new instance of the bundle's main executable
// ("CFBundleExecutable"), detached, with the arguments; a clone in a session of its own (the
// user's real home with only its program's own entries its own, its data folders, runtime and
// temporary folders, and a session bus kept by `clonebus`).

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/CodeLayout.h"
#include "platform/desktopentry/CloneIsolation.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/plist/PropertyList.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/tools/clonebus/EarlyKeeperClaim.h"
#include "platform/tools/clonesession/CloneSession.h"
#include "platform/tools/clonesession/OwnEntriesBound.h"
#include "platform/tools/clonesession/OwnEntryMounts.h"
#include "platform/tools/clonesession/OwnEntriesPointing.h"
#include "platform/tools/clonesession/OwnEntriesPointingMounts.h"
#include "platform/tools/clonesession/SessionChannel.h"
#include "platform/tools/clonesession/UserSession.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/tools/lsregister/BundleDisplayNames.h"
#include "platform/tools/open/BeforeDeletion.h"
#include "platform/tools/open/DetachedStart.h"
#include "platform/tools/open/StartReportChain.h"
#include "platform/values/Try.h"

namespace {

using namespace velmar;

constexpr char usage[] =
    "open [-n] -a BUNDLE [--args ARGUMENT ...]\n"
    "       open --before-deletion CLONE-BUNDLE CLONE-NAME";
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
    tools::DetachedStartOptions options;
    // What failed in this process while the program started, which its report only echoes.
    std::shared_ptr<std::optional<Error>> failedWhileStarting{};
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
    start.options.workingFolder = home;
    return start;
}

// What the user calls the clone: its localized name (its Info.plist says only "Clone").
std::string cloneNameOf(const std::filesystem::path& bundle) {
    auto info = plist::readFile(bundle / "Contents/Info.plist");
    auto names = tools::readBundleDisplayNames(bundle, info ? &*info : nullptr, bundle.parent_path().filename().string());
    return names.name;
}

// The clone's own entries of the home made its own where no root side starts the session: in a
// user namespace of this user's own, which the keeper then inherits.
Status ownEntriesHere(const tools::CloneSession& session, const tools::OwnEntriesPlan& plan) {
    fs::UniqueFd home(::open(session.userHome.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    fs::UniqueFd store(::open(session.store().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!home || !store) return failure("the clone's own home entries cannot be reached");
    auto map = VELMAR_TRY(tools::ownEntriesMapText(session.userHome, session.store(), plan.pointed));
    // Root's files are checked before the namespace, in which they are no one's.
    auto pointing = VELMAR_TRY(tools::OwnEntriesPointingMounts::prepare(besideThisProgram(tools::ownEntriesLibrary).parent_path()));
    VELMAR_TRY(tools::enterUserMountNamespace());
    VELMAR_TRY(tools::bindOwnEntries(home.get(), store.get(), ::getuid(), plan.bound, [&](const std::vector<std::string>& names) {
        std::vector<tools::LinkTarget> targets;
        for (const auto& name : names) {
            fs::UniqueFd target(::openat(home.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            const int error = target ? 0 : errno;
            targets.push_back({std::move(target), error});
        }
        return targets;
    }));
    return pointing.mount(map);
}

// Any other clone runs under its keeper, in a session of its own.
Expected<Start> cloneStart(const std::filesystem::path& bundle, Start start, const std::vector<std::string>& inherited,
                           std::optional<tools::SessionChannel> channel) {
    auto session = tools::CloneSession::prepare(bundle, inherited);
    if (!session) return unexpected(session.error());
    const auto searchPath = process::variableOf(inherited, "PATH").value_or("");
    const bool keeperRuns = session->runtime.keeperRuns();
    // Bound here before the keeper starts, unless the session's root side binds them: then
    // while it starts.
    const bool boundWhileStarting = !keeperRuns && channel;
    if (!keeperRuns && !boundWhileStarting) {
        auto plan = session->prepareOwnEntries(bundle, searchPath, cloneNameOf(bundle));
        if (!plan) return unexpected(plan.error());
        if (auto made = ownEntriesHere(*session, *plan); !made) return unexpected(made.error());
    }
    // What the clone's program opens for the user runs in the user's session.
    const auto opener = besideThisProgram(userSessionOpener);
    const auto entry = desktop::readGeneratedBundleInfo(bundle);
    tools::UserSession user{entry ? entry->desktopFileId : "", tools::userSessionEnvironmentOf(inherited)};
    if (auto prepared = tools::prepareUserSessionOpener(session->runtime, user, opener); !prepared)
        return unexpected(prepared.error());
    // The runner of a bundle made from a desktop entry reports whether its program started;
    // any other payload, or one of an earlier build, would only hold the report open.
    const bool runnerReports = entry.has_value() && tools::bundleReportsItsStart(bundle);
    std::vector<std::string> kept{"--clone", bundle.string()};
    tools::DetachedStartOptions options{.awaitStartReport = true, .workingFolder = session->userHome};
    // The keeper asks the session's root side for the opener, once the entries are bound.
    std::shared_ptr<const tools::SessionChannel> heldChannel;
    if (channel) heldChannel = std::make_shared<const tools::SessionChannel>(channel->release());
    auto failedWhileStarting = std::make_shared<std::optional<Error>>();
    if (boundWhileStarting) {
        int bound[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, bound) != 0)
            return unexpected(fs::systemError("socketpair", errno));
        kept.insert(kept.end(), {"--own-entries-bound", std::to_string(bound[0])});
        options.keptOpen.push_back(bound[0]);
        options.whileStarting = [=, session = *session] {
            ::close(bound[0]);
            const Status outcome = [&]() -> Status {
                auto plan = VELMAR_TRY(session.prepareOwnEntries(bundle, searchPath, cloneNameOf(bundle)));
                return heldChannel->bindOwnEntries({plan.pointed, plan.bound});
            }();
            if (!outcome) *failedWhileStarting = outcome.error();
            tools::tellOwnEntriesBound(bound[1], outcome);
        };
    }
    if (auto desktop = tools::userDesktopFolders(inherited, session->userHome))
        kept.insert(kept.end(), {"--desktop-config", desktop->first.string()});
    if (!runnerReports) kept.emplace_back("--report-ends-at-launch");
    // The user's Open from outside the clone brings a running clone forward; a start from inside
    // it (a file its program opens with itself) goes to its program.
    if (!tools::isCloneEnvironment(inherited)) kept.emplace_back("--brings-forward");
    kept.emplace_back("--");
    kept.push_back(start.program.string());
    kept.insert(kept.end(), start.arguments.begin(), start.arguments.end());

    auto environment = tools::withUserSessionOpener(session->environmentFrom(inherited), session->runtime, opener);
    // The process that becomes the keeper claims it and starts its bus before it loads the
    // keeper's program, which takes about as long as the bus takes to listen.
    if (!keeperRuns) {
        // Set in the process that becomes the keeper, where both run.
        auto bus = std::make_shared<pid_t>(0);
        options.beforeExec = [runtime = session->runtime, bus](const std::vector<std::string>& environment) {
            auto claim = tools::EarlyKeeperClaim::make(runtime, environment);
            if (!claim) return std::vector<std::string>();
            *bus = claim->bus.pid();
            return claim->handOn();
        };
        // A keeper that cannot run leaves no bus behind; the claim goes with the process.
        options.afterFailedExec = [bus] {
            if (*bus > 0) ::kill(*bus, SIGTERM);
        };
    }
    if (heldChannel) {
        options.keptOpen.push_back(heldChannel->fd());
        environment.push_back(std::string(tools::sessionChannelVariable) + "=" + std::to_string(heldChannel->fd()));
    }
    return Start{besideThisProgram(keeper), std::move(kept), std::move(environment), options, failedWhileStarting};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--before-deletion") return tools::beforeDeletion(argv[2], argv[3]);
    auto channel = tools::SessionChannel::inherited();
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

    Expected<Start> start = Start{program, std::move(arguments), std::nullopt, {}};
    if (tools::isCloneBundle(bundlePath, layout->bundleIdentifier().value_or(""))) {
        const auto inherited = process::currentEnvironment();
        start = desktop::cloneIsolationOf(bundlePath).sandbox
                    ? sandboxedCloneStart(bundlePath, std::move(*start), inherited)
                    : cloneStart(bundlePath, std::move(*start), inherited, std::move(channel));
        if (!start) return tools::reportFailure("open", start.error().message);
    }
    if (auto started = tools::startDetached(start->program, start->arguments, start->environment, start->options);
        !started) {
        if (start->failedWhileStarting && *start->failedWhileStarting)
            return tools::reportFailure("open", (*start->failedWhileStarting)->message);
        const auto& report = started.error().message;
        if (report == process::openedInRunningOriginalReport) {
            std::fprintf(stderr, "%s\n", process::openedInRunningOriginalMessage);
            return process::openedInRunningOriginalStatus;
        }
        if (report.starts_with(process::openedInRunningCloneReport)) {
            auto other = report.substr(std::string_view(process::openedInRunningCloneReport).size());
            while (!other.empty() && other.back() == '\n') other.pop_back();
            std::fprintf(stderr, "%s %s\n", process::openedInRunningCloneMessage, other.c_str());
            return process::openedInRunningCloneStatus;
        }
        return tools::reportFailure("open", report);
    }
    return 0;
}
