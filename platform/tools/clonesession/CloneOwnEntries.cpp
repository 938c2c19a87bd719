#include "platform/tools/clonesession/CloneOwnEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "platform/desktopentry/CloneIsolation.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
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

// An empty entry of the kind of `like` (a folder, else a file), the user's alone.
Expected<struct stat> makeEmptyLike(const fsys::path& path, const struct stat& like) {
    if (S_ISDIR(like.st_mode)) {
        if (::mkdir(path.c_str(), 0700) != 0) return unexpected(fs::systemError(path.string(), errno));
    } else {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return unexpected(fs::systemError(path.string(), errno));
        ::close(fd);
    }
    auto made = entryAt(path);
    if (!made) return unexpected(fs::systemError(path.string(), errno));
    return *made;
}

}  // namespace

ProgramOwnNames programOwnNames(const fsys::path& cloneBundle, std::string_view searchPath) {
    ProgramOwnNames program;
    program.homeFiles = desktop::bundleProgramTraits(cloneBundle, searchPath).homeFiles;
    if (auto application = desktop::readCarriedGeneratedApplication(cloneBundle)) {
        program.names = desktop::ownLeftoverNames(*application);
        if (application->programWord)
            program.programFileName = fsys::path(*application->programWord).filename().string();
        program.keepsAccounts = application->keepsAccounts;
    }
    return program;
}

OwnHomeEntries ownHomeEntries(const fsys::path& cloneBundle, const std::vector<std::string>& listing,
                              std::string_view searchPath) {
    return ownHomeEntries(programOwnNames(cloneBundle, searchPath), listing);
}

OwnHomeEntries ownHomeEntries(const ProgramOwnNames& program, const std::vector<std::string>& listing) {
    const auto& [names, homeFiles, programFileName, keepsAccounts] = program;
    OwnHomeEntries own{desktop::programHomeEntries(names, homeFiles, programFileName, listing), {}};
    auto holds = [&](std::string_view name) {
        return std::ranges::any_of(own.present, [&](const auto& entry) { return desktop::isSameNameIgnoringCase(entry.name, name); });
    };
    if (!holds(javaFolder))
        for (const auto& name : listing)
            if (name == javaFolder) own.present.push_back({javaFolder, desktop::ProgramHomeEntry::Basis::namedByProgram});
    if (!keepsAccounts)
        for (const auto& name : names) {
            // A product's name is a guess (ImageMagick's viewer keeps nothing there).
            if (name.isProductName) continue;
            const auto folder = "." + name.name;
            if (isOwnEntryName(folder) && !holds(folder) && std::ranges::find(own.folders, folder) == own.folders.end())
                own.folders.push_back(folder);
        }
    return own;
}

Expected<OwnEntriesPlan> OwnEntriesPlan::prepare(const fsys::path& userHome, const fsys::path& store,
                                                 const OwnHomeEntries& own) {
    OwnEntriesPlan plan;
    std::set<std::string> seen;
    auto placeholderLike = [&](const std::string& name, const struct stat& like) -> Status {
        auto made = makeEmptyLike(userHome / name, like);
        if (!made) {
            // Another start of the clone made it a moment ago: it is there to bind over.
            if (made.error().systemCode == EEXIST) return {};
            return unexpected(made.error());
        }
        plan.placeholders.push_back({name, made->st_dev, made->st_ino});
        return {};
    };
    for (const auto& entry : own.present) {
        if (!seen.insert(entry.name).second) continue;
        const auto users = entryAt(userHome / entry.name);
        const auto clones = entryAt(store / entry.name);
        if (users && !clones) {
            // The root side refuses what is neither a file nor a folder, a link among them.
            if (S_ISDIR(users->st_mode) || S_ISREG(users->st_mode)) {
                auto made = makeEmptyLike(store / entry.name, *users);
                if (!made) return unexpected(made.error());
            }
        } else if (!users && clones) {
            if (!S_ISDIR(clones->st_mode) && !S_ISREG(clones->st_mode)) continue;
            if (auto made = placeholderLike(entry.name, *clones); !made) return unexpected(made.error());
        } else if (!users) {
            continue;
        }
        plan.bound.push_back(entry.name);
    }
    struct stat folder {};
    folder.st_mode = S_IFDIR;
    for (const auto& name : own.folders) {
        if (!seen.insert(name).second || entryAt(userHome / name)) continue;
        if (!entryAt(store / name))
            if (auto made = makeEmptyLike(store / name, folder); !made) return unexpected(made.error());
        if (auto made = placeholderLike(name, folder); !made) return unexpected(made.error());
        plan.bound.push_back(name);
    }
    return plan;
}

// One line a placeholder: "placeholder DEVICE INODE NAME". Names are single components of the
// home and hold no line feed.
Status OwnEntriesPlan::write(const fsys::path& file) const {
    std::ostringstream text;
    for (const auto& placeholder : placeholders)
        text << "placeholder " << placeholder.device << ' ' << placeholder.inode << ' ' << placeholder.name << '\n';
    const auto contents = text.str();
    return fs::writeFileAtomically(file, Bytes(contents.begin(), contents.end()), 0600, fs::WriteDurability::unflushed);
}

Expected<OwnEntriesPlan> OwnEntriesPlan::read(const fsys::path& file) {
    std::ifstream stream(file);
    if (!stream) return unexpected(fs::systemError(file.string(), errno));
    OwnEntriesPlan plan;
    for (std::string line; std::getline(stream, line);) {
        std::istringstream words(line);
        std::string kind;
        Placeholder placeholder;
        if (!(words >> kind >> placeholder.device >> placeholder.inode) || kind != "placeholder") continue;
        words.get();
        std::getline(words, placeholder.name);
        if (isOwnEntryName(placeholder.name)) plan.placeholders.push_back(std::move(placeholder));
    }
    return plan;
}

void settleOwnEntries(const fsys::path& record, const fsys::path& userHome) {
    auto plan = OwnEntriesPlan::read(record);
    if (!plan) return;
    for (const auto& placeholder : plan->placeholders) {
        const auto path = userHome / placeholder.name;
        auto status = entryAt(path);
        if (!status || status->st_dev != placeholder.device || status->st_ino != placeholder.inode) continue;
        // A folder goes only while empty (rmdir says so itself); a file only while empty.
        if (S_ISDIR(status->st_mode)) {
            ::rmdir(path.c_str());
        } else if (S_ISREG(status->st_mode) && status->st_size == 0) {
            ::unlink(path.c_str());
        }
    }
    ::unlink(record.c_str());
}

}  // namespace velmar::tools
