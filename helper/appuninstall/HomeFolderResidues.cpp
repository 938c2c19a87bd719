// What a program leaves in the home's XDG folders, the Linux places of the Library's: each
// name is matched as one whole entry of a folder, never as a prefix, so "app" does not take
// "app-old" or "app2"; a program's names as it spells them, and in another case only offered.
#include <algorithm>
#include <set>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "helper/appuninstall/LinkFreeReads.h"
#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/EntryProgram.h"
#include "platform/desktopentry/ExecLine.h"
#include "platform/desktopentry/ProgramHomeEntries.h"
#include "platform/desktopentry/ProgramSearch.h"
#include "platform/desktopentry/ProgramTraits.h"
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

bool isSharedName(std::string_view name) { return std::ranges::find(sharedNames, name) != std::end(sharedNames); }

// The entries of a folder that go by `name`, as it spells them, and how.
std::vector<std::pair<std::string, desktop::NameMatch>> entriesNamed(const fsys::path& folder, std::string_view name) {
    std::vector<std::pair<std::string, desktop::NameMatch>> found;
    for (auto& entry : visibleEntryNames(folder))
        if (auto match = desktop::nameMatchOf(entry, name); match != desktop::NameMatch::none)
            found.emplace_back(std::move(entry), match);
    return found;
}

// The program a user's entry starts as its Exec names it, and where the system's folders have
// it: the user's own folders are never looked into.
struct StartedProgram {
    std::string word;
    std::optional<fsys::path> found;
};

std::optional<StartedProgram> startedProgram(const desktop::DesktopEntryFile& entry) {
    auto words = desktop::splitExecLine(entry.value("Exec"));
    if (!words) return std::nullopt;
    auto word = desktop::entryOwnProgramWord(*words);
    if (!word) return std::nullopt;
    const auto& systemFolders = desktop::standardProgramFolders();
    std::optional<fsys::path> found;
    if (word->find('/') == std::string::npos) {
        found = desktop::findProgram(*word, systemFolders);
    } else {
        found = fsys::path(*word).lexically_normal();
        if (std::ranges::find(systemFolders, found->parent_path()) == systemFolders.end())
            return StartedProgram{*word, found};
    }
    // Links resolved only in the system's folders ("/usr/bin/vim" to "/usr/bin/vim.basic").
    std::error_code error;
    if (found) found = fsys::canonical(*found, error);
    return StartedProgram{*word, error ? std::nullopt : found};
}

// Whether a generated application's entry runs that program: the same file, or the same bare
// name its own Exec gives.
bool runsProgram(const desktop::GeneratedApplicationRecord& application, const StartedProgram& program) {
    if (program.found && std::ranges::find(application.info.programs, *program.found) != application.info.programs.end())
        return true;
    return program.word.find('/') == std::string::npos && application.programWord &&
           fsys::path(*application.programWord).filename() == program.word;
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
    if (!isPlainEntryName(name) || isSharedName(name)) return candidates;
    for (const auto& folder : homeFolders)
        if (!supportOnly || folder.standsForSupport)
            candidates.push_back({folder.kind, homeDirectory_ / folder.relative / name, Risk::normal, isSelected});
    return candidates;
}

std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::programNameCandidates(
    const desktop::LeftoverName& name, bool isSelected, const std::vector<desktop::LeftoverName>& spellings) const {
    using NameMatch = protocol::ApplicationUninstallItemNameMatch;
    std::vector<ApplicationUninstallCandidate> candidates;
    if (!isPlainEntryName(name.name) || isSharedName(name.name)) return candidates;
    const auto family = name.familyFolder();
    const auto spelled = name.isProductName ? NameMatch::productName : NameMatch::programName;
    // As spelled, as the name is; in another case, offered only: it may be another program's.
    auto add = [&](Kind kind, fsys::path path, bool asSpelled) {
        candidates.push_back({kind, std::move(path), Risk::normal, isSelected && asSpelled, {},
                              asSpelled ? spelled : NameMatch::otherSpelling});
    };
    for (const auto& folder : homeFolders) {
        const auto place = homeDirectory_ / folder.relative;
        for (const auto& [entry, match] : entriesNamed(place, name.name))
            add(folder.kind, place / entry, match == desktop::NameMatch::asSpelled);
        // KDE's programs keep their settings in one file of their name ("kcalcrc").
        if (folder.kind == Kind::preference && !name.isProductName && isPlainEntryName(name.name + "rc"))
            for (const auto& [entry, match] : entriesNamed(place, name.name + "rc"))
                add(folder.kind, place / entry, match == desktop::NameMatch::asSpelled);
        if (!family || isSharedName(family->first)) continue;
        // The family's folder as the program spells it, or as another of its own names does
        // (GIMP's "GIMP" of "gimp-2.10": "~/.config/GIMP/2.10").
        auto spelledAsOwn = [&](const std::string& entry) {
            return std::ranges::any_of(spellings, [&](const desktop::LeftoverName& own) {
                return !own.isProductName && own.name == entry;
            });
        };
        for (const auto& [familyEntry, familyMatch] : entriesNamed(place, family->first))
            for (const auto& [entry, match] : entriesNamed(place / familyEntry, family->second))
                add(folder.kind, place / familyEntry / entry,
                    (familyMatch == desktop::NameMatch::asSpelled || spelledAsOwn(familyEntry)) &&
                        match == desktop::NameMatch::asSpelled);
    }
    return candidates;
}

std::vector<ApplicationUninstallCandidate> ApplicationUninstallEngine::programFolderCandidates(
    const GeneratedApplication& application, const std::set<std::string>& namedHomeFiles, bool keepsAccounts) const {
    std::vector<ApplicationUninstallCandidate> candidates;
    const auto risk = keepsAccounts ? Risk::accountData : Risk::normal;
    // The names it goes by in the XDG folders, as its identifier's; a browser's or a mail
    // program's are its profiles, the user's accounts, and never selected.
    for (const auto& name : application.dataNames) {
        auto found = programNameCandidates(name, name.isSelectedByDefault() && !keepsAccounts, application.dataNames);
        for (auto& candidate : found) {
            candidate.sharedWith = name.alsoClaimedBy;
            candidate.risk = risk;
        }
        candidates.insert(candidates.end(), found.begin(), found.end());
    }
    // A folder spelled exactly as one of its names is that name's, however another name's
    // letters differ from it only in case.
    using NameMatch = protocol::ApplicationUninstallItemNameMatch;
    std::erase_if(candidates, [&](const ApplicationUninstallCandidate& candidate) {
        return candidate.nameMatch == NameMatch::otherSpelling &&
               std::ranges::any_of(candidates, [&](const ApplicationUninstallCandidate& other) {
                   return other.nameMatch != NameMatch::otherSpelling && other.url == candidate.url;
               });
    });
    const auto& record = application.record;
    std::optional<std::string> programName;
    if (record.programWord) programName = fsys::path(*record.programWord).filename().string();
    else if (!record.info.programs.empty()) programName = record.info.programs.front().filename().string();
    // What it keeps in the home itself: a dot-folder of its name is its own; what its files
    // name (a ~/.vimrc is the user's writing), its product's and its maker's folders are offered.
    std::vector<std::string> listing;
    if (auto home = openFolderWithoutLinks(homeDirectory_))
        if (auto entries = fs::listFolder(home->get()))
            for (auto& entry : *entries) listing.push_back(std::move(entry.name));
    std::ranges::sort(listing);
    using Basis = desktop::ProgramHomeEntry::Basis;
    for (const auto& entry : desktop::programHomeEntries(application.dataNames, namedHomeFiles, programName, listing)) {
        const bool own = entry.basis == Basis::programName && entry.alsoClaimedBy.empty() && !entry.isOtherSpelling;
        const auto kind = entry.basis == Basis::namedByProgram ? Kind::preference : Kind::applicationSupport;
        const auto match = entry.isOtherSpelling                   ? NameMatch::otherSpelling
                           : entry.basis == Basis::productName     ? NameMatch::productName
                           : entry.basis == Basis::namedByProgram  ? NameMatch::namedByProgram
                                                                   : NameMatch::programName;
        candidates.push_back({kind, homeDirectory_ / entry.name, risk, own && !keepsAccounts, entry.alsoClaimedBy, match});
    }
    // Profiles kept under its maker's name in the XDG folders too (newer releases keep them
    // there rather than in the home itself), and their cache.
    if (programName)
        if (auto maker = desktop::knownProfileFolderName(*programName)) {
            candidates.push_back({Kind::applicationSupport, homeDirectory_ / ".config" / *maker, risk, false});
            candidates.push_back({Kind::cache, homeDirectory_ / ".cache" / *maker, risk, false});
        }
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
            if (name == application.record.info.desktopFileId) {
                candidates.push_back({kind, folder / name, Risk::normal, true});
                continue;
            }
            auto bytes = fs::readFileBeneath(folderFd->get(), name, largestUserEntry);
            if (!bytes) continue;
            auto entry = desktop::DesktopEntryFile::parse(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            auto program = entry ? startedProgram(*entry) : std::nullopt;
            if (!program || !runsProgram(application.record, *program)) continue;
            ApplicationUninstallCandidate candidate{kind, folder / name, Risk::normal, true};
            // Another entry of its package goes with it.
            for (const auto& other : application.applications.applications())
                if (other.bundle != application.record.bundle && !other.isSameEntryPackage(application.record) &&
                    runsProgram(other, *program))
                    candidate.sharedWith.push_back(other.displayName);
            candidate.isSelectedByDefault = candidate.sharedWith.empty();
            candidates.push_back(std::move(candidate));
        }
    }
    return candidates;
}

}  // namespace velmar::helper
