#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/StringsFile.h"

namespace velmar::gatekeeper {

inline constexpr char resourceBundleName[] = "VelmarGatekeeper.bundle";

// The launcher's resource bundle: a folder holding "Contents/Info.plist" and one
// "Contents/Resources/<language>.lproj/Localizable.strings" per language.
struct GatekeeperResourceBundle {
    std::filesystem::path path;
};

// One language folder of the resource bundle and its string table; `table` is empty when
// the folder has no readable "Localizable.strings".
struct LanguageTable {
    std::filesystem::path folder;
    std::optional<plist::StringsTable> table;
};

// The resources folder of the program at `executablePath`: "Contents/Resources" of the
// enclosing ".app" when the program lies in "Contents/MacOS", else the program's own folder.
std::filesystem::path resourcesFolderOf(const std::filesystem::path& executablePath);

// The resource bundle in the resources folder of the program at `executablePath`, when that
// is a folder.
std::optional<GatekeeperResourceBundle> loadGatekeeperResourceBundle(const std::filesystem::path& executablePath);
// The same for the running program.
std::optional<GatekeeperResourceBundle> loadGatekeeperResourceBundle();

// The language folder name for the preferred languages: the first that is Simplified
// Chinese ("zh-Hans…" or "zh-CN", any letter case) or English ("en", "en-…") decides;
// "en" when none is.
std::string localizationFolderName(const std::vector<std::string>& preferredLanguages);

// The chosen language's folder in the bundle, with its table; none when that folder is
// missing (there is no second try with another language).
std::optional<LanguageTable> selectLocalizationLanguage(const std::vector<std::string>& preferredLanguages,
                                                        const GatekeeperResourceBundle& bundle);

}  // namespace velmar::gatekeeper
