#include "platform/tools/clonesession/CloneHome.h"

#include <dirent.h>

#include <array>
#include <vector>

#include "platform/desktopentry/CloneIsolation.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/desktopentry/ProgramHomeEntries.h"
#include "platform/tools/clonesession/FolderView.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

// The home's XDG folders: the clone's own.
constexpr std::array<std::string_view, 3> dataFolderNames{".config", ".cache", ".local"};
// Of ".local", the clone's own; the rest of it is the user's.
constexpr std::array<std::string_view, 2> ownLocalNames{"share", "state"};

std::vector<std::string> namesIn(const fsys::path& folder) {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    return names;
}

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& names, const std::string& name) {
    for (auto one : names)
        if (one == name) return true;
    return false;
}

// A link to the clone's own folder in place of an entry an earlier start linked from the user.
void linkOwn(const fsys::path& link, const fsys::path& own) {
    std::error_code error;
    if (fsys::read_symlink(link, error) == own) return;
    if (fsys::is_symlink(link, error)) fsys::remove(link, error);
    linkIfMissing(link, own);
}

}  // namespace

CloneHome CloneHome::of(const CloneDataFolders& data, fsys::path userHome) {
    return CloneHome{data.userData / "Home", std::move(userHome), data};
}

Status CloneHome::prepare(const std::set<std::string>& ownEntries, bool returnCreated) const {
    if (auto made = makePrivateFolder(folder); !made) return made;
    if (returnCreated) returnCreatedEntries();
    linkOwn(folder / ".config", data.config);
    linkOwn(folder / ".cache", data.cache);
    const auto local = folder / ".local";
    if (auto made = makePrivateFolder(local); !made) return made;
    linkOwn(local / "share", data.data);
    linkOwn(local / "state", data.state);

    FolderView{folder, userHome}.refresh(
        [&](const std::string& name) { return isOneOf(dataFolderNames, name) || ownEntries.contains(name); });
    FolderView{local, userHome / ".local"}.refresh(
        [](const std::string& name) { return isOneOf(ownLocalNames, name); });
    return {};
}

void CloneHome::returnCreatedEntries() const { FolderView{folder, userHome}.returnVisibleEntries(); }

std::set<std::string> ownHomeEntries(const fsys::path& cloneBundle, const fsys::path& userHome,
                                     std::string_view searchPath) {
    const auto traits = desktop::bundleProgramTraits(cloneBundle, searchPath);
    std::vector<desktop::LeftoverName> names;
    std::optional<std::string> programFileName;
    if (auto application = desktop::readCarriedGeneratedApplication(cloneBundle)) {
        names = desktop::ownLeftoverNames(*application);
        if (application->programWord) programFileName = fsys::path(*application->programWord).filename().string();
    }
    std::set<std::string> own;
    for (const auto& entry : desktop::programHomeEntries(names, traits.homeFiles, programFileName, namesIn(userHome)))
        own.insert(entry.name);
    // Java's folder (its preferences): every clone's Java takes the clone's home
    // (JAVA_TOOL_OPTIONS), so what Java keeps there is the clone's, whatever its program.
    own.insert(".java");
    return own;
}

}  // namespace velmar::tools
