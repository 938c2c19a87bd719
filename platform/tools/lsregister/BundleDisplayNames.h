#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PropertyList.h"

namespace velmar::tools {

// The names a bundle is shown under, as the desktop's menus should show them: the
// "CFBundleDisplayName" (else "CFBundleName") of each localization folder's
// InfoPlist.strings, keyed by the desktop's locale name, and one name for every other locale:
// the development region's, else that of English or Base, else, for a bundle whose Info.plist
// says its name is localized ("LSHasLocalizedDisplayName", a clone), one of its localizations
// (of the development region's language first), else its Info.plist's.
struct BundleDisplayNames {
    std::string name;
    std::map<std::string, std::string> localized;  // "zh_CN" -> name
};

// Reads the names of the bundle whose Info.plist is `info`; `fallback` names it when neither
// its strings files nor its Info.plist do.
BundleDisplayNames readBundleDisplayNames(const std::filesystem::path& bundle, const plist::Value* info,
                                          const std::string& fallback);

// The desktop's locale name ("zh_CN", "pt_BR", "de") of a localization folder's name
// without ".lproj" ("zh-Hans", "pt-BR", "German"); none for "Base" and names it cannot read.
std::optional<std::string> desktopLocaleOf(std::string_view localization);

}  // namespace velmar::tools
