/*
 * Checks that a clone's launcher setup on disk agrees with its manifest, and decides what may
 * remain in a clone folder that has no manifest. In a protected clone Info.plist must name the
 * launcher, launcher and payload must both be executable files, and newer versions also need a
 * complete resource bundle. Folders are opened one level at a time from the descriptor above. A
 * failed check gives unsupportedStructure, while errors from opening or reading are passed on.
 */
#include "helper/cloneengine/LaunchProtection.h"

#include <sys/stat.h>

#include <algorithm>

#include "helper/cloneengine/BundleProbes.h"
#include "helper/cloneengine/CloneFolderLeftovers.h"
#include "helper/shared/SecureFileOperations.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
namespace sfo = SecureFileOperations;

namespace {

constexpr std::uint64_t largestLauncherFile = 65'536;
constexpr char gatekeeperResourcesIdentifier[] = "com.ostry.velma.gatekeeper-resources";

auto structureFailure(std::string_view message, std::optional<std::string> detail = std::nullopt) {
    return unexpected(engineFailure(HelperErrorCode::unsupportedStructure, message, std::move(detail)));
}

bool isExecutableRegularFile(int directoryFd, const std::string& name) {
    auto status = fs::statAt(directoryFd, name);
    // One execute bit, for owner, group or others, is enough: mode 0755 passes and 0644 does not.
    return status && status->isRegular() && (status->mode & 0111) != 0;
}

}  // namespace

EngineResult<void> validateLaunchProtection(const protocol::HelperCloneManifest& manifest,
                                            const plist::Value& infoPlist, int contentsFd) {
    const auto& version = manifest.launchGatekeeperVersion;
    const auto& payload = manifest.payloadExecutableName;
    // Neither field set means a clone without launch protection, which is valid. Just one of them
    // is a contradiction and is refused next.
    if (!version && !payload) return {};
    if (!version || !payload) return structureFailure("分身启动保护 manifest 不完整。");
    if (*version < 1 || *version > 9) return structureFailure("分身启动保护版本无效。");
    // Version 1 has its own launcher name; versions 2 to 9 share the other.
    const std::string launcher = *version == 1 ? legacyGatekeeperExecutableName : gatekeeperExecutableName;

    const auto* info = infoPlist.as<plist::Dictionary>();
    // The payload name comes from the manifest and is looked up inside MacOS below, so it must be
    // a single path component. It must also differ from the launcher, or one file would satisfy
    // both lookups.
    if (!isSafePathComponent(*payload) || *payload == launcher || !info || info->empty() ||
        infoPlist.string("CFBundleExecutable") != launcher)
        return structureFailure("分身启动保护配置无效。");

    auto macOS = VELMAR_TRY(sfo::openChildDirectory("MacOS", contentsFd));
    for (const auto& name : {launcher, *payload})
        if (!isExecutableRegularFile(macOS.get(), name)) return structureFailure("分身启动保护程序缺失或类型无效。", name);
    // Version 1 passes without the resource bundle; versions 2 to 9 must have it.
    if (*version != 1) return validateGatekeeperResourceBundle(contentsFd);
    return {};
}

EngineResult<void> validateGatekeeperResourceBundle(int contentsFd) {
    auto resources = VELMAR_TRY(sfo::openChildDirectory("Resources", contentsFd));
    auto bundle = VELMAR_TRY(sfo::openChildDirectory("VelmarGatekeeper.bundle", resources.get()));
    auto bundleContents = VELMAR_TRY(sfo::openChildDirectory("Contents", bundle.get()));

    auto infoBytes = VELMAR_TRY(sfo::readManagementFile("Info.plist", bundleContents.get(), largestLauncherFile));
    auto info = plist::parse(infoBytes);
    if (!info) return unexpected(unexpectedFailure(info.error()));
    const auto* dictionary = info->as<plist::Dictionary>();
    if (!dictionary || dictionary->empty() || info->string("CFBundleIdentifier") != gatekeeperResourcesIdentifier)
        return structureFailure("分身启动保护资源身份无效。");

    auto bundleResources = VELMAR_TRY(sfo::openChildDirectory("Resources", bundleContents.get()));
    // Both languages must be there with a strings file that is not empty. The text in it is not
    // parsed.
    for (std::string language : {"en", "zh-Hans"}) {
        auto folder = VELMAR_TRY(sfo::openChildDirectory(language + ".lproj", bundleResources.get()));
        auto strings = VELMAR_TRY(sfo::readManagementFile("Localizable.strings", folder.get(), largestLauncherFile));
        if (strings.empty()) return structureFailure("分身启动保护本地化资源为空。", language);
    }
    return {};
}

// Accepts an empty folder, one where a removal has begun, or one whose sole entry is a regular
// .DS_Store. Anything else is an error, which keeps verifiedCloneManifest from reporting the
// folder as having no clone.
EngineResult<void> verifyDeletionResidue(int cloneFolderFd, const protocol::CloneIdentity& identity) {
    auto names = VELMAR_TRY(sfo::directoryEntryNames(cloneFolderFd));
    if (names.empty()) return {};
    // A removal began here after the clone was proved: whatever it left is the clone's.
    if (isCloneRemovalBegun(cloneFolderFd)) return {};
    const std::string folder = identity.folderName();
    // The comparison needs exactly this one entry, so a .DS_Store beside another file goes on to
    // the refusal below.
    if (names == std::vector<std::string>{".DS_Store"}) {
        auto status = fs::statAt(cloneFolderFd, ".DS_Store");
        if (status && status->isRegular()) return {};
        return structureFailure("分身删除残留不是安全的 Finder 元数据。", folder);
    }
    // Sorting makes the message independent of the order the directory gives: entries "b" and "a"
    // are listed as "a, b" after the folder name.
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const auto& name : names) listed += (listed.empty() ? "" : ", ") + name;
    return structureFailure("分身删除残留包含未知内容，拒绝清理。", folder + ": " + listed);
}

}  // namespace velmar::helper
