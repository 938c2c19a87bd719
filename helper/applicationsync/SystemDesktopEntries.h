#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/ProgramSearch.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// The system's data folders whose desktop entries become application bundles: those of
// XDG_DATA_DIRS (by default /usr/local/share and /usr/share), then the system-wide Flatpak and
// snap export folders. Paths as the system names them; a `SystemPaths` places them on disk.
struct DesktopDataFolders {
    std::vector<std::filesystem::path> folders;

    // From an XDG_DATA_DIRS value (absolute entries only; the default when none is left).
    static DesktopDataFolders fromDataDirectories(const char* xdgDataDirs);
    static DesktopDataFolders fromEnvironment();

    // "<folder>/applications" of each.
    std::vector<std::filesystem::path> applicationFolders() const;
};

inline constexpr char flatpakExportFolder[] = "/var/lib/flatpak/exports/share";
inline constexpr char snapExportFolder[] = "/var/lib/snapd/desktop";

// One application entry of the system that qualifies for a bundle.
struct SystemDesktopEntry {
    std::string id;                      // desktop file id: "chromium.desktop", "kde4-kate.desktop"
    std::filesystem::path listedPath;    // as the system names it: "/usr/share/applications/chromium.desktop"
    std::filesystem::path filePath;      // the file read, on disk, links resolved
    std::filesystem::path dataFolder;    // the data folder it was found in, as the system names it
    std::string text;                    // the file's bytes
    desktop::DesktopEntryFile entry;
    std::filesystem::path program;       // what its TryExec, else its Exec, names, found
};

// Why an entry was left out, for the daemon's log.
using SkippedEntryReport = std::function<void(const std::filesystem::path& file, std::string_view why)>;

// The application entries of the folders, by desktop file id: an id found in an earlier
// folder hides the same id in later ones, whatever that first file says. An entry qualifies
// when it is a regular file owned by root and writable by no one else, readable by every user,
// reached through folders of the same kind (a link, as Flatpak's exports are, only to such a
// file), and is of type Application, neither Hidden nor NoDisplay, with an Exec line of known
// field codes, its TryExec (else its Exec) program present and executable, and a terminal
// emulator installed when it runs in a terminal. Sorted by id.
std::vector<SystemDesktopEntry> readSystemDesktopEntries(
    const SystemPaths& paths, const DesktopDataFolders& folders, const SkippedEntryReport& skipped = {},
    const std::vector<std::filesystem::path>& programFolders = desktop::standardProgramFolders());

// A root-owned regular file, unwritable by group and others, opened from "/" through
// root-owned folders only: what the sync reads outside the entries themselves (icons, the
// package database). The path is one on disk; none when it is not such a file.
std::optional<std::string> readRootOwnedFile(const std::filesystem::path& path, std::uint64_t maximumSize);
// The same, with the status of the file read (taken from the open file).
struct RootOwnedFile {
    std::string text;
    fs::FileStatus status;
};
std::optional<RootOwnedFile> readRootOwnedFileAndStatus(const std::filesystem::path& path, std::uint64_t maximumSize);

// Whether every user could read the file on disk: every folder on its path (links followed)
// searchable by its group and others, the file readable by them, and none of them carrying an
// access list (which could deny a user what the mode shows).
bool everyoneCanRead(const std::filesystem::path& path);

// A folder on disk opened the same way, links on its path resolved first; it too must be
// root's alone.
Expected<fs::UniqueFd> openRootOwnedFolder(const std::filesystem::path& path);

}  // namespace velmar::helper
