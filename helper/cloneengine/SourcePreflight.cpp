#include <cerrno>
#include <cstring>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CallerReadability.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/FileUtilities.h"
#include "helper/protocol/TextNormalization.h"
#include "platform/fs/FileOps.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::PreflightCloneResponse;

namespace {

// Folders of a bundle that would carry privileged or system code into a clone.
constexpr const char* privilegedFolders[] = {
    "Contents/Library/SystemExtensions", "Contents/Library/DriverExtensions", "Contents/Library/LaunchDaemons",
    "Contents/Library/LaunchAgents",     "Contents/Library/PrivilegedHelperTools",
};

constexpr std::int64_t minimumSpaceMargin = 67'108'864;

// Where a link leads, every link on the way resolved, even when the target does not exist.
std::filesystem::path linkDestination(const std::filesystem::path& link) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(link, error);
    if (error) return link;
    if (target.is_relative()) target = link.parent_path() / target;
    auto resolved = std::filesystem::weakly_canonical(target, error);
    return standardizedPath(error ? target : resolved);
}

// Walks a bundle without following links; `visit` may stop the walk with a failure. False
// when the bundle cannot be listed at all.
template <class Visit>
EngineResult<bool> forEachBundleItem(const std::filesystem::path& bundle, Visit visit) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(bundle, error);
    if (error) return false;
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        auto visited = visit(walk->path());
        if (!visited) return unexpected(visited.error());
    }
    if (error) return unexpected(unexpectedFailure(fs::systemError(bundle.string(), error.value())));
    return true;
}

}  // namespace

EngineResult<PreflightCloneResponse> CloneEngine::preflightClone(const std::string& sourcePath,
                                                                 const std::string& expectedBundleIdentifier) const {
    auto url = validateSourceApplication(sourcePath, expectedBundleIdentifier);
    if (!url) return unexpected(url.error());
    for (auto check : {&CloneEngine::scanSourceBundle, &CloneEngine::rejectPrivilegedStructure,
                       &CloneEngine::locateMainExecutable, &CloneEngine::checkFreeSpace}) {
        auto checked = (this->*check)(*url);
        if (!checked) return unexpected(checked.error());
    }

    PreflightCloneResponse response;
    response.bundleIdentifier = expectedBundleIdentifier;
    response.codeObjectCount = 1;
    auto entitlements = readEntitlements(*url);
    if (entitlements) {
        auto sandbox = entitlements->find("com.apple.security.app-sandbox");
        response.usesAppSandbox = sandbox != entitlements->end() && sandbox->second.as<bool>() &&
                                  *sandbox->second.as<bool>();
    }
    auto runtime = usesHardenedRuntime(*url);
    response.usesHardenedRuntime = runtime && *runtime;

    auto bundle = ApplicationBundle::load(*url);
    if (!bundle) return unexpected(bundle.error());
    response.displayName = bundle->infoString("CFBundleDisplayName")
                               .value_or(bundle->infoString("CFBundleName").value_or(url->stem().string()));
    response.version = bundle->infoString("CFBundleShortVersionString").value_or(protocol::missingVersionText);
    return response;
}

EngineResult<std::filesystem::path> CloneEngine::validateSourceApplication(
    const std::string& sourcePath, const std::string& expectedBundleIdentifier) const {
    if (sourcePath.empty() || sourcePath.front() != '/' || expectedBundleIdentifier.empty())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用参数无效。"));

    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(sourcePath, error);
    const auto url = standardizedPath(error ? std::filesystem::path(sourcePath) : resolved);
    const auto system = fields_.systemPaths.resolve("/System").string();
    if (protocol::asciiLowercased(url.extension().string()) != ".app" || !std::filesystem::exists(url, error) ||
        isPathWithin(url.string(), system))
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "来源应用不存在或属于系统保护范围。",
                                        url.string()));

    // Nothing of the source is read for the caller before the caller proved able to read
    // it all: a copy must never hand a user files they could not read themselves.
    auto readable = checkCallerCanRead(url);
    if (!readable) return unexpected(readable.error());

    auto bundle = ApplicationBundle::load(url);
    if (!bundle) return unexpected(bundle.error());
    if (bundle->bundleIdentifier() != expectedBundleIdentifier)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用 Bundle ID 与请求不一致。",
                                        bundle->bundleIdentifier()));
    return url;
}

EngineResult<void> CloneEngine::checkCallerCanRead(const std::filesystem::path& source) const {
    if (!fields_.ownerUID || *fields_.ownerUID == 0) return {};
    auto unreadable = findEntryUnreadableBy(source, *fields_.ownerUID, ownerGroup());
    if (!unreadable) return unexpected(unexpectedFailure(unreadable.error()));
    if (!*unreadable) return {};
    return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "当前用户无权读取来源应用。",
                                    (*unreadable)->path.string() + ": " + std::strerror((*unreadable)->errorNumber)));
}

EngineResult<void> CloneEngine::scanSourceBundle(const std::filesystem::path& bundle) const {
    std::error_code error;
    auto canonical = std::filesystem::canonical(bundle, error);
    if (error) return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "无法读取来源应用内容。"));
    const auto root = standardizedPath(canonical).string();
    auto walked = forEachBundleItem(canonical, [&](const std::filesystem::path& item) -> EngineResult<void> {
        auto status = fs::statPath(item);
        if (!status) return unexpected(unexpectedFailure(status.error()));
        if (status->isSymbolicLink() && !isPathWithin(linkDestination(item).string(), root))
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure,
                                            "应用包含指向 Bundle 外部的符号链接。", item.string()));
        if (status->isRegular() && (status->mode & 06000) != 0)
            return unexpected(
                engineFailure(HelperErrorCode::unsupportedStructure, "应用包含 setuid 或 setgid 文件。", item.string()));
        return {};
    });
    if (!walked) return unexpected(walked.error());
    if (!*walked) return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "无法读取来源应用内容。"));
    return {};
}

EngineResult<void> CloneEngine::rejectPrivilegedStructure(const std::filesystem::path& bundle) const {
    for (const char* folder : privilegedFolders) {
        if (fs::statPath(bundle / folder))
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure,
                                            "应用包含 Q7V 不支持的特权或系统扩展结构。", std::string(folder)));
    }
    auto loaded = ApplicationBundle::load(bundle);
    if (!loaded) return unexpected(loaded.error());
    if (loaded->infoValue("SMAuthorizedClients"))
        return unexpected(
            engineFailure(HelperErrorCode::unsupportedStructure, "应用声明了特权安装组件，Q7V 不支持克隆。"));
    auto labels = privilegedExecutableLabels(bundle);
    if (!labels) return unexpected(labels.error());
    return {};
}

EngineResult<void> CloneEngine::locateMainExecutable(const std::filesystem::path& bundle) const {
    auto loaded = ApplicationBundle::load(bundle);
    if (!loaded) return unexpected(loaded.error());
    auto executable = loaded->executableURL();
    std::error_code error;
    if (!executable || !std::filesystem::exists(*executable, error))
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法定位应用主程序。"));
    return {};
}

EngineResult<void> CloneEngine::checkFreeSpace(const std::filesystem::path& bundle) const {
    return requireFreeSpace(bundle, false);
}

EngineResult<void> CloneEngine::checkFreeSpaceAfterCopy(const std::filesystem::path& copiedBundle) const {
    return requireFreeSpace(copiedBundle, true);
}

EngineResult<void> CloneEngine::requireFreeSpace(const std::filesystem::path& bundle, bool bundleIsOnVolume) const {
    std::int64_t total = 0;
    auto counted = forEachBundleItem(bundle, [&](const std::filesystem::path& item) -> EngineResult<void> {
        auto status = fs::statPath(item);
        if (!status) return unexpected(unexpectedFailure(status.error()));
        if (status->isRegular()) total += static_cast<std::int64_t>(status->allocatedBytes);
        return {};
    });
    if (!counted) return unexpected(counted.error());
    const std::int64_t margin = std::max(minimumSpaceMargin, total / 4);
    const std::int64_t required = bundleIsOnVolume ? margin : total + margin;
    auto available = fields_.availableCapacity(fields_.homeDirectory);
    if (!available) return unexpected(unexpectedFailure(available.error()));
    if (*available && **available < required)
        return unexpected(engineFailure(HelperErrorCode::insufficientSpace, "磁盘空间不足，无法安全创建分身。",
                                        "需要约 " + std::to_string(required) + " 字节，可用 " +
                                            std::to_string(**available) + " 字节。"));
    return {};
}

EngineResult<std::vector<std::string>> CloneEngine::privilegedExecutableLabels(
    const std::filesystem::path& bundle) const {
    auto loaded = ApplicationBundle::load(bundle);
    if (!loaded) return unexpected(loaded.error());
    auto declaration = loaded->infoValue("SMPrivilegedExecutables");
    if (!declaration) return std::vector<std::string>();
    const auto* entries = declaration->as<plist::Dictionary>();
    auto malformed = [](std::optional<std::string> detail = std::nullopt) {
        return unexpected(
            engineFailure(HelperErrorCode::unsupportedStructure, "应用的特权安装组件声明格式无效。", std::move(detail)));
    };
    if (!entries || entries->empty()) return malformed();
    std::vector<std::string> labels;
    for (const auto& [label, value] : *entries) {
        const auto* text = value.as<std::string>();
        if (!isSafePathComponent(label) || label.size() > 255 || !text || text->empty()) return malformed(label);
        const auto helper = bundle / "Contents" / "Library" / "LaunchServices" / label;
        auto status = fs::statPath(helper);
        if (!status || !status->isRegular())
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "应用声明的特权安装组件无法安全中和。",
                                            helper.string()));
        labels.push_back(label);
    }
    std::sort(labels.begin(), labels.end());
    return labels;
}

}  // namespace velmar::helper
