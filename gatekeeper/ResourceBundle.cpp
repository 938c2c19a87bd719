/*
 * Finds the launcher's resource bundle next to the running program and picks the language folder
 * to read texts from. The program's path gives the resources folder, that gives the bundle, and
 * the bundle with the user's language list gives a LanguageTable. A missing folder ends the chain
 * with nullopt rather than an exception.
 */
#include "gatekeeper/ResourceBundle.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/process/ProcessInfo.h"

namespace velmar::gatekeeper {

namespace {

std::string lowerCased(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative char values, which
    // UTF-8 bytes can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::filesystem::path resourcesFolderOf(const std::filesystem::path& executablePath) {
    const std::filesystem::path folder = executablePath.parent_path();
    // Compares names only, without looking at the disk: "/A/X.app/Contents/MacOS/x" gives
    // "/A/X.app/Contents/Resources", while "/opt/x/x" gives "/opt/x".
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents")
        return folder.parent_path() / "Resources";
    return folder;
}

std::optional<GatekeeperResourceBundle> loadGatekeeperResourceBundle(const std::filesystem::path& executablePath) {
    std::filesystem::path bundle = resourcesFolderOf(executablePath) / resourceBundleName;
    if (!isFolder(bundle)) return std::nullopt;
    return GatekeeperResourceBundle{std::move(bundle)};
}

std::optional<GatekeeperResourceBundle> loadGatekeeperResourceBundle() {
    auto executable = process::executablePath(::getpid());
    if (!executable) return std::nullopt;
    return loadGatekeeperResourceBundle(*executable);
}

std::string localizationFolderName(const std::vector<std::string>& preferredLanguages) {
    // List order decides: "fr", "en-GB", "zh-CN" gives "en", since "fr" matches neither test and
    // "en-GB" comes before "zh-CN".
    for (const auto& language : preferredLanguages) {
        const std::string lower = lowerCased(language);
        if (lower.starts_with("zh-hans") || lower == "zh-cn") return "zh-Hans";
        if (lower == "en" || lower.starts_with("en-")) return "en";
    }
    return "en";
}

std::optional<LanguageTable> selectLocalizationLanguage(const std::vector<std::string>& preferredLanguages,
                                                        const GatekeeperResourceBundle& bundle) {
    std::filesystem::path folder =
        bundle.path / "Contents" / "Resources" / (localizationFolderName(preferredLanguages) + ".lproj");
    if (!isFolder(folder)) return std::nullopt;
    LanguageTable language{std::move(folder), std::nullopt};
    // Reads through language.folder because folder was moved from just above.
    if (auto table = plist::readStringsFile(language.folder / "Localizable.strings")) language.table = std::move(*table);
    return language;
}

}  // namespace velmar::gatekeeper
