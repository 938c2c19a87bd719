#include "platform/tools/clonesession/CloneOwnEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <sstream>

#include "platform/desktopentry/CloneIsolation.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/desktopentry/ProgramTraits.h"
#include "platform/fs/FileOps.h"
#include "platform/tools/clonesession/OwnEntryMounts.h"

namespace velmar::tools {

namespace fsys = std::filesystem;

namespace {

// Java takes its home from the password database, so a Java program's preferences would be
// the original's: every clone keeps its own.
constexpr char javaFolder[] = ".java";

std::optional<struct stat> entryAt(const fsys::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

bool isRealFolder(const fsys::path& path) {
    const auto status = entryAt(path);
    return status && S_ISDIR(status->st_mode);
}

// Where the home's entry is a link to a folder of the user's (a dotfile manager's) that does not
// hold the store, that folder; none where it is anything else.
std::optional<struct stat> linkedFolderOf(const fsys::path& entry, const fsys::path& store) {
    const auto status = entryAt(entry);
    struct stat target {};
    if (!status || !S_ISLNK(status->st_mode) || ::stat(entry.c_str(), &target) != 0 || !S_ISDIR(target.st_mode) ||
        target.st_uid != ::getuid())
        return std::nullopt;
    std::error_code error;
    const auto folder = fsys::canonical(entry, error);
    const auto kept = fsys::canonical(store, error);
    if (error || kept == folder || kept.string().starts_with(folder.string() + "/")) return std::nullopt;
    return target;
}

// What an entry that is no file is, as a message names it.
std::string kindOfEntry(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISDIR(mode)) return "a folder";
    return "no file";
}

}  // namespace

ProgramOwnNames programOwnNames(const fsys::path& cloneBundle, std::string_view searchPath) {
    ProgramOwnNames program;
    program.homeFiles = desktop::bundleProgramTraits(cloneBundle, searchPath).homeFiles;
    if (auto application = desktop::readCarriedGeneratedApplication(cloneBundle)) {
        program.names = desktop::ownLeftoverNames(*application);
        if (application->programWord)
            program.programFileName = fsys::path(*application->programWord).filename().string();
    }
    return program;
}

OwnHomeEntries ownHomeEntries(const fsys::path& cloneBundle, const std::vector<std::string>& listing,
                              std::string_view searchPath) {
    return ownHomeEntries(programOwnNames(cloneBundle, searchPath), listing);
}

OwnHomeEntries ownHomeEntries(const ProgramOwnNames& program, const std::vector<std::string>& listing) {
    const auto& [names, homeFiles, programFileName] = program;
    OwnHomeEntries own{desktop::programHomeEntries(names, homeFiles, programFileName, listing), {}};
    // An entry that goes by a name of the program's only in another case (".VIM") is the user's.
    std::erase_if(own.present, [](const desktop::ProgramHomeEntry& entry) { return entry.isOtherSpelling; });
    auto holds = [&](std::string_view name) {
        return std::ranges::any_of(own.present, [&](const auto& entry) { return entry.name == name; });
    };
    if (!holds(javaFolder) && std::ranges::find(listing, javaFolder) != listing.end())
        own.present.push_back({javaFolder, desktop::ProgramHomeEntry::Basis::namedByProgram});

    // Pointing at a name no one holds costs nothing: what the clone's program makes there is the
    // clone's from its first run on, and a program that only looks for it (Geany's old folder,
    // read to move its settings) finds none, as a new user's would.
    auto add = [&](const std::string& name) {
        if (!isOwnEntryName(name) || desktop::isSharedHomeName(std::string_view(name).substr(1))) return;
        if (std::ranges::find(own.names, name) == own.names.end()) own.names.push_back(name);
    };
    for (const auto& entry : own.present) add(entry.name);
    for (const auto& name : names) add("." + name.name);
    for (const auto& file : homeFiles) add(file);
    if (programFileName)
        if (auto profile = desktop::knownProfileFolderName(*programFileName)) add("." + *profile);
    add(javaFolder);
    return own;
}

OwnEntriesPlan OwnEntriesPlan::of(const fsys::path& userHome, const fsys::path& store, const OwnHomeEntries& own) {
    OwnEntriesPlan plan{own.names, {}};
    std::set<std::string> seen;
    std::set<std::pair<dev_t, ino_t>> linkedFolders;
    for (const auto& entry : own.present) {
        if (!seen.insert(entry.name).second || !isRealFolder(store / entry.name)) continue;
        if (isRealFolder(userHome / entry.name)) {
            plan.bound.push_back(entry.name);
        } else if (auto linked = linkedFolderOf(userHome / entry.name, store);
                   linked && linkedFolders.insert({linked->st_dev, linked->st_ino}).second) {
            // One folder two links lead to takes the first's.
            plan.bound.push_back(entry.name);
        }
    }
    return plan;
}

Status settleOwnEntries(const fsys::path& record, const fsys::path& userHome) {
    auto contents = fs::readFile(record);
    if (!contents) {
        if (contents.error().systemCode == ENOENT) return {};
        struct stat status {};
        if (::stat(record.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            return failure(record.string() + ": " + kindOfEntry(status.st_mode) + ", not the clone's record", EINVAL);
        return failure(record.string() + ": " + contents.error().message, contents.error().systemCode);
    }
    std::istringstream stream(std::string(contents->begin(), contents->end()));
    for (std::string line; std::getline(stream, line);) {
        std::istringstream words(line);
        std::string kind, name;
        dev_t device = 0;
        ino_t inode = 0;
        if (!(words >> kind >> device >> inode) || kind != "placeholder") continue;
        words.get();
        std::getline(words, name);
        if (!isOwnEntryName(name)) continue;
        const auto path = userHome / name;
        auto status = entryAt(path);
        if (!status || status->st_dev != device || status->st_ino != inode) continue;
        // A folder goes only while empty (rmdir says so itself); a file only while empty.
        if (S_ISDIR(status->st_mode)) {
            ::rmdir(path.c_str());
        } else if (S_ISREG(status->st_mode) && status->st_size == 0) {
            ::unlink(path.c_str());
        }
    }
    ::unlink(record.c_str());
    return {};
}

}  // namespace velmar::tools
