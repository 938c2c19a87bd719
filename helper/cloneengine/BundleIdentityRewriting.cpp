#include "helper/cloneengine/BundleIdentityRewriting.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneIcons.h"
#include "helper/cloneengine/ClonePresentation.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/LocalizedDisplayNames.h"
#include "helper/cloneengine/OpenedBundle.h"
#include "helper/protocol/TextNormalization.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/plist/PropertyList.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

// Sources whose copies may carry Finder aliases among their executables.
const std::set<std::string, std::less<>> shortcutCleanupIdentifiers{
    "com.tencent.xinwechat", "com.tencent.qq", "com.tencent.weworkmac", "5zsl2cju2t.com.dingtalk.mac",
    "com.alibaba.dingtalkmac",
};

constexpr const char* identityAttributes[] = {
    "com.apple.appstore.metadata",    "com.apple.appstore.store_cohort", "com.apple.appstore.storefront",
    "com.apple.appstore.vendor_name", "com.apple.FinderInfo",           "com.apple.provenance",
    "com.apple.quarantine",           "com.apple.ResourceFork",
};

constexpr std::uint16_t finderAliasFlag = 0x8000;
constexpr char neutralDisplayName[] = "Clone";

auto shortcutFailure(std::string_view message, std::string detail) {
    return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, message, std::move(detail)));
}

// Anything that went wrong other than a judged failure is reported with the path at hand.
auto shortcutAccessFailure(std::string detail) {
    return shortcutFailure("无法清理应用副本中的快捷方式，请检查文件权限后重试。", std::move(detail));
}

EngineResult<void> removeAliasesIn(const OpenedBundle& bundle, const std::set<std::string>& protectedNames) {
    auto macOS = fs::openBeneath(bundle.fd.get(), "Contents/MacOS", O_RDONLY | O_DIRECTORY);
    if (!macOS) return shortcutAccessFailure("Contents/MacOS");
    auto names = fs::sortedEntryNames(macOS->get());
    if (!names) return shortcutAccessFailure("Contents/MacOS");

    for (const auto& name : *names) {
        const std::string relative = "Contents/MacOS/" + name;
        auto status = fs::statAt(macOS->get(), name);
        if (!status) return shortcutAccessFailure(relative);
        if (!status->isRegular()) continue;
        // O_NONBLOCK: a FIFO in the file's place must not stall the daemon.
        fs::UniqueFd file(::openat(macOS->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file) return shortcutAccessFailure(relative);
        auto alias = isFinderAlias(file.get());
        if (!alias) return shortcutAccessFailure(relative);
        if (!*alias) continue;
        auto refuse = [&] {
            return shortcutFailure("主程序或代码文件被标记为快捷方式，请使用官方原版应用重试。", relative);
        };
        if (protectedNames.contains(name)) return refuse();
        auto code = isMachOFileAt(macOS->get(), name, bundle.shown(relative));
        if (!code) return shortcutAccessFailure(relative);
        if (*code) return refuse();
        if (::unlinkat(macOS->get(), name.c_str(), 0) != 0) return shortcutAccessFailure(relative);
    }
    return {};
}

// The identity attributes of one open file or folder.
bool holdsIdentityAttribute(const std::vector<std::string>& present) {
    return std::any_of(std::begin(identityAttributes), std::end(identityAttributes), [&](const char* name) {
        return std::find(present.begin(), present.end(), name) != present.end();
    });
}

EngineResult<void> stripAttributesOf(int fd, const std::filesystem::path& shown) {
    // One listing instead of a removal per name: most files carry none of them.
    if (auto present = fs::listAttributes(fd); present && !holdsIdentityAttribute(*present)) return {};
    for (const char* name : identityAttributes) {
        if (removeExtendedAttribute(fd, name) == 0) continue;
        // Absent, or a file system without attributes: nothing to remove either way.
        if (errno == ENODATA || errno == ENOTSUP) continue;
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法清理副本身份扩展属性。",
                                        shown.string() + ": " + name + ": " + std::strerror(errno)));
    }
    return {};
}

// The identity attributes of a file or folder in an open folder, opened without following a
// link; anything else (a link keeps its attributes) is left alone.
Expected<EngineResult<void>> stripAttributesAt(int parentFd, const std::string& name, const fs::FileStatus& status,
                                               const std::filesystem::path& shown) {
    if (!status.isDirectory() && !status.isRegular()) return EngineResult<void>();
    // Most entries carry none: listed from the folder, they need not be opened at all. Any
    // failure of the listing leaves the answer to the opened entry's.
    if (auto present = fs::listAttributesAt(parentFd, name); present && !holdsIdentityAttribute(*present))
        return EngineResult<void>();
    const int flags = status.isDirectory() ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
    fs::UniqueFd fd(::openat(parentFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return unexpected(fs::systemError(name, errno));
    return stripAttributesOf(fd.get(), shown);
}

}  // namespace

Expected<bool> isFinderAlias(int fd) {
    auto info = fs::getAttribute(fd, "com.apple.FinderInfo");
    if (!info) {
        if (info.error().systemCode == ENODATA || info.error().systemCode == ENOTSUP) return false;
        return unexpected(info.error());
    }
    if (info->size() < 10) return false;
    const std::uint16_t flags = static_cast<std::uint16_t>(((*info)[8] << 8) | (*info)[9]);
    return (flags & finderAliasFlag) != 0;
}

EngineResult<void> removeCopiedShortcuts(const std::filesystem::path& bundlePath, std::string_view sourceBundleIdentifier,
                                         const std::optional<std::string>& extraProtectedName) {
    if (!removesCopiedShortcuts(sourceBundleIdentifier)) return {};
    auto bundle = OpenedBundle::open(bundlePath);
    if (!bundle) return shortcutAccessFailure("Contents");

    for (const char* folder : {"Contents", "Contents/MacOS"}) {
        auto status = fs::statBeneath(bundle->fd.get(), folder);
        if (!status || !*status) return shortcutAccessFailure(folder);
        if (!(*status)->isDirectory())
            return shortcutFailure("应用包目录结构异常，无法安全处理快捷方式。", folder);
    }

    auto info = bundle->readPropertyList("Contents/Info.plist");
    if (!info) return shortcutAccessFailure("Contents/Info.plist");
    auto executable = info->string("CFBundleExecutable");
    if (!info->isDictionary() || !executable || !isSafePathComponent(*executable))
        return shortcutFailure("应用主程序信息异常，无法安全处理快捷方式。", "Contents/Info.plist");

    std::set<std::string> protectedNames{*executable};
    if (extraProtectedName) protectedNames.insert(*extraProtectedName);
    return removeAliasesIn(*bundle, protectedNames);
}

EngineResult<void> stripIdentityAttributes(const std::filesystem::path& bundlePath) {
    auto bundle = OpenedBundle::open(bundlePath);
    if (!bundle)
        return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法枚举副本以清理身份扩展属性。",
                                        bundlePath.string()));
    // Every file and folder is opened without following a link and changed through its own
    // descriptor; links keep their attributes, and nothing else can carry these.
    std::optional<protocol::HelperFailure> stopped;
    auto walked = fs::visitTree(bundle->fd.get(), fs::WalkFlags::sameDevice, [&](const fs::TreeEntry& entry) -> Expected<fs::Visit> {
        const auto shown = bundle->shown(entry.relative);
        EngineResult<void> stripped;
        if (entry.relative.empty()) {
            stripped = stripAttributesOf(bundle->fd.get(), shown);
        } else {
            auto opened = stripAttributesAt(entry.parentFd, entry.name, entry.status, shown);
            if (!opened) return unexpected(fs::systemError(entry.relative, opened.error().systemCode));
            stripped = std::move(*opened);
        }
        if (!stripped) {
            stopped = std::move(stripped).error();
            return fs::Visit::stop;
        }
        return fs::Visit::enter;
    });
    if (stopped) return unexpected(std::move(*stopped));
    if (!walked)
        return unexpected(
            unexpectedFailure(Error{bundlePath.string() + "/" + walked.error().message, walked.error().systemCode}));
    return {};
}

bool removesCopiedShortcuts(std::string_view sourceBundleIdentifier) {
    return shortcutCleanupIdentifiers.contains(protocol::asciiLowercased(sourceBundleIdentifier));
}

EngineResult<void> stripIdentityAttributesOf(const BundleItem& item) {
    if (item.relative.empty()) return stripAttributesOf(item.bundleFd, item.path);
    auto stripped = stripAttributesAt(item.parentFd, item.path.filename().string(), item.status, item.path);
    if (!stripped)
        return unexpected(unexpectedFailure(fs::systemError(item.path.string(), stripped.error().systemCode)));
    return std::move(*stripped);
}

EngineResult<void> rewriteInfoPlist(const CloneEngine& engine, const std::filesystem::path& bundlePath,
                                    const protocol::CloneIdentity& identity, const std::string& displayName,
                                    const std::optional<Bytes>& iconFile, const std::string& iconFileName) {
    constexpr char infoFile[] = "Contents/Info.plist";
    auto bundle = OpenedBundle::open(bundlePath);
    if (!bundle) return unexpected(unexpectedFailure(bundle.error()));
    auto removeIfPresent = [&](const std::string& relative) -> EngineResult<void> {
        if (auto removed = removeItemIfPresent(bundle->fd.get(), relative); !removed)
            return unexpected(unexpectedFailure(bundle->error(relative, removed.error().systemCode)));
        return {};
    };
    auto info = bundle->readPropertyList(infoFile);
    if (!info) return unexpected(unexpectedFailure(info.error()));
    auto* dictionary = info->as<plist::Dictionary>();
    if (!dictionary) return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法读取应用 Info.plist。"));

    auto privileged = VELMAR_TRY(engine.privilegedExecutableLabels(bundlePath));
    for (const auto& label : privileged) {
        VELMAR_TRY(removeIfPresent("Contents/Library/LaunchServices/" + label));
    }
    if (!privileged.empty()) dictionary->erase("SMPrivilegedExecutables");

    (*dictionary)["CFBundleIdentifier"] = identity.bundleIdentifier();
    (*dictionary)["CFBundleDisplayName"] = neutralDisplayName;
    (*dictionary)["LSHasLocalizedDisplayName"] = true;

    if (iconFile) {
        constexpr char resourcesFolder[] = "Contents/Resources";
        auto resources = bundle->openFolder(resourcesFolder, true);
        if (!resources) return unexpected(unexpectedFailure(resources.error()));
        const auto shownResources = bundle->shown(resourcesFolder);
        VELMAR_TRY(removeCloneIconFiles(resources->get(), shownResources));
        VELMAR_TRY(writeCloneIcon(*iconFile, resources->get(), iconFileName, shownResources));
        for (const char* key : {"CFBundleIconName", "CFBundleIcons", "CFBundleIconFiles"}) dictionary->erase(key);
        (*dictionary)["CFBundleIconFile"] = iconFileName;
    }

    if (auto written = bundle->writePropertyList(infoFile, *info); !written)
        return unexpected(unexpectedFailure(written.error()));

    const plist::Value* region = info->find("CFBundleDevelopmentRegion");
    std::optional<std::string> developmentRegion;
    if (region && region->as<std::string>()) developmentRegion = *region->as<std::string>();
    if (auto localized = writeLocalizedDisplayName(*bundle, displayName, developmentRegion); !localized)
        return localized;

    return removeIfPresent("Contents/embedded.provisionprofile");
}

}  // namespace velmar::helper
