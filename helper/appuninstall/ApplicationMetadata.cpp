/*
 * Reads what an application bundle says about itself: its identifier, shown name, version, the
 * names its data may go by, and the identifiers of bundles embedded in it. readApplicationMetadata
 * first has applicationMetadataSource pick the Info.plist, either the plain one or that of a
 * wrapped inner bundle, and then hands the same source to embeddedBundleIdentifiers. What a
 * property list claims is checked for form, and for wrapped and embedded bundles it must also
 * equal the identifier signedCodeIdentifier gives.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/appuninstall/LinkFreeReads.h"
#include "helper/shared/FileUtilities.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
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
    auto status = entryStatusWithoutLinks(path);
    return status && ((*status).*test)();
}

// The target of a link in an open folder, as written.
std::optional<std::string> linkTextAt(int folderFd, const std::string& name) {
    // readlinkat adds no terminator and cuts long targets without an error. A result that fills
    // the buffer may therefore be cut and is refused, which makes 4095 bytes the longest target
    // accepted.
    std::string text(4096, '\0');
    const auto length = ::readlinkat(folderFd, name.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Whether two open entries are one.
bool sameEntry(int first, int second) {
    auto a = fs::statFd(first), b = fs::statFd(second);
    return a && b && fs::identityOf(*a) == fs::identityOf(*b);
}

protocol::HelperFailure identityReadFailure(const fsys::path& bundle, std::string_view reason) {
    return engineFailure(HelperErrorCode::sourceUnavailable, "无法读取应用身份。",
                         bundle.string() + "：" + std::string(reason));
}

std::optional<std::string> stringValue(const plist::Value& dictionary, std::string_view key) {
    return dictionary.string(key);
}

// Reads relative to the open parent folder, so the walk's position is used rather than a fresh
// path lookup. Whichever step fails, the answer is nullopt and the bundle is simply left out of
// the result.
std::optional<std::string> readEmbeddedBundleIdentifier(int parentFd, const std::string& bundleName) {
    const plist::ReadLimits limits;
    auto data = fs::readFileBeneath(parentFd, bundleName + "/Contents/Info.plist", limits.maximumBytes);
    if (!data) return std::nullopt;
    auto info = plist::parse(*data, limits);
    if (!info) return std::nullopt;
    auto identifier = info->string("CFBundleIdentifier");
    if (!identifier || !isValidBundleIdentifier(*identifier)) return std::nullopt;
    return identifier;
}

}  // namespace

// With no slash, no NUL and no "..", an accepted identifier can stand as a single path component.
// "com.example.app" passes; "a..b", "a/b" and an empty string do not.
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
    // A regular Contents/Info.plist settles the matter, and any Wrapper beside it is ignored. When
    // it is missing or is itself a link, the bundle has to pass as a wrapped one.
    if (isKind(plainInfo, &fs::FileStatus::isRegular)) return ApplicationMetadataSource{bundle, plainInfo, std::nullopt, false};

    // A wrapped application: "Wrapper" holds the real bundle, "WrappedBundle" is a relative link
    // to it, both under the user's control, so the whole layout is checked strictly.
    const auto wrapper = bundle / "Wrapper";
    const auto link = bundle / "WrappedBundle";
    if (!isKind(wrapper, &fs::FileStatus::isDirectory) || !isKind(link, &fs::FileStatus::isSymbolicLink))
        return unexpected(identityReadFailure(bundle, "WrappedBundle 结构无效。"));
    auto bundleFd = openFolderWithoutLinks(bundle);
    const auto linkText = bundleFd ? linkTextAt(bundleFd->get(), "WrappedBundle") : std::nullopt;
    const fsys::path destination = linkText.value_or(std::string());
    // An empty destination stands for a bundle that did not open as well as for an unreadable
    // link, so passing this test also means bundleFd can be dereferenced below. An absolute target
    // must be refused before the join, because bundle / "/tmp/X.app" is just "/tmp/X.app".
    if (destination.empty() || destination.is_absolute())
        return unexpected(identityReadFailure(bundle, "WrappedBundle 链接无效。"));
    const auto inner = standardizedPath(bundle / destination);
    // A link text of "Wrapper/Foo.app" passes; "Foo.app" does not, as it would lie beside Wrapper
    // instead of in it.
    if (!isPathInsideOrEqual(inner, wrapper) || lowerCasedExtension(inner) != "app")
        return unexpected(identityReadFailure(bundle, "WrappedBundle 目标越界。"));
    // The inner bundle is reached without any link; the link, followed only while it stays
    // inside the application, must lead to that very folder.
    auto innerFd = fs::openBeneath(bundleFd->get(), inner.lexically_relative(bundle).string(), O_RDONLY | O_DIRECTORY);
    if (!innerFd) return unexpected(identityReadFailure(bundle, "WrappedBundle 目标目录无效。"));
    auto linkedFd = fs::openBeneath(bundleFd->get(), "WrappedBundle", O_RDONLY | O_DIRECTORY, 0, fs::WalkFlags::linksBeneath);
    if (!linkedFd || !sameEntry(linkedFd->get(), innerFd->get()))
        return unexpected(identityReadFailure(bundle, "WrappedBundle 目标不一致。"));
    const auto innerInfo = inner / "Info.plist";
    if (!isKind(innerInfo, &fs::FileStatus::isRegular))
        return unexpected(identityReadFailure(bundle, "WrappedBundle 身份文件无效。"));
    // The outer bundle supplies the shown name: "Foo.app" wrapping "Runner.app" appears as "Foo".
    // The final true makes readApplicationMetadata demand a matching signed identifier.
    return ApplicationMetadataSource{inner, innerInfo, bundle.stem().string(), true};
}

EngineResult<ApplicationMetadata> ApplicationUninstallEngine::readApplicationMetadata(const fsys::path& url) const {
    auto source = applicationMetadataSource(url);
    if (!source) return unexpected(std::move(source).error());
    const auto unreadable = [&] {
        return unexpected(engineFailure(HelperErrorCode::sourceUnavailable, "无法读取应用身份。", url.string()));
    };
    auto info = readPropertyListWithoutLinks(source->infoURL);
    if (!info || !info->isDictionary()) return unreadable();
    // A missing key fails too, since an empty optional never equals "APPL".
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
    // Built from the property list's own values, not from metadata.displayName, so each distinct
    // name counts. With "Foo", "Foo", "foo-bin" and the stem "Foo", the loop keeps "Foo" and
    // "foo-bin", in that order.
    std::vector<std::optional<std::string>> names{stringValue(*info, "CFBundleDisplayName"),
                                                  stringValue(*info, "CFBundleName"),
                                                  stringValue(*info, "CFBundleExecutable"), fileStem};
    for (const auto& name : names) {
        // Keeps only names that can be one path component; a separator or a dot name would point
        // at some other folder.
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
    auto bundleFd = openFolderWithoutLinks(bundle);
    // Embedded identifiers are an extra: failing to open the bundle gives an empty list, and the
    // metadata is still returned.
    if (!bundleFd) return {};
    for (auto relative : embeddedBundleFolders) {
        auto folderFd = fs::openBeneath(bundleFd->get(), relative, O_RDONLY | O_DIRECTORY);
        if (!folderFd) continue;
        // Needed only to give signedCodeIdentifier a path; the walk itself runs on folderFd.
        const auto folder = bundle / relative;
        // Bundles up to three levels down; hidden entries, links and the contents of a bundle
        // found are left out.
        (void)fs::visitTree(folderFd->get(), fs::WalkFlags::none, [&](const fs::TreeEntry& item) -> Expected<fs::Visit> {
            // The empty relative path is the starting folder itself, which has to be entered for
            // the walk to begin.
            if (item.relative.empty()) return fs::Visit::enter;
            // Counts separators, so "A.xpc" has depth 0. "Foo.framework/XPCServices/A.xpc" has
            // depth 2 and is examined; "Foo.framework/Versions/A/B.xpc" has depth 3 and is
            // skipped.
            const auto depth = std::count(item.relative.begin(), item.relative.end(), '/');
            if (item.name.starts_with('.') || depth + 1 >= 4 || !item.status.isDirectory()) return fs::Visit::skip;
            if (!isBundleExtension(item.name)) return fs::Visit::enter;
            const auto embedded = folder / item.relative;
            auto identifier = readEmbeddedBundleIdentifier(item.parentFd, item.name);
            // The property list alone is not believed: the identifier counts only when the signed
            // one equals it. The application's own identifier is left out, and the set drops
            // duplicates found in several folders.
            if (identifier && *identifier != bundleIdentifier &&
                configuration_.signedCodeIdentifier(embedded) == *identifier)
                found.insert(*identifier);
            // Applies whether or not the identifier was accepted, so bundles nested in a rejected
            // bundle are not searched either.
            return fs::Visit::skip;
        });
    }
    return {found.begin(), found.end()};
}

}  // namespace velmar::helper
