/*
 * Decides whether a source application may be cloned and gathers the facts reported about it. The
 * source is opened and its identity compared first; then its contents, structure, main executable
 * and the free space are checked, and the first failure ends the preflight. These checks read
 * through the path of the opened folder descriptor, not the requested path, so the descriptor must
 * stay open as long as that path is in use. Failures that may mention the descriptor path are
 * rewritten to show the application's own path.
 */
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/shared/CallerReadability.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/shared/FileUtilities.h"
#include "helper/protocol/TextNormalization.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/system/SystemTools.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::PreflightCloneResponse;

namespace {

// Folders of a bundle that would carry privileged or system code into a clone.
constexpr const char* privilegedFolders[] = {
    "Contents/Library/SystemExtensions", "Contents/Library/DriverExtensions", "Contents/Library/LaunchDaemons",
    "Contents/Library/LaunchAgents",     "Contents/Library/PrivilegedHelperTools",
};

// In bytes, 64 MiB. A quarter of the bundle's size takes its place once that is larger, which is
// the case above 256 MiB.
constexpr std::int64_t minimumSpaceMargin = 67'108'864;

}  // namespace

// The path leads through the open descriptor, so it is valid only while `folder` holds it.
std::filesystem::path SourceApplication::pinnedPath() const { return fs::descriptorPath(folder.get()); }

// Edits its own copy of the failure: the message and, when there is one, the detail. A null
// pointer in the list stands for an absent detail. Without this step the user would be shown a
// descriptor path that means nothing once the folder is closed.
protocol::HelperFailure SourceApplication::named(protocol::HelperFailure failure) const {
    const auto pinned = pinnedPath().string();
    for (std::string* text : {&failure.message, failure.detail ? &*failure.detail : nullptr}) {
        if (!text) continue;
        for (auto at = text->find(pinned); at != std::string::npos; at = text->find(pinned, at))
            text->replace(at, pinned.size(), url.string());
    }
    return failure;
}

EngineResult<PreflightCloneResponse> CloneEngine::preflightClone(const std::string& sourcePath,
                                                                 const std::string& expectedBundleIdentifier) const {
    auto source = VELMAR_TRY(validateSourceApplication(sourcePath, expectedBundleIdentifier));
    // Everything below reads the source through the descriptor the caller opened.
    const auto pinned = source.pinnedPath();
    // One walk checks every entry and adds up what the copy will take.
    auto bytes = scanBundleContents(pinned);
    if (!bytes) return unexpected(source.named(bytes.error()));
    // Both checks share a signature and run in this order, so a bundle that fails both is reported
    // for its privileged structure.
    for (auto check : {&CloneEngine::rejectPrivilegedStructure, &CloneEngine::locateMainExecutable}) {
        auto checked = (this->*check)(pinned);
        if (!checked) return unexpected(source.named(checked.error()));
    }
    // False because the copy is still to be written: its full size is needed on top of the margin.
    if (auto space = requireFreeSpaceFor(*bytes, false); !space) return unexpected(source.named(space.error()));

    PreflightCloneResponse response;
    response.bundleIdentifier = expectedBundleIdentifier;
    response.codeObjectCount = 1;
    // Entitlements that cannot be read do not fail the preflight; the sandbox flag then keeps its
    // default. Otherwise it is true only when the key exists, holds a boolean and that boolean is
    // true.
    auto entitlements = readEntitlements(pinned);
    if (entitlements) {
        auto sandbox = entitlements->find("com.apple.security.app-sandbox");
        response.usesAppSandbox = sandbox != entitlements->end() && sandbox->second.as<bool>() &&
                                  *sandbox->second.as<bool>();
    }
    // A probe that fails counts as no hardened runtime.
    auto runtime = usesHardenedRuntime(pinned);
    response.usesHardenedRuntime = runtime && *runtime;

    auto bundle = ApplicationBundle::load(pinned);
    if (!bundle) return unexpected(source.named(bundle.error()));
    // Falls back from the display name to the bundle name and then to the folder name without its
    // extension: /Applications/Demo.app gives "Demo". The last step uses `url`, since the pinned
    // path does not carry the application's name.
    response.displayName = bundle->infoString("CFBundleDisplayName")
                               .value_or(bundle->infoString("CFBundleName").value_or(source.url.stem().string()));
    response.version = bundle->infoString("CFBundleShortVersionString").value_or(protocol::missingVersionText);
    return response;
}

// Opens the source in one of two ways: directly when there is no owner or the owner is root,
// otherwise through a tool that opens it with the owner's user and group and hands back the
// descriptor.
EngineResult<SourceApplication> CloneEngine::openSourceAsCaller(const std::string& sourcePath) const {
    // Not there and not the caller's to see read the same: the path as asked, nothing more.
    auto unavailable = [&] {
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "来源应用不存在或属于系统保护范围。",
                                        standardizedPath(sourcePath).string()));
    };
    if (!fields_.ownerUID || *fields_.ownerUID == 0) {
        std::error_code error;
        // Links are resolved first because O_NOFOLLOW refuses a link as the last component. A link
        // put there after the resolving makes the open fail. If resolving fails, the path is used
        // as it was given.
        auto resolved = std::filesystem::weakly_canonical(sourcePath, error);
        SourceApplication source{fs::UniqueFd(), standardizedPath(error ? std::filesystem::path(sourcePath) : resolved)};
        source.folder.reset(::open(source.url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!source.folder) return unavailable();
        return source;
    }
    const auto program = SystemTools(fields_.systemPaths).programFor(tool::callerRead);
    auto opened = openFolderAsUser(program, sourcePath, *fields_.ownerUID, ownerGroup());
    if (!opened) return unexpected(unexpectedFailure(opened.error()));
    auto* folder = std::get_if<CallerOpenedFolder>(&*opened);
    if (!folder) return unavailable();
    // The folder itself could be opened, but something in it could not be read by the user. One
    // such entry refuses the whole source, and its path and system error go into the detail.
    if (folder->unreadable)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "当前用户无权读取来源应用。",
                                        folder->unreadable->path.string() + ": " +
                                            std::strerror(folder->unreadable->errorNumber)));
    // The path kept is the one resolved during the opening, not the one asked for, so the later
    // tests of extension and location apply to the real folder.
    return SourceApplication{std::move(folder->folder), standardizedPath(folder->resolvedPath)};
}

EngineResult<SourceApplication> CloneEngine::validateSourceApplication(
    const std::string& sourcePath, const std::string& expectedBundleIdentifier) const {
    // Tested before anything is opened or a tool is run. The emptiness test must come first, since
    // front() on an empty string is undefined.
    if (sourcePath.empty() || sourcePath.front() != '/' || expectedBundleIdentifier.empty())
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用参数无效。"));

    // Nothing of the source is read for the caller but through the folder the caller opened,
    // after the caller proved able to read it all: a copy must never hand a user files they
    // could not read themselves.
    auto source = VELMAR_TRY(openSourceAsCaller(sourcePath));
    const auto system = fields_.systemPaths.resolve("/System").string();
    // Judged by the resolved path: a link named Demo.app that leads to a folder without the
    // extension, or into /System, is refused. Lowercasing lets Demo.APP pass.
    if (protocol::asciiLowercased(source.url.extension().string()) != ".app" ||
        isPathWithin(source.url.string(), system))
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "来源应用不存在或属于系统保护范围。",
                                        source.url.string()));

    // Loaded through the descriptor, so the identifier compared belongs to the same folder that is
    // scanned later.
    auto bundle = ApplicationBundle::load(source.pinnedPath());
    if (!bundle) return unexpected(source.named(bundle.error()));
    if (bundle->bundleIdentifier() != expectedBundleIdentifier)
        return unexpected(engineFailure(HelperErrorCode::invalidRequest, "来源应用 Bundle ID 与请求不一致。",
                                        bundle->bundleIdentifier()));
    return source;
}

// Runs the scan for its checks alone and drops the byte total.
EngineResult<void> CloneEngine::scanSourceBundle(const std::filesystem::path& bundle) const {
    VELMAR_TRY(scanBundleContents(bundle));
    return {};
}

EngineResult<std::int64_t> CloneEngine::scanBundleContents(
    const std::filesystem::path& bundle, const std::function<EngineResult<void>(const BundleItem&)>& alsoVisit) const {
    // Atomic because several threads add to it at once. For the same reason `alsoVisit` must cope
    // with concurrent calls.
    std::atomic<std::int64_t> total = 0;
    // Links are resolved within the bundle, through its descriptor: no step of the check
    // depends on a path outside it. The walk runs on every core; of several offending entries,
    // any one may be the one reported.
    auto walked = VELMAR_TRY(visitBundleInParallel(bundle, [&](const BundleItem& item) -> EngineResult<void> {
        if (item.status.isSymbolicLink() && !linkStaysInside(item.bundleFd, item.relative))
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure,
                                            "应用包含指向 Bundle 外部的符号链接。", item.path.string()));
        // 06000 joins the setuid bit 04000 and the setgid bit 02000. Mode 04755 leaves 04000 and
        // is refused, 0755 leaves 0 and passes. Directories are not tested, as the bits do not
        // make them run with other rights.
        if (item.status.isRegular() && (item.status.mode & 06000) != 0)
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "应用包含 setuid 或 setgid 文件。",
                                            item.path.string()));
        // Counts the space taken on disk, not the length, so a sparse file adds only its allocated
        // blocks.
        if (item.status.isRegular()) total += static_cast<std::int64_t>(item.status.allocatedBytes);
        // Reached only by entries that passed the checks above; an error returned here fails the
        // scan like one of its own.
        if (alsoVisit) return alsoVisit(item);
        return {};
    }));
    if (!walked) return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "无法读取来源应用内容。"));
    return total.load();
}

// The presence of a listed folder is enough to refuse the bundle, whatever lies in it, and so is
// an SMAuthorizedClients key with any value.
EngineResult<void> CloneEngine::rejectPrivilegedStructure(const std::filesystem::path& bundle) const {
    for (const char* folder : privilegedFolders) {
        if (fs::statGivenPath(bundle / folder))
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure,
                                            "应用包含 Q7V 不支持的特权或系统扩展结构。", std::string(folder)));
    }
    auto loaded = VELMAR_TRY(ApplicationBundle::load(bundle));
    if (loaded.infoValue("SMAuthorizedClients"))
        return unexpected(
            engineFailure(HelperErrorCode::unsupportedStructure, "应用声明了特权安装组件，Q7V 不支持克隆。"));
    // Called for its errors only: a well-formed SMPrivilegedExecutables declaration whose files
    // are present is accepted, and the labels are dropped.
    VELMAR_TRY(privilegedExecutableLabels(bundle));
    return {};
}

EngineResult<void> CloneEngine::locateMainExecutable(const std::filesystem::path& bundle) const {
    auto loaded = VELMAR_TRY(ApplicationBundle::load(bundle));
    auto executable = loaded.executableURL();
    // A declared executable is not enough; something must also exist at its path.
    if (!executable || !fs::statGivenPath(*executable))
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法定位应用主程序。"));
    return {};
}

EngineResult<void> CloneEngine::checkFreeSpace(const std::filesystem::path& bundle) const {
    return requireFreeSpace(bundle, false);
}

// The copy already takes up its space on the volume, so only the margin has to be free still.
EngineResult<void> CloneEngine::checkFreeSpaceAfterCopy(const std::filesystem::path& copiedBundle) const {
    return requireFreeSpace(copiedBundle, true);
}

// Measures the bundle with a walk of its own, for callers that have no total from
// scanBundleContents.
EngineResult<void> CloneEngine::requireFreeSpace(const std::filesystem::path& bundle, bool bundleIsOnVolume) const {
    std::int64_t total = 0;
    VELMAR_TRY(visitBundle(bundle, [&](const BundleItem& item) -> EngineResult<void> {
        if (item.status.isRegular()) total += static_cast<std::int64_t>(item.status.allocatedBytes);
        return {};
    }));
    return requireFreeSpaceFor(total, bundleIsOnVolume);
}

EngineResult<void> CloneEngine::requireFreeSpaceFor(std::int64_t total, bool bundleIsOnVolume) const {
    // For a total of 400 MiB the margin is 100 MiB, so 500 MiB are required before the copy and
    // 100 MiB after it. For 100 MiB a quarter is only 25 MiB, so the margin is 64 MiB and 164 MiB
    // are required before the copy.
    const std::int64_t margin = std::max(minimumSpaceMargin, total / 4);
    const std::int64_t required = bundleIsOnVolume ? margin : total + margin;
    auto available = fields_.availableCapacity(fields_.homeDirectory);
    if (!available) return unexpected(unexpectedFailure(available.error()));
    // A capacity that is not known lets the check pass; a known one equal to the requirement is
    // enough.
    if (*available && **available < required)
        return unexpected(engineFailure(HelperErrorCode::insufficientSpace, "磁盘空间不足，无法安全创建分身。",
                                        "需要约 " + std::to_string(required) + " 字节，可用 " +
                                            std::to_string(**available) + " 字节。"));
    return {};
}

// An absent key gives an empty list. A key that is there must hold a non-empty dictionary, and one
// bad entry fails the whole call.
EngineResult<std::vector<std::string>> CloneEngine::privilegedExecutableLabels(
    const std::filesystem::path& bundle) const {
    auto loaded = VELMAR_TRY(ApplicationBundle::load(bundle));
    auto declaration = loaded.infoValue("SMPrivilegedExecutables");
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
        // The label becomes a file name under LaunchServices, so it must be a single path
        // component that cannot lead out of that folder, of at most 255 bytes.
        if (!isSafePathComponent(label) || label.size() > 255 || !text || text->empty()) return malformed(label);
        const auto helper = bundle / "Contents" / "Library" / "LaunchServices" / label;
        auto status = fs::statGivenPath(helper);
        if (!status || !status->isRegular())
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "应用声明的特权安装组件无法安全中和。",
                                            helper.string()));
        labels.push_back(label);
    }
    // Makes the result independent of the order in which the dictionary gives its entries.
    std::sort(labels.begin(), labels.end());
    return labels;
}

}  // namespace velmar::helper
