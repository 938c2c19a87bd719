// What a program leaves in the home's XDG folders, the Linux places of the Library's: each
// name is matched exactly as one entry of a folder, never as a prefix, so "app" does not take
// "app-old" or "app2".
#include <algorithm>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/appuninstall/LinkFreeReads.h"
#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/ExecLine.h"
#include "platform/fs/FolderWalk.h"

namespace velmar::helper {

namespace fsys = std::filesystem;
using Kind = protocol::ApplicationUninstallItemKind;
using Risk = protocol::ApplicationUninstallItemRisk;

namespace {

constexpr std::uint64_t largestUserEntry = 256 * 1024;

// Each folder with the kind of the Library folder it stands for.
struct HomeFolder {
    const char* relative;
    Kind kind;
    bool standsForSupport;
};
constexpr HomeFolder homeFolders[] = {
    {".config", Kind::preference, true},
    {".local/share", Kind::applicationSupport, true},
    {".cache", Kind::cache, false},
    {".local/state", Kind::savedApplicationState, false},
};

// Folders the desktop's programs share: never proposed whole, whatever a program is named.
constexpr std::string_view sharedNames[] = {"applications", "autostart", "icons", "mime", "fonts", "themes", "sounds",
                                            "menus", "systemd", "dbus-1", "keyrings", "Trash", "desktop-directories",
                                            "flatpak", "user-dirs.dirs", "mimeapps.list", "recently-used.xbel"};

// Whether an entry's Exec starts one of the programs: by its path when the word holds a "/",
// else by its file name.
bool startsProgram(const desktop::DesktopEntryFile& entry, const GeneratedApplication& application) {
    auto words = desktop::splitExecLine(entry.value("Exec"));
    if (!words) return false;
    auto program = desktop::execProgram(*words);
    if (!program || program->empty()) return false;
    if (program->find('/') != std::string::npos)
        return std::ranges::find(application.programs, fsys::path(*program).lexically_normal()) !=
               application.programs.end();
    for (const auto& known : application.programs)
        if (known.filename() == *program) return true;
    // The program word of the system's entry, the second data name where there is one.
    return application.dataNames.size() > 1 && application.dataNames[1] == *program;
}

}  // namespace

std::vector<fsys::path> ApplicationUninstallEngine::homeDataFolders() const {
    std::vector<fsys::path> folders;
    for (const auto& folder : homeFolders) folders.push_back(homeDirectory_ / folder.relative);
    return folders;
}

std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::homeFolderCandidates(const std::string& name,
                                                                                           bool isSelected,
                                                                                           bool supportOnly) const {
    std::vector<ApplicationUninstallCandidate> candidates;
    if (!isPlainEntryName(name) || std::ranges::find(sharedNames, name) != std::end(sharedNames)) return candidates;
    for (const auto& folder : homeFolders)
        if (!supportOnly || folder.standsForSupport)
            candidates.push_back({folder.kind, homeDirectory_ / folder.relative / name, Risk::normal, isSelected});
    return candidates;
}

std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::desktopEntryCandidates(
    const GeneratedApplication& application) const {
    std::vector<ApplicationUninstallCandidate> candidates;
    const std::pair<fsys::path, Kind> folders[] = {
        {homeDirectory_ / ".config/autostart", Kind::preference},
        {homeDirectory_ / ".local/share/applications", Kind::applicationSupport},
    };
    for (const auto& [folder, kind] : folders) {
        auto folderFd = openFolderWithoutLinks(folder);
        if (!folderFd) continue;
        for (const auto& name : visibleEntryNames(folderFd->get())) {
            if (!name.ends_with(".desktop")) continue;
            bool matches = name == application.desktopFileId;
            if (!matches) {
                auto bytes = fs::readFileBeneath(folderFd->get(), name, largestUserEntry);
                if (!bytes) continue;
                auto entry = desktop::DesktopEntryFile::parse(
                    std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
                matches = entry && startsProgram(*entry, application);
            }
            if (matches) candidates.push_back({kind, folder / name, Risk::normal, true});
        }
    }
    return candidates;
}

}  // namespace velmar::helper
