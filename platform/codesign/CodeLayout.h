#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/PropertyList.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// Folder extensions of code that carries a signature of its own, lower-cased: "app",
// "appex", "framework", "plugin", "xpc"; "bundle" counts only with an executable.
bool isCodeBundleExtension(std::string_view lowerCaseExtension);

// Not empty, not "." or "..", no "/" and no NUL.
bool isSafeFileName(std::string_view name);

// Where the parts of a bundle lie. A bundle with a "Contents" folder keeps its Info.plist,
// executables and signature there ("Contents/Info.plist", "Contents/MacOS",
// "Contents/_CodeSignature"); a bundle without one keeps them at its top.
struct BundleLayout {
    bool hasContentsFolder = false;
    std::string infoPlist;                      // relative to the bundle
    std::string executableFolder;               // relative; empty for the top
    std::string signatureFolder;                // relative
    std::optional<plist::Value> info;           // when the Info.plist exists
    std::optional<std::string> executableName;  // "CFBundleExecutable"

    // Relative path of the main executable; empty when the bundle declares none.
    std::string mainExecutable() const;
    std::optional<std::string> bundleIdentifier() const;
};

// Reads the layout of an open bundle folder. Fails when the Info.plist is not a property-list
// dictionary or declares an executable name that is not a single safe file name.
Expected<BundleLayout> readBundleLayout(int bundleFd);
Expected<BundleLayout> readBundleLayout(const std::filesystem::path& bundle);

// Whether a folder is a bundle with an executable: its "Contents/Info.plist" or "Info.plist"
// (a regular file) names a safe "CFBundleExecutable" that exists as a regular file in
// "Contents/MacOS" or at the top. Never fails: anything unreadable counts as no.
bool hasBundleExecutable(int folderFd);

// "ELF", "Mach-O" or "generic", by the first four bytes of an open file (read with pread).
std::string executableFormat(int fd);

}  // namespace velmar::codesign
