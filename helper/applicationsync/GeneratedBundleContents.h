#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/applicationsync/IconLookup.h"
#include "helper/applicationsync/OwningPackages.h"
#include "helper/applicationsync/SystemDesktopEntries.h"
#include "platform/desktopentry/GeneratedBundleInfo.h"

namespace velmar::helper {

// One file of a generated bundle, relative to the bundle.
struct GeneratedFile {
    std::string relative;  // "Contents/Info.plist"
    std::string bytes;
    mode_t mode = 0644;
};

// What the sync writes for one desktop entry. Folders are those the files' paths name.
struct GeneratedBundleContents {
    std::string name;              // the entry's Name: the bundle is "<name>.app" where free
    std::string bundleIdentifier;
    desktop::GeneratedBundleInfo info;  // its content hash covers every file but that hash
    std::vector<GeneratedFile> files;   // sorted by path
};

// What goes into a bundle besides the entry itself.
struct GeneratedBundleInputs {
    std::string runnerProgram;  // the bytes of our program that runs the entry
    std::optional<desktop::OwningPackage> package;
    EntryProgramFacts programs;
    std::optional<FoundIcon> icon;
};

// The bundle of an entry: Info.plist (identifier, names, version, executable, icon, and the
// key marking it generated), the localized names in each language folder's InfoPlist.strings,
// the icon, the entry's copy and the runner as the executable.
GeneratedBundleContents makeGeneratedBundleContents(const SystemDesktopEntry& entry, const GeneratedBundleInputs& inputs);

// The language folder ("zh-Hans", "pt-BR") of a desktop locale ("zh_CN", "pt_BR"); none for
// a locale it cannot name (an unknown modifier, a malformed name).
std::optional<std::string> localizationFolderOf(std::string_view desktopLocale);

// A name made fit for a bundle folder: no "/", no NUL, no leading ".", at most 200 bytes of
// UTF-8 cut at a character; "Application" when nothing is left.
std::string bundleFolderStem(std::string_view name);

// The version a bundle carries when no package tells one.
inline constexpr char unknownVersion[] = "0";

}  // namespace velmar::helper
