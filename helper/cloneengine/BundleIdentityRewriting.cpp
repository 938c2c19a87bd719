#include "helper/cloneengine/BundleIdentityRewriting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneIcons.h"
#include "helper/cloneengine/ClonePresentation.h"
#include "helper/cloneengine/FileUtilities.h"
#include "helper/cloneengine/LocalizedDisplayNames.h"
#include "helper/protocol/TextNormalization.h"
#include "platform/fs/FileOps.h"
#include "platform/plist/PropertyList.h"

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

EngineResult<void> removeAliasesIn(const std::filesystem::path& bundle, const std::set<std::string>& protectedNames) {
    const auto macOS = bundle / "Contents" / "MacOS";
    std::error_code error;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator entries(macOS, error), end; !error && entries != end;
         entries.increment(error))
        names.push_back(entries->path().filename().string());
    if (error) return shortcutAccessFailure("Contents/MacOS");

    for (const auto& name : names) {
        const std::string relative = "Contents/MacOS/" + name;
        const auto entry = macOS / name;
        auto status = fs::statPath(entry);
        if (!status) return shortcutAccessFailure(relative);
        if (!status->isRegular()) continue;
        auto alias = isFinderAlias(entry);
        if (!alias) return shortcutAccessFailure(relative);
        if (!*alias) continue;
        auto refuse = [&] {
            return shortcutFailure("主程序或代码文件被标记为快捷方式，请使用官方原版应用重试。", relative);
        };
        if (protectedNames.contains(name)) return refuse();
        auto code = isMachOFile(entry);
        if (!code) return shortcutAccessFailure(relative);
        if (*code) return refuse();
        if (!std::filesystem::remove(entry, error) || error) return shortcutAccessFailure(relative);
    }
    return {};
}

}  // namespace

Expected<bool> isFinderAlias(const std::filesystem::path& file) {
    auto info = fs::getAttribute(file, "com.apple.FinderInfo");
    if (!info) {
        if (info.error().systemCode == ENODATA || info.error().systemCode == ENOTSUP) return false;
        return unexpected(info.error());
    }
    if (info->size() < 10) return false;
    const std::uint16_t flags = static_cast<std::uint16_t>(((*info)[8] << 8) | (*info)[9]);
    return (flags & finderAliasFlag) != 0;
}

EngineResult<void> removeCopiedShortcuts(const std::filesystem::path& bundle, std::string_view sourceBundleIdentifier,
                                         const std::optional<std::string>& extraProtectedName) {
    if (!shortcutCleanupIdentifiers.contains(protocol::asciiLowercased(sourceBundleIdentifier))) return {};

    for (const char* folder : {"Contents", "Contents/MacOS"}) {
        auto status = fs::statPath(bundle / folder);
        if (!status) return shortcutAccessFailure(folder);
        if (!status->isDirectory())
            return shortcutFailure("应用包目录结构异常，无法安全处理快捷方式。", folder);
    }

    auto info = readPropertyListFile(bundle / "Contents" / "Info.plist");
    if (!info) return shortcutAccessFailure("Contents/Info.plist");
    auto executable = info->string("CFBundleExecutable");
    if (!info->isDictionary() || !executable || !isSafePathComponent(*executable))
        return shortcutFailure("应用主程序信息异常，无法安全处理快捷方式。", "Contents/Info.plist");

    std::set<std::string> protectedNames{*executable};
    if (extraProtectedName) protectedNames.insert(*extraProtectedName);
    return removeAliasesIn(bundle, protectedNames);
}

EngineResult<void> stripIdentityAttributes(const std::filesystem::path& bundle) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(bundle, error);
    if (error)
        return unexpected(
            engineFailure(HelperErrorCode::unsupportedStructure, "无法枚举副本以清理身份扩展属性。", bundle.string()));

    auto strip = [](const std::filesystem::path& target) -> EngineResult<void> {
        // One listing instead of a removal per name: most files carry none of them.
        auto present = fs::listAttributes(target);
        if (present && std::none_of(std::begin(identityAttributes), std::end(identityAttributes), [&](const char* name) {
                return std::find(present->begin(), present->end(), name) != present->end();
            }))
            return {};
        for (const char* name : identityAttributes) {
            if (removeExtendedAttribute(target, name) == 0) continue;
            // Absent, or a file system without attributes: nothing to remove either way.
            if (errno == ENODATA || errno == ENOTSUP) continue;
            return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法清理副本身份扩展属性。",
                                            target.string() + ": " + name + ": " + std::strerror(errno)));
        }
        return {};
    };

    if (auto stripped = strip(bundle); !stripped) return stripped;
    for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (error) break;
        auto status = walk->symlink_status(error);
        if (error) break;
        if (std::filesystem::is_symlink(status)) continue;
        if (auto stripped = strip(walk->path()); !stripped) return stripped;
    }
    if (error) return unexpected(unexpectedFailure(Error{bundle.string() + ": " + error.message(), error.value()}));
    return {};
}

EngineResult<void> rewriteInfoPlist(const CloneEngine& engine, const std::filesystem::path& bundle,
                                    const protocol::CloneIdentity& identity, const std::string& displayName,
                                    const std::optional<Bytes>& iconPNGData, const std::string& iconFileName) {
    const auto contents = bundle / "Contents";
    const auto infoFile = contents / "Info.plist";
    auto info = readPropertyListFile(infoFile);
    if (!info) return unexpected(unexpectedFailure(info.error()));
    auto* dictionary = info->as<plist::Dictionary>();
    if (!dictionary) return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, "无法读取应用 Info.plist。"));

    auto privileged = engine.privilegedExecutableLabels(bundle);
    if (!privileged) return unexpected(privileged.error());
    for (const auto& label : *privileged) {
        if (auto removed = removeItemIfPresent(contents / "Library" / "LaunchServices" / label); !removed)
            return unexpected(unexpectedFailure(removed.error()));
    }
    if (!privileged->empty()) dictionary->erase("SMPrivilegedExecutables");

    (*dictionary)["CFBundleIdentifier"] = identity.bundleIdentifier();
    (*dictionary)["CFBundleDisplayName"] = neutralDisplayName;
    (*dictionary)["LSHasLocalizedDisplayName"] = true;

    if (iconPNGData) {
        auto image = decodeCloneIcon(*iconPNGData);
        if (!image) return unexpected(std::move(image).error());
        const auto resources = contents / "Resources";
        std::error_code error;
        std::filesystem::create_directories(resources, error);
        if (error) return unexpected(unexpectedFailure(Error{resources.string() + ": " + error.message(), error.value()}));
        if (auto removed = removeCloneIconFiles(resources); !removed) return removed;
        if (auto rendered = renderCloneIcon(*image, resources / iconFileName); !rendered) return rendered;
        for (const char* key : {"CFBundleIconName", "CFBundleIcons", "CFBundleIconFiles"}) dictionary->erase(key);
        (*dictionary)["CFBundleIconFile"] = iconFileName;
    }

    if (auto written = plist::writeXmlFileAtomically(infoFile, *info, 0644); !written)
        return unexpected(unexpectedFailure(written.error()));

    const plist::Value* region = info->find("CFBundleDevelopmentRegion");
    std::optional<std::string> developmentRegion;
    if (region && region->as<std::string>()) developmentRegion = *region->as<std::string>();
    if (auto localized = writeLocalizedDisplayName(bundle, displayName, developmentRegion); !localized)
        return localized;

    if (auto removed = removeItemIfPresent(contents / "embedded.provisionprofile"); !removed)
        return unexpected(unexpectedFailure(removed.error()));
    return {};
}

}  // namespace velmar::helper
