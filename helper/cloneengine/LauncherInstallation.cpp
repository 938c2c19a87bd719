/*
 * Puts the launcher in front of a cloned application's own program and signs both.
 * installGatekeeper first opens and checks the installed launcher and its resources, then the
 * bundle's Info.plist and payload, so a refusal there leaves the bundle as it was; only then does
 * it replace files, writing Info.plist last. The payload name it gives is what the signing
 * functions take once the files are in place; both go through signExecutables and differ in
 * whether they can be cancelled. A failure part way undoes nothing already changed.
 */
#include "helper/cloneengine/LauncherInstallation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/LaunchProtection.h"
#include "helper/cloneengine/OpenedBundle.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/fs/FileCopyAt.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeRemoval.h"
#include "platform/fs/TreeCopy.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/SystemTools.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

// The name the resource folder gets in the clone's Contents/Resources, whatever the installed
// folder is called.
constexpr char resourceBundleName[] = "VelmarGatekeeper.bundle";
// Relative to the resource bundle, so the same list checks the installed bundle and its copy.
constexpr const char* requiredResourceFiles[] = {
    "Contents/Info.plist",
    "Contents/Resources/en.lproj/Localizable.strings",
    "Contents/Resources/zh-Hans.lproj/Localizable.strings",
};

// The largest launcher executable copied into a clone.
constexpr std::uint64_t largestLauncher = 268'435'456;

// An installed component of the daemon, reached from "/" through folders that only root can
// change, its last component not followed.
Expected<fs::UniqueFd> openInstalledComponent(const std::filesystem::path& path, int flags) {
    return fs::openFromRoot(path, flags, fs::WalkFlags::rootOwnedOnly);
}

// A failed status lookup counts as not executable. Mode 0644 has none of the bits in 0111 and is
// refused; 0700 leaves 0100 and passes.
bool isExecutableRegularFile(int fd) {
    auto status = fs::statFd(fd);
    // Root may run a file with any execute bit set.
    return status && status->isRegular() && (status->mode & 0111) != 0;
}

// The system's error about a path, as the failure that passes it on with its code.
Unexpected<protocol::HelperFailure> unreadable(const std::filesystem::path& path, const Error& error) {
    return unexpected(unexpectedFailure(fs::systemError(path.string(), error.systemCode)));
}

// A resource bundle that could not be opened: a link, something other than a folder, or one
// reached through folders root does not hold is invalid resources; any other error (a bundle
// that is missing) is the system's, passed on.
Unexpected<protocol::HelperFailure> unopenedResources(const std::filesystem::path& path, const Error& error) {
    const int code = error.systemCode;
    if (code == ELOOP || code == ENOTDIR || code == EPERM || code == EXDEV)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "分身启动保护资源无效。"));
    return unreadable(path, error);
}

// `shown` names the folder in errors. A file that is missing, or cannot be looked at, is the
// system's error; one that is there but empty or of another kind is incomplete resources.
EngineResult<void> checkResourcesAt(int folderFd, const std::filesystem::path& shown) {
    auto folder = fs::statFd(folderFd);
    if (!folder) return unreadable(shown, folder.error());
    if (!folder->isDirectory())
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "分身启动保护资源无效。"));
    for (const char* relative : requiredResourceFiles) {
        auto file = fs::statBeneath(folderFd, relative);
        // Two layers of result: the outer one fails when the lookup itself failed, the inner one
        // is empty when nothing has that name, which is turned into ENOENT here.
        if (!file) return unreadable(shown / relative, file.error());
        if (!*file) return unreadable(shown / relative, fs::systemError(ENOENT));
        if (!(*file)->isRegular() || (*file)->size < 1)
            return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "分身启动保护资源不完整。", relative));
    }
    return {};
}

// Runs codesign once for each program, the payload before the launcher, and stops at the first
// failure, so the payload may be left signed and the launcher not. A null `isCancelled` stands for
// a caller that cannot cancel.
StepResult<void> signExecutables(const CloneEngine& engine, const std::filesystem::path& application,
                                 const std::optional<std::string>& payloadName, const CancellationCheck* isCancelled,
                                 const ContentHashes& contentHashes = {}) {
    if (!payloadName) return {};
    const auto macOS = application / "Contents" / "MacOS";
    for (const auto& name : {*payloadName, std::string(gatekeeperExecutableName)}) {
        if (isCancellationRequested(isCancelled)) return unexpected(cancellationFailure());
        const auto file = macOS / name;
        // "--force" replaces a signature the program already carries, and "-" as the identity asks
        // for an ad hoc one.
        std::vector<std::string> arguments{"--force", "--sign", "-", file.string()};
        // Inserted at the front, so the program's path stays the last argument.
        if (contentHashes) arguments.insert(arguments.begin(), {"--content-hashes", contentHashes->string()});
        auto result = runStepTool(engine.commandRunner(), tool::codesign, arguments, isCancelled);
        // A run that gave no result passes its own error on; only a run that ended with a status
        // other than zero is reported as failed signing.
        if (!result) return unexpected(std::move(result).error());
        if (result->terminationStatus != 0)
            return unexpected(
                commandFailure(*result, tool::codesign, HelperErrorCode::signingFailed, "分身启动程序签名失败。"));
    }
    return {};
}

}  // namespace

// Shares its content check with installGatekeeper, but opens the folder as a given path instead of
// an installed component.
EngineResult<void> validateLauncherResources(const std::filesystem::path& resourceBundle) {
    auto folder = fs::openGivenPath(resourceBundle, O_RDONLY | O_DIRECTORY);
    if (!folder) return unopenedResources(resourceBundle, folder.error());
    return checkResourcesAt(folder->get(), resourceBundle);
}

EngineResult<std::optional<std::string>> installGatekeeper(const CloneEngine& engine,
                                                           const std::filesystem::path& bundlePath,
                                                           const std::optional<std::string>& existingPayloadName) {
    const auto& launcherPath = engine.gatekeeperExecutableURL();
    const auto& resourcesPath = engine.gatekeeperResourceBundleURL();
    // One of the two missing is enough to leave the clone unprotected. The empty name given back
    // then makes the signing functions do nothing.
    if (!launcherPath || !resourcesPath) return std::optional<std::string>();
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO lies at the path. The
    // descriptor stays open until the copy, so the file checked here is the one copied, even if
    // the path is given to another file meanwhile.
    auto launcher = openInstalledComponent(*launcherPath, O_RDONLY | O_NONBLOCK);
    if (!launcher || !isExecutableRegularFile(launcher->get()))
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身启动保护组件。"));
    auto resources = openInstalledComponent(*resourcesPath, O_RDONLY | O_DIRECTORY);
    if (!resources) return unopenedResources(*resourcesPath, resources.error());
    VELMAR_TRY(checkResourcesAt(resources->get(), *resourcesPath));

    auto bundle = OpenedBundle::open(bundlePath);
    if (!bundle) return unexpected(unexpectedFailure(bundle.error()));
    constexpr char infoFile[] = "Contents/Info.plist";
    auto info = bundle->readPropertyList(infoFile);
    std::optional<std::string> mainExecutable;
    // An unreadable file, one that is no dictionary and one without the key all end in the same
    // refusal. Past it `info` holds a dictionary, which the change of "CFBundleExecutable" at the
    // end relies on.
    if (info && info->isDictionary()) mainExecutable = info->string("CFBundleExecutable");
    if (!mainExecutable)
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法读取应用主程序信息。"));

    // In a bundle protected already, Info.plist names the launcher, so the caller has to give the
    // payload. With "App" in Info.plist and no given name the payload is "App"; on a second
    // installation Info.plist says "VelmarGatekeeper" and the given "App" is kept.
    const std::string payload = existingPayloadName.value_or(*mainExecutable);
    // The name is joined to folder paths here and when signing, so it must be a single component.
    // A launcher's own name is refused because the steps below would delete that file as an old
    // launcher and leave no application to run.
    if (!isSafePathComponent(payload) || payload == gatekeeperExecutableName ||
        payload == legacyGatekeeperExecutableName)
        return unexpected(
            engineFailure(HelperErrorCode::unsupportedStructure, "应用主程序名称不适合安装启动保护。", payload));
    // O_PATH is enough, as only the payload's kind and mode are looked at and its content is not
    // read.
    constexpr char programsFolder[] = "Contents/MacOS";
    // The payload may be a link within the bundle; the launcher runs whatever it leads to.
    auto payloadFile = fs::openBeneath(bundle->fd.get(), std::string(programsFolder) + "/" + payload, O_PATH, 0,
                                       fs::WalkFlags::linksBeneath | fs::WalkFlags::sameDevice);
    if (!payloadFile || !isExecutableRegularFile(payloadFile->get()))
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身真实应用程序。", payload));

    // Names the entry by its place in the bundle and keeps the system's error code.
    auto fileError = [&](std::string_view relative, const Error& error) {
        return unexpected(unexpectedFailure(bundle->error(relative, error.systemCode)));
    };
    auto programs = bundle->openFolder(programsFolder);
    if (!programs) return unexpected(unexpectedFailure(programs.error()));
    const std::string installedLauncher = std::string(programsFolder) + "/" + gatekeeperExecutableName;
    // Clears whatever holds the name, a folder included, before the new launcher is put there.
    if (auto removed = fs::removeTreeAt(programs->get(), gatekeeperExecutableName); !removed)
        return fileError(installedLauncher, removed.error().error);
    // Mode 0755 gives the copy its execute bits whatever the installed file's mode is. The size
    // limit is 256 MiB.
    if (auto copied = fs::copyFileAtomicallyAt(launcher->get(), programs->get(), gatekeeperExecutableName, 0755,
                                               largestLauncher);
        !copied)
        return fileError(installedLauncher, copied.error());
    // Only a bundle protected under the older launcher name gets here with that name in
    // Info.plist; without a given payload it was refused above. The old launcher goes once the new
    // one is in place.
    if (existingPayloadName && *mainExecutable == legacyGatekeeperExecutableName) {
        if (auto removed = fs::removeTreeAt(programs->get(), legacyGatekeeperExecutableName); !removed)
            return fileError(std::string(programsFolder) + "/" + legacyGatekeeperExecutableName, removed.error().error);
    }

    constexpr char resourcesFolder[] = "Contents/Resources";
    auto bundleResources = bundle->openFolder(resourcesFolder, true);
    if (!bundleResources) return unexpected(unexpectedFailure(bundleResources.error()));
    const std::string copiedResources = std::string(resourcesFolder) + "/" + resourceBundleName;
    // The old folder goes first, so that files only an earlier resource bundle had do not stay
    // among the new ones.
    if (auto removed = fs::removeTreeAt(bundleResources->get(), resourceBundleName); !removed)
        return fileError(copiedResources, removed.error().error);
    if (auto copied = fs::copyOpenedEntry(resources->get(), bundleResources->get(), resourceBundleName,
                                          *resourcesPath, fs::TreeCopyOptions{});
        !copied)
        return unexpected(unexpectedFailure(copied.error()));
    // The copy is opened anew and held to the same check as its source, before Info.plist makes
    // the launcher the main program.
    auto copy = fs::openFolderAt(bundleResources->get(), resourceBundleName);
    if (!copy) return unopenedResources(bundlePath / copiedResources, copy.error());
    VELMAR_TRY(checkResourcesAt(copy->get(), bundlePath / copiedResources));

    (*info->as<plist::Dictionary>())["CFBundleExecutable"] = gatekeeperExecutableName;
    // Written last, so Info.plist names the launcher only after the program and its resources are
    // in place. The dictionary read above is changed in place, which keeps its other keys.
    if (auto written = bundle->writePropertyList(infoFile, *info); !written)
        return unexpected(unexpectedFailure(written.error()));
    return std::optional<std::string>(payload);
}

StepResult<void> signLauncherExecutables(const CloneEngine& engine, const std::filesystem::path& application,
                                         const std::optional<std::string>& payloadName,
                                         const CancellationCheck& isCancelled, const ContentHashes& contentHashes) {
    return signExecutables(engine, application, payloadName, &isCancelled, contentHashes);
}

EngineResult<void> signLauncherExecutablesForLaunchProtection(const CloneEngine& engine,
                                                              const std::filesystem::path& application,
                                                              const std::optional<std::string>& payloadName) {
    // Without a cancellation check the step can end only in success or a real failure, which
    // settledFailure turns into the engine's own error type.
    auto signedExecutables = signExecutables(engine, application, payloadName, nullptr);
    if (!signedExecutables) return unexpected(settledFailure(signedExecutables.error()));
    return {};
}

}  // namespace velmar::helper
