#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/shared/EngineResult.h"
#include "platform/fs/FileOps.h"

// Read-only tests of source applications, staged copies and clones.
namespace velmar::helper {

// Not empty, not "." or "..", without "/" or NUL; nothing else is checked.
bool isSafePathComponent(std::string_view text);

// "CFBundleShortVersionString" of the application's Contents/Info.plist, trimmed; none when
// it is missing, not text or blank.
EngineResult<std::optional<std::string>> readShortVersion(const std::filesystem::path& application);

// Device and inode of a real folder (a link to one is refused).
EngineResult<fs::FileIdentity> sourceDirectoryIdentity(const std::filesystem::path& folder);

// Whether a file starts with an object-file magic number: the 32- and 64-bit object and
// universal headers of the original platform in both byte orders, or ELF.
EngineResult<bool> isMachOFile(const std::filesystem::path& file);
// The same for the entry `name` of an open folder, opened without following a link; `shown`
// names it in errors.
EngineResult<bool> isMachOFileAt(int folderFd, std::string_view name, const std::filesystem::path& shown);

// One entry of a bundle met by `visitBundle`.
struct BundleItem {
    std::filesystem::path path;  // the bundle's path joined with `relative`
    std::string relative;        // "" for the bundle itself
    const fs::FileStatus& status;
    int bundleFd;  // the bundle folder, open
    int parentFd;  // the folder holding the entry
};

// Visits a bundle and everything in it by descriptor, never following a link and never
// entering another volume; a bundle given as "/proc/self/fd/N/rest" is found beneath N
// without links. `visit` may stop the walk with a failure. False when the bundle cannot be
// opened or listed at all.
EngineResult<bool> visitBundle(const std::filesystem::path& bundle,
                               const std::function<EngineResult<void>(const BundleItem&)>& visit);
// The same walk on every core: `visit` is called from several threads at once, and only the
// entries of one folder come in order. The first failure on any thread ends the walk.
EngineResult<bool> visitBundleInParallel(const std::filesystem::path& bundle,
                                         const std::function<EngineResult<void>(const BundleItem&)>& visit);

// Whether the link at `relative` below the open bundle leads to something inside it, every
// link on the way resolved within the bundle (an absolute target counts as outside).
bool linkStaysInside(int bundleFd, const std::string& relative);

// Whether a folder declares an executable that is present (Contents/Info.plist with
// Contents/MacOS/<name>, or a flat Info.plist with <name> beside it). Never fails.
bool looksLikeApplicationBundle(const std::filesystem::path& folder);

}  // namespace velmar::helper
