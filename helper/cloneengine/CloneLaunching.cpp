#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneLaunchAuthorizationRegistry.h"
#include "helper/cloneengine/CloneProcesses.h"
#include "helper/cloneengine/LaunchProtection.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/LaunchConfiguration.h"
#include "helper/protocol/SigningProfiles.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/process/SessionEnvironment.h"
#include "platform/process/StartReport.h"
#include "platform/values/Bytes.h"
#include "platform/system/SystemTools.h"
#include "platform/tools/launchctl/CloneSessionLimits.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

namespace {

constexpr char launchTokenOption[] = "--velmar-launch-token";
// Root's side of the session settles the start within its limit; launchctl gets a little more.
constexpr auto launchWait = std::chrono::duration_cast<std::chrono::milliseconds>(tools::sessionServingLimit) +
                            std::chrono::seconds(10);
constexpr char startUnsettledMessage[] = "分身未能在限定时间内启动完成。";
constexpr auto terminationWait = std::chrono::seconds(5);
constexpr auto terminationPollInterval = std::chrono::milliseconds(100);

auto cloneMissing(std::optional<std::string> detail) {
    return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身应用。", std::move(detail)));
}

auto cloneRunning(std::string_view message) { return unexpected(engineFailure(HelperErrorCode::cloneRunning, message)); }

// The clone's program handed its start to the original's running instance and ended: not a
// success, and not a failure of the clone's either; its diagnostic says which it was.
protocol::HelperFailure openedInRunningOriginal(const CommandResult& opened) {
    auto failure = commandFailure(opened, tool::launchctl, HelperErrorCode::launchFailed, "分身在正在运行的原应用中打开了。");
    failure.diagnostic->code = std::string(protocol::openedInRunningOriginalCode);
    return failure;
}

// The short ID of the clone `open` said the start went to ("… running clone c<short ID>"), when
// it names a well-formed one.
std::optional<std::string> shortIDOfCloneHandedTo(std::string_view standardError) {
    const std::string_view said = process::openedInRunningCloneMessage;
    auto at = standardError.find(said);
    if (at == std::string_view::npos) return std::nullopt;
    auto named = standardError.substr(at + said.size());
    if (!named.starts_with(" c")) return std::nullopt;
    named.remove_prefix(2);
    named = named.substr(0, named.find('\n'));
    if (!protocol::isWellFormedShortID(named)) return std::nullopt;
    return std::string(named);
}

// The same for a start handed to another clone's running instance; its detail is that clone's
// short ID, for the application to name it.
protocol::HelperFailure openedInRunningClone(const CommandResult& opened) {
    auto failure = commandFailure(opened, tool::launchctl, HelperErrorCode::launchFailed, "分身在另一个正在运行的分身中打开了。");
    failure.detail = shortIDOfCloneHandedTo(textOf(opened.standardError));
    failure.diagnostic->code = std::string(protocol::openedInRunningCloneCode);
    return failure;
}

// launchctl stopped before it settled the start: its time was up, or the caller has gone (and
// hears nothing of it).
protocol::HelperFailure launchNotSettled(const CommandFailure& failure) {
    if (const auto* launch = std::get_if<Error>(&failure)) return unexpectedFailure(*launch);
    const auto& stopped = std::get<CommandRunnerError>(failure);
    if (stopped.kind == CommandRunnerError::Kind::cancelled)
        return engineFailure(HelperErrorCode::cancelled, protocol::cancelledMessage);
    return engineFailure(HelperErrorCode::launchFailed, startUnsettledMessage, describeCommandFailure(failure));
}

bool isExecutableFile(int folderFd, const std::string& name) {
    auto status = fs::statAt(folderFd, name);
    return status && status->isRegular() && (status->mode & 0111) != 0;
}

// The path the kernel gives the file an open descriptor holds: the form a running
// program's path takes, with every link on the way resolved, found without a walk.
std::optional<std::filesystem::path> kernelPathOf(int fd) {
    std::string target(4096, '\0');
    ssize_t length = ::readlink(fs::descriptorPath(fd).c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    if (!target.starts_with('/')) return std::nullopt;
    return std::filesystem::path(target);
}

// The program itself, or the program with arguments; never another program whose name
// merely begins with this one's.
bool runsProgram(std::string_view command, const std::string& program) {
    return command == program || command.starts_with(program + " ");
}

}  // namespace

EngineResult<protocol::LaunchCloneResponse> CloneEngine::launchClone(const protocol::LaunchCloneRequest& request) const {
    VELMAR_TRY(ensureManagementDirectory(false));
    auto identity = VELMAR_TRY(validateCloneIdentity(request.cloneID, request.shortID, request.bundleIdentifier));
    const auto layout = layoutFor(identity);
    const auto application = layout.cloneApplication();

    auto clones = VELMAR_TRY(openManagementDirectory(clonesFolder(), false));
    if (!clones) return cloneMissing(identity.folderName());
    auto cloneFolder = VELMAR_TRY(openCloneFolder(identity, clones->get()));
    if (!fs::statAt(cloneFolder.get(), protocol::cloneApplicationName)) return cloneMissing(identity.folderName());
    auto manifest = VELMAR_TRY(verifyCloneBundleIdentity(identity, clones->get(), application.string()));
    if (manifest.launchGatekeeperVersion != protocol::currentLaunchGatekeeperVersion ||
        !manifest.payloadExecutableName || !isSafePathComponent(*manifest.payloadExecutableName))
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "这个分身尚未启用启动保护，请刷新后重试。"));

    // The executables are looked at through the clone folder opened above, never by a path
    // through the user's folders; the token is bound to the launcher file found there.
    const auto programs = application / "Contents" / "MacOS";
    const auto payload = programs / *manifest.payloadExecutableName;
    auto damaged = [] {
        return unexpected(engineFailure(HelperErrorCode::verificationFailed, "分身启动保护结构已损坏，请重新创建分身。"));
    };
    auto programsFolder = fs::openBeneath(cloneFolder.get(), std::string(protocol::cloneApplicationName) + "/Contents/MacOS",
                                          O_RDONLY | O_DIRECTORY);
    if (!programsFolder || !isExecutableFile(programsFolder->get(), gatekeeperExecutableName) ||
        !isExecutableFile(programsFolder->get(), *manifest.payloadExecutableName))
        return damaged();
    fs::UniqueFd launcherFile(
        ::openat(programsFolder->get(), gatekeeperExecutableName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const auto launcher = launcherFile ? kernelPathOf(launcherFile.get()) : std::nullopt;
    if (!launcher) return damaged();

    const auto configuration =
        protocol::ApplicationCloneLaunchConfiguration::make(manifest.sourceBundleIdentifier, layout.cloneDirectory());
    protocol::LaunchCloneResponse response{identity.id, identity.shortID, identity.bundleIdentifier(),
                                           application.string(), std::nullopt};
    if (configuration) response.userDataPath = configuration->userDataDirectory.string();

    // Whether the clone's program runs, its session's keeper decides (a running one is brought
    // forward, what an ended one left is ended); here only that no one else runs it.
    for (const auto& process : VELMAR_TRY(listCloneProcesses(layout))) {
        if (!process.outsideBundle && !runsProgram(process.command, payload.string())) continue;
        if (process.userIdentifier != owner()) return cloneRunning("分身正由其他用户运行，无法重复启动。");
    }

    const auto& registry = authorizationRegistry();
    if (!registry) return unexpected(unexpectedFailure(Error{"no launch authorization registry"}));
    protocol::CloneLaunchInstruction instruction{identity.id, payload.string(),
                                                 configuration ? configuration->arguments : std::vector<std::string>{},
                                                 configuration ? configuration->environment
                                                               : std::map<std::string, std::string>{}};
    auto token = registry->issue(std::move(instruction), owner(), *launcher,
                                 CloneLaunchAuthorizationRegistry::launchTokenLifetime);
    if (!token)
        return unexpected(engineFailure(HelperErrorCode::launchAuthorizationFailed, "无法生成分身启动授权。",
                                        std::string(describe(token.error()))));

    // The clone belongs in the caller's own session, in a session of its own made by launchctl:
    // its program gets the environment the caller's process had, which no program of root's
    // here applies to itself.
    // Read here, where it is used, and no more than can be handed on: a larger one is not handed
    // on, and the clone starts with the user's login environment and the caller's session.
    auto caller = readCallerEnvironment();
    auto environment = process::withSessionVariables(process::currentEnvironment(), caller.session);
    if (caller.packed && !caller.packed->empty()) {
        caller.packed->insert(0, std::string(process::callerEnvironmentVariable) + "=");
        environment.push_back(std::move(*caller.packed));
    }
    // launchctl finds the clone's folder below the home this engine holds open, never by a path
    // through the user's folders.
    auto home = VELMAR_TRY(openManagementDirectory(homeDirectory(), false));
    if (!home) return cloneMissing(std::nullopt);
    const auto cloneFolderInHome = layout.cloneDirectory().lexically_relative(homeDirectory()).string();
    // Waited for until root's side of the session has settled the start (within its own limit,
    // whatever the user's processes do), and no longer than the caller's connection lasts.
    auto opened = commandRunner().runBounded(
        std::string(tool::launchctl),
        {"asuser", std::to_string(owner()), "--clone-session", fs::descriptorPath(home->get(), cloneFolderInHome),
         std::string(tool::open), "-n", "-a", application.string(), "--args", launchTokenOption, *token},
        {std::move(environment), [this] { return isCallerGone(); }, launchWait, false});
    if (!opened || opened->terminationStatus != 0) registry->revoke(*token);
    if (!opened) return unexpected(launchNotSettled(opened.error()));
    if (opened->terminationStatus == tools::sessionServersBusyStatus)
        return unexpected(commandFailure(*opened, tool::launchctl, HelperErrorCode::launchFailed,
                                         "同时启动的分身太多，请等其中一个启动完成后再试。"));
    if (opened->terminationStatus == tools::startUnsettledStatus)
        return unexpected(commandFailure(*opened, tool::launchctl, HelperErrorCode::launchFailed, startUnsettledMessage));
    if (opened->terminationStatus == process::openedInRunningOriginalStatus ||
        (opened->terminationStatus != 0 &&
         textOf(opened->standardError).find(process::openedInRunningOriginalMessage) != std::string::npos))
        return unexpected(openedInRunningOriginal(*opened));
    if (opened->terminationStatus == process::openedInRunningCloneStatus ||
        (opened->terminationStatus != 0 &&
         textOf(opened->standardError).find(process::openedInRunningCloneMessage) != std::string::npos))
        return unexpected(openedInRunningClone(*opened));
    if (opened->terminationStatus != 0)
        return unexpected(commandFailure(*opened, tool::launchctl, HelperErrorCode::launchFailed, "分身启动失败。"));
    return response;
}

EngineResult<void> CloneEngine::terminateClone(const protocol::TerminateCloneRequest& request) const {
    VELMAR_TRY(ensureManagementDirectory(false));
    auto identity = VELMAR_TRY(validateCloneIdentity(request.cloneID, request.shortID, request.bundleIdentifier));
    const auto layout = layoutFor(identity);

    auto clones = VELMAR_TRY(openManagementDirectory(clonesFolder(), false));
    if (!clones) return cloneMissing(std::nullopt);
    VELMAR_TRY(verifyCloneBundleIdentity(identity, clones->get(), layout.cloneApplication().string()));

    auto processes = VELMAR_TRY(listCloneProcesses(layout));
    if (processes.empty()) return {};
    // Everything that runs from the program folder goes, not only the launcher and payload.
    for (const auto& process : processes)
        if (process.userIdentifier != owner()) return cloneRunning("分身正由其他用户运行，无法退出。");

    std::vector<std::int32_t> identifiers;
    for (const auto& process : processes) identifiers.push_back(process.processIdentifier);
    std::sort(identifiers.begin(), identifiers.end());
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    const auto prefix = executablePrefixOf(layout);
    bool everyRequestDelivered = true;
    for (auto pid : identifiers) {
        // A process that has ended already (a payload its launcher has just stopped) needs
        // no request: that counts as delivered, and the wait below sees the rest go.
        everyRequestDelivered &= requestTermination(pid, owner(), [&](const process::ProcessEntry& entry) {
            return entry.effectiveUid == owner() && cloneProcessOf(entry, prefix, layout.cloneDirectory()).has_value();
        }) != TerminationRequest::refused;
    }
    if (!everyRequestDelivered) {
        auto remaining = VELMAR_TRY(listCloneProcesses(layout));
        if (!remaining.empty()) return cloneRunning("分身未能正常退出，请稍后重试。");
        return {};
    }

    // Only ever asked to quit: nothing stronger than SIGTERM is sent.
    const auto deadline = std::chrono::steady_clock::now() + terminationWait;
    for (;;) {
        auto remaining = VELMAR_TRY(listCloneProcesses(layout));
        if (remaining.empty()) return {};
        std::this_thread::sleep_for(terminationPollInterval);
        if (std::chrono::steady_clock::now() >= deadline) return cloneRunning("分身未能在 5 秒内正常退出。");
    }
}

}  // namespace velmar::helper
