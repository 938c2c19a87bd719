#include <unistd.h>

#include <array>
#include <set>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/cloneengine/FileUtilities.h"
#include "platform/fs/FileOps.h"
#include "platform/plist/PropertyList.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;

namespace {

constexpr std::array<std::string_view, 8> embeddedBundleFolders{
    "Contents/PlugIns",  "Contents/XPCServices",          "Contents/Library/LoginItems", "Contents/Services",
    "Contents/Frameworks", "Contents/Library/LaunchServices", "Contents/Helpers",           "Contents/Library/Helpers"};

bool isBundleExtension(const fsys::path& path) {
    const auto extension = lowerCasedExtension(path);
    return extension == "app" || extension == "appex" || extension == "xpc";
}

bool isKind(const fsys::path& path, bool (fs::FileStatus::*test)() const) {
    auto status = fs::statPath(path);
    return status && ((*status).*test)();
}

protocol::HelperFailure identityReadFailure(const fsys::path& bundle, std::string_view reason) {
    return engineFailure(HelperErrorCode::sourceUnavailable, "无法读取应用身份。",
                         bundle.string() + "：" + std::string(reason));
}

std::optional<std::string> stringValue(const plist::Value& dictionary, std::string_view key) {
    return dictionary.string(key);
}

std::optional<std::string> readEmbeddedBundleIdentifier(const fsys::path& bundle) {
    auto info = plist::readFile(bundle / "Contents/Info.plist");
    if (!info) return std::nullopt;
    auto identifier = info->string("CFBundleIdentifier");
    if (!identifier || !isValidBundleIdentifier(*identifier)) return std::nullopt;
    return identifier;
}

}  // namespace

bool isValidBundleIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find("..") != std::string_view::npos)
        return false;
    for (unsigned char c : identifier) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

EngineResult<ApplicationMetadataSource> ApplicationUninstallEngine::applicationMetadataSource(
    const fsys::path& bundle) const {
    const auto plainInfo = bundle / "Contents/Info.plist";
    if (isKind(plainInfo, &fs::FileStatus::isRegular)) return ApplicationMetadataSource{bundle, plainInfo, std::nullopt, false};

    // A wrapped application: "Wrapper" holds the real bundle, "WrappedBundle" is a relative link
    // to it, both under the user's control, so the whole layout is checked strictly.
    const auto wrapper = bundle / "Wrapper";
    const auto link = bundle / "WrappedBundle";
    if (!isKind(wrapper, &fs::FileStatus::isDirectory) || !isKind(link, &fs::FileStatus::isSymbolicLink))
        return unexpected(identityReadFailure(bundle, "WrappedBundle 结构无效。"));
    std::error_code error;
    const auto destination = fsys::read_symlink(link, error);
    if (error || destination.empty() || destination.is_absolute() ||
        destination.string().find('\0') != std::string::npos)
        return unexpected(identityReadFailure(bundle, "WrappedBundle 链接无效。"));
    const auto inner = standardizedPath(bundle / destination);
    if (!isPathInsideOrEqual(inner, wrapper) || lowerCasedExtension(inner) != "app")
        return unexpected(identityReadFailure(bundle, "WrappedBundle 目标越界。"));
    if (hasLinkBelowRoot(wrapper, inner) || !isKind(inner, &fs::FileStatus::isDirectory))
        return unexpected(identityReadFailure(bundle, "WrappedBundle 目标目录无效。"));
    if (resolvedStandardPath(link) != resolvedStandardPath(inner))
        return unexpected(identityReadFailure(bundle, "WrappedBundle 目标不一致。"));
    const auto innerInfo = inner / "Info.plist";
    if (!isKind(innerInfo, &fs::FileStatus::isRegular))
        return unexpected(identityReadFailure(bundle, "WrappedBundle 身份文件无效。"));
    return ApplicationMetadataSource{inner, innerInfo, bundle.stem().string(), true};
}

EngineResult<ApplicationMetadata> ApplicationUninstallEngine::readApplicationMetadata(const fsys::path& url) const {
    auto source = applicationMetadataSource(url);
    if (!source) return unexpected(std::move(source).error());
    const auto unreadable = [&] {
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "无法读取应用身份。", url.string()));
    };
    auto info = plist::readFile(source->infoURL);
    if (!info || !info->isDictionary()) return unreadable();
    if (stringValue(*info, "CFBundlePackageType") != std::optional<std::string>("APPL")) return unreadable();
    auto identifier = stringValue(*info, "CFBundleIdentifier");
    if (!identifier || !isValidBundleIdentifier(*identifier)) return unreadable();
    if (source->requiresSignedIdentifier && configuration_.signedCodeIdentifier(source->bundleURL) != *identifier)
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "无法验证应用身份。", url.string()));

    ApplicationMetadata metadata;
    metadata.bundleIdentifier = *identifier;
    const auto fileStem = url.stem().string();
    auto displayName = source->displayNameOverride;
    if (!displayName) displayName = stringValue(*info, "CFBundleDisplayName");
    if (!displayName) displayName = stringValue(*info, "CFBundleName");
    metadata.displayName = displayName.value_or(fileStem);
    metadata.version = stringValue(*info, "CFBundleShortVersionString")
                           .value_or(stringValue(*info, "CFBundleVersion").value_or("\u2014"));
    std::vector<std::optional<std::string>> names{stringValue(*info, "CFBundleDisplayName"),
                                                  stringValue(*info, "CFBundleName"),
                                                  stringValue(*info, "CFBundleExecutable"), fileStem};
    for (const auto& name : names) {
        if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
            name->find('\0') != std::string::npos)
            continue;
        if (std::find(metadata.declaredDataNames.begin(), metadata.declaredDataNames.end(), *name) ==
            metadata.declaredDataNames.end())
            metadata.declaredDataNames.push_back(*name);
    }
    metadata.embeddedBundleIdentifiers = embeddedBundleIdentifiers(*source, metadata.bundleIdentifier);
    return metadata;
}

std::vector<std::string> ApplicationUninstallEngine::embeddedBundleIdentifiers(const ApplicationMetadataSource& source,
                                                                               const std::string& bundleIdentifier) const {
    std::set<std::string> found;
    const auto& bundle = source.bundleURL;
    for (auto relative : embeddedBundleFolders) {
        const auto folder = bundle / relative;
        if (!isKind(folder, &fs::FileStatus::isDirectory) || hasLinkBelowRoot(bundle, folder)) continue;
        std::error_code error;
        fsys::recursive_directory_iterator walk(folder, fsys::directory_options::skip_permission_denied, error);
        if (error) continue;
        for (auto end = fsys::recursive_directory_iterator(); walk != end; walk.increment(error)) {
            if (error) break;
            const auto& item = walk->path();
            if (item.filename().string().starts_with('.')) {
                if (walk->is_directory(error)) walk.disable_recursion_pending();
                continue;
            }
            if (walk.depth() + 1 >= 4) {
                walk.disable_recursion_pending();
                continue;
            }
            auto status = fs::statPath(item);
            if (!status || status->isSymbolicLink() || !status->isDirectory()) continue;
            if (!isBundleExtension(item)) continue;
            walk.disable_recursion_pending();
            const auto resolved = resolvedStandardPath(item);
            if (!isPathInsideOrEqual(resolved, bundle) || hasLinkBelowRoot(bundle, resolved)) continue;
            auto identifier = readEmbeddedBundleIdentifier(resolved);
            if (!identifier || configuration_.signedCodeIdentifier(resolved) != *identifier ||
                *identifier == bundleIdentifier)
                continue;
            found.insert(*identifier);
        }
    }
    return {found.begin(), found.end()};
}

}  // namespace velmar::helper
