#include "helper/cloneengine/LauncherInstallation.h"

#include <unistd.h>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/LaunchProtection.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/fs/FileOps.h"
#include "platform/plist/PropertyList.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

constexpr char resourceBundleName[] = "VelmarGatekeeper.bundle";
constexpr const char* requiredResourceFiles[] = {
    "Contents/Info.plist",
    "Contents/Resources/en.lproj/Localizable.strings",
    "Contents/Resources/zh-Hans.lproj/Localizable.strings",
};

Error pathError(const std::filesystem::path& path, const std::error_code& error) {
    return Error{path.string() + ": " + error.message(), error.value()};
}

bool isExecutableRegularFile(const std::filesystem::path& file, bool followLinks) {
    auto status = fs::statPath(file, followLinks);
    return status && status->isRegular() && ::access(file.c_str(), X_OK) == 0;
}

// Removes whatever is at `path`, a link itself rather than its target.
EngineResult<void> removeEntry(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return unexpected(unexpectedFailure(pathError(path, error)));
    return {};
}

StepResult<void> signExecutables(const CloneEngine& engine, const std::filesystem::path& application,
                                 const std::optional<std::string>& payloadName, const CancellationCheck* isCancelled) {
    if (!payloadName) return {};
    const auto macOS = application / "Contents" / "MacOS";
    for (const auto& name : {*payloadName, std::string(gatekeeperExecutableName)}) {
        if (isCancellationRequested(isCancelled)) return unexpected(cancellationFailure());
        const auto file = macOS / name;
        auto result =
            runStepTool(engine.commandRunner(), tool::codesign, {"--force", "--sign", "-", file.string()}, isCancelled);
        if (!result) return unexpected(std::move(result).error());
        if (result->terminationStatus != 0)
            return unexpected(
                commandFailure(*result, tool::codesign, HelperErrorCode::signingFailed, "分身启动程序签名失败。"));
    }
    return {};
}

}  // namespace

EngineResult<void> validateLauncherResources(const std::filesystem::path& resourceBundle) {
    // What cannot be looked at (a missing bundle or file) is the system's error, passed on;
    // what is there but of the wrong kind is the launcher's own failure.
    auto unreadable = [](const std::filesystem::path& path, const Error& error) {
        return unexpected(unexpectedFailure(Error{path.string() + ": " + error.message, error.systemCode}));
    };
    auto folder = fs::statPath(resourceBundle);
    if (!folder) return unreadable(resourceBundle, folder.error());
    if (!folder->isDirectory())
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "分身启动保护资源无效。"));
    for (const char* relative : requiredResourceFiles) {
        auto file = fs::statPath(resourceBundle / relative);
        if (!file) return unreadable(resourceBundle / relative, file.error());
        if (!file->isRegular() || file->size < 1)
            return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "分身启动保护资源不完整。", relative));
    }
    return {};
}

EngineResult<std::optional<std::string>> installGatekeeper(const CloneEngine& engine,
                                                           const std::filesystem::path& bundle,
                                                           const std::optional<std::string>& existingPayloadName) {
    const auto& launcher = engine.gatekeeperExecutableURL();
    const auto& resources = engine.gatekeeperResourceBundleURL();
    if (!launcher || !resources) return std::optional<std::string>();
    if (!isExecutableRegularFile(*launcher, false))
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身启动保护组件。"));
    if (auto valid = validateLauncherResources(*resources); !valid) return unexpected(valid.error());

    const auto contents = bundle / "Contents";
    auto info = readPropertyListFile(contents / "Info.plist");
    std::optional<std::string> mainExecutable;
    if (info && info->isDictionary()) mainExecutable = info->string("CFBundleExecutable");
    if (!mainExecutable)
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法读取应用主程序信息。"));

    const std::string payload = existingPayloadName.value_or(*mainExecutable);
    if (!isSafePathComponent(payload) || payload == gatekeeperExecutableName ||
        payload == legacyGatekeeperExecutableName)
        return unexpected(
            engineFailure(HelperErrorCode::unsupportedStructure, "应用主程序名称不适合安装启动保护。", payload));
    const auto macOS = contents / "MacOS";
    // The payload may be a link within the bundle; the launcher runs whatever it leads to.
    if (!isExecutableRegularFile(macOS / payload, true))
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "找不到分身真实应用程序。", payload));

    std::error_code error;
    const auto installedLauncher = macOS / gatekeeperExecutableName;
    if (auto removed = removeEntry(installedLauncher); !removed) return unexpected(removed.error());
    std::filesystem::copy_file(*launcher, installedLauncher, error);
    if (error) return unexpected(unexpectedFailure(pathError(installedLauncher, error)));
    std::filesystem::permissions(installedLauncher, std::filesystem::perms(0755), error);
    if (error) return unexpected(unexpectedFailure(pathError(installedLauncher, error)));
    if (existingPayloadName && *mainExecutable == legacyGatekeeperExecutableName) {
        if (auto removed = removeEntry(macOS / legacyGatekeeperExecutableName); !removed)
            return unexpected(removed.error());
    }

    const auto bundleResources = contents / "Resources";
    std::filesystem::create_directories(bundleResources, error);
    if (error) return unexpected(unexpectedFailure(pathError(bundleResources, error)));
    const auto copiedResources = bundleResources / resourceBundleName;
    if (auto removed = removeEntry(copiedResources); !removed) return unexpected(removed.error());
    std::filesystem::copy(*resources, copiedResources,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                          error);
    if (error) return unexpected(unexpectedFailure(pathError(copiedResources, error)));
    if (auto valid = validateLauncherResources(copiedResources); !valid) return unexpected(valid.error());

    (*info->as<plist::Dictionary>())["CFBundleExecutable"] = gatekeeperExecutableName;
    if (auto written = plist::writeXmlFileAtomically(contents / "Info.plist", *info, 0644); !written)
        return unexpected(unexpectedFailure(written.error()));
    return std::optional<std::string>(payload);
}

StepResult<void> signLauncherExecutables(const CloneEngine& engine, const std::filesystem::path& application,
                                         const std::optional<std::string>& payloadName,
                                         const CancellationCheck& isCancelled) {
    return signExecutables(engine, application, payloadName, &isCancelled);
}

EngineResult<void> signLauncherExecutablesForLaunchProtection(const CloneEngine& engine,
                                                              const std::filesystem::path& application,
                                                              const std::optional<std::string>& payloadName) {
    auto signedExecutables = signExecutables(engine, application, payloadName, nullptr);
    if (!signedExecutables) return unexpected(settledFailure(signedExecutables.error()));
    return {};
}

}  // namespace velmar::helper
