/*
 * Gathers the application entries found below the system's data folders and returns those that can
 * be shown and started, one per id and sorted by id. readSystemDesktopEntries hands the
 * "applications" folders in turn to one Collector, which walks them, reads the ".desktop" files
 * through readEntryAt and judges their content in consider. Text is taken from regular files that
 * root owns and that neither group nor others can write, checked on the open descriptor. The order
 * of the data folders matters, because the first file met for an id settles it. An entry that
 * fails is reported and the walk goes on.
 */
#include "helper/applicationsync/SystemDesktopEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <system_error>

#include "platform/desktopentry/ExecLine.h"
#include "platform/desktopentry/ProgramSearch.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeRemoval.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

// In bytes (1 MiB), applied alike to entries read directly and to those reached through a link.
constexpr std::uint64_t largestEntry = 1024 * 1024;
// Entries in subfolders get the folder names in their ids ("kde4/kate.desktop" is
// "kde4-kate.desktop"); a few levels are all the desktops use.
constexpr int deepestSubfolder = 3;

// The mask 022 picks the write bits of group and others: 0644 leaves 0 and passes, 0664 leaves 020
// and fails.
bool isRootOwnedUnshared(const fs::FileStatus& status) { return status.uid == 0 && (status.mode & 022) == 0; }

}  // namespace

// Links are resolved first, so the walk from the root goes over real folders. A path that does not
// exist fails here with the system's error.
Expected<fs::UniqueFd> openRootOwnedFolder(const fsys::path& path) {
    std::error_code error;
    auto canonical = fsys::canonical(path, error);
    if (error) return failure(path.string() + ": " + error.message(), error.value());
    // The root folder has no components to walk, so it is opened directly and returned before the
    // status check below.
    if (canonical == "/") return fs::UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto folder = VELMAR_TRY(fs::openFromRoot(canonical, O_RDONLY | O_DIRECTORY, fs::WalkFlags::rootOwnedOnly));
    // Taken from the descriptor that is returned, so the answer holds for that very folder even if
    // the path is replaced meanwhile.
    auto status = VELMAR_TRY(fs::statFd(folder.get()));
    if (!isRootOwnedUnshared(status)) return failure(canonical.string() + ": not a folder of root's alone", EPERM);
    return folder;
}

namespace {

// Takes over the descriptor, which is closed on return. `shown` serves the messages alone, and
// type and owner are settled before any byte is read.
Expected<RootOwnedFile> readOpenedRootFileAndStatus(fs::UniqueFd file, const fsys::path& shown,
                                                    std::uint64_t maximumSize) {
    auto status = VELMAR_TRY(fs::statFd(file.get()));
    if (!status.isRegular()) return failure(shown.string() + ": not a regular file", EINVAL);
    if (!isRootOwnedUnshared(status)) return failure(shown.string() + ": not root's alone", EPERM);
    auto bytes = VELMAR_TRY(fs::readOpenedFile(file.get(), shown.string(), maximumSize));
    return RootOwnedFile{std::string(bytes.begin(), bytes.end()), status};
}

Expected<std::string> readOpenedRootFile(fs::UniqueFd file, const fsys::path& shown, std::uint64_t maximumSize) {
    auto read = VELMAR_TRY(readOpenedRootFileAndStatus(std::move(file), shown, maximumSize));
    return std::move(read.text);
}

// `file` is where the text was really read: the resolved target for a link, otherwise the path in
// the folder.
struct ReadEntry {
    fsys::path file;
    std::string text;
};

// An entry in an open folder: the file itself, or where a link leads.
Expected<ReadEntry> readEntryAt(int folderFd, const fsys::path& folderOnDisk, const std::string& name) {
    // What the bundle copies every user may read: so must the entry have been.
    if (!everyoneCanRead(folderOnDisk / name)) return failure(name + ": not readable by every user", EACCES);
    // Links are told apart here because the open further down refuses them.
    auto status = VELMAR_TRY(fs::statAt(folderFd, name));
    if (status.isSymbolicLink()) {
        std::error_code error;
        auto target = fsys::read_symlink(folderOnDisk / name, error);
        if (error) return failure(name + ": " + error.message(), error.value());
        // A relative target counts from the folder that holds the link: "../kate/kate.desktop" in
        // /usr/share/applications leads to /usr/share/kate/kate.desktop. Further links on the way
        // are resolved too.
        auto resolved = fsys::canonical(target.is_absolute() ? target : folderOnDisk / target, error);
        if (error) return failure(name + ": " + error.message(), error.value());
        // The target may lie anywhere, so it is opened anew from the root with the ownership
        // checks. No reason comes back on failure, hence one message whatever went wrong.
        auto text = readRootOwnedFile(resolved, largestEntry);
        if (!text) return failure(resolved.string() + ": not a file of root's alone", EPERM);
        return ReadEntry{resolved, std::move(*text)};
    }
    // O_NOFOLLOW fails if the name has become a link since the status was taken, and O_NONBLOCK
    // keeps a FIFO without a writer from blocking the open before its type can be checked.
    fs::UniqueFd file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return unexpected(fs::systemError(name, errno));
    auto text = VELMAR_TRY(readOpenedRootFile(std::move(file), folderOnDisk / name, largestEntry));
    return ReadEntry{folderOnDisk / name, std::move(text)};
}

// One collector serves the whole run, so ids settled in one data folder stay settled in the next.
// It holds references, and must not outlive the arguments it was built from.
struct Collector {
    const SystemPaths& paths;
    const SkippedEntryReport& skipped;
    const std::vector<fsys::path>& programFolders;
    std::map<std::string, SystemDesktopEntry> byId;
    // Every id met so far: the first file of an id decides, whatever it says (Hidden or
    // NoDisplay there hides the same id in later folders).
    std::set<std::string> decided;

    void skip(const fsys::path& file, std::string_view why) const {
        if (skipped) skipped(file, why);
    }

    // The id is already in `decided` when this runs, so an entry turned down here still hides the
    // same id in later folders.
    void consider(const fsys::path& dataFolder, const fsys::path& listed, const std::string& id, ReadEntry read) {
        auto parsed = desktop::DesktopEntryFile::parse(read.text);
        if (!parsed) return skip(listed, parsed.error().message);
        if (!desktop::isApplicationEntry(*parsed)) return skip(listed, "not an application to show");
        if (parsed->boolean("NoDisplay")) return skip(listed, "NoDisplay");
        auto words = desktop::splitExecLine(parsed->value("Exec"));
        if (auto problem = desktop::execFieldCodeProblem(*words))
            return skip(listed, "its Exec line is invalid: " + *problem);
        if (parsed->boolean("Terminal") && !desktop::findProgram(desktop::terminalEmulatorProgram, programFolders))
            return skip(listed, "it runs in a terminal, and no terminal emulator is installed");
        // TryExec, where present, is looked up instead of the program of Exec, and the path found
        // for it is the one stored. An entry that names neither ends as not installed.
        auto named = parsed->has("TryExec") ? std::optional(parsed->value("TryExec")) : desktop::execProgram(*words);
        auto program = named ? desktop::findProgram(*named, programFolders) : std::nullopt;
        if (!program) return skip(listed, "its program is not installed");
        byId.emplace(id, SystemDesktopEntry{id, listed, std::move(read.file), dataFolder, std::move(read.text),
                                            std::move(*parsed), std::move(*program)});
    }

    // Two paths run in parallel: `listedFolder` is the one reported and recorded, `folderOnDisk`
    // the one files are read from. `folderFd` must stay open until the call returns.
    void collect(const fsys::path& dataFolder, const fsys::path& listedFolder, int folderFd,
                 const fsys::path& folderOnDisk, const std::string& idPrefix, int depth) {
        auto names = fs::sortedEntryNames(folderFd);
        if (!names) return skip(listedFolder, names.error().message);
        for (const auto& name : *names) {
            if (name.starts_with('.')) continue;
            const auto listed = listedFolder / name;
            auto status = fs::statAt(folderFd, name);
            if (!status) continue;
            // The status is that of the name itself, so a link to a folder does not count as one
            // and is not entered, which keeps the walk from going in circles.
            if (status->isDirectory()) {
                // The top folder has depth 0, so "a/b/c/x.desktop" is read as "a-b-c-x.desktop",
                // while a folder inside c is left out.
                if (depth >= deepestSubfolder) continue;
                auto sub = fs::openFolderAt(folderFd, name);
                if (!sub) continue;
                auto subStatus = fs::statFd(sub->get());
                if (!subStatus || !isRootOwnedUnshared(*subStatus)) {
                    skip(listed, "not a folder of root's alone");
                    continue;
                }
                collect(dataFolder, listed, sub->get(), folderOnDisk / name, idPrefix + name + "-", depth + 1);
                continue;
            }
            if (!name.ends_with(".desktop")) continue;
            const auto id = idPrefix + name;
            // Marked before the file is read, so an unreadable one hides its id as well. Two files
            // of one folder can also meet here: "kde4/kate.desktop" and "kde4-kate.desktop" share
            // an id.
            if (!decided.insert(id).second) continue;
            auto read = readEntryAt(folderFd, folderOnDisk, name);
            if (!read) {
                skip(listed, read.error().message);
                continue;
            }
            consider(dataFolder, listed, id, std::move(*read));
        }
    }
};

}  // namespace

DesktopDataFolders DesktopDataFolders::fromDataDirectories(const char* xdgDataDirs) {
    DesktopDataFolders result;
    if (xdgDataDirs)
        for (auto& folder : desktop::searchFoldersOf(xdgDataDirs)) result.folders.push_back(folder.lexically_normal());
    // Reached with the variable unset as well as with one that yields no folder.
    if (result.folders.empty()) result.folders = {"/usr/local/share", "/usr/share"};
    // Added last, so their entries yield to the same ids in the folders before them, unless the
    // variable already named them earlier.
    for (const char* exported : {flatpakExportFolder, snapExportFolder}) result.folders.emplace_back(exported);
    // Repeats are dropped without sorting, since the position decides which folder wins an id; the
    // first occurrence keeps its place.
    std::vector<fsys::path> unique;
    for (auto& folder : result.folders)
        if (std::ranges::find(unique, folder) == unique.end()) unique.push_back(folder);
    result.folders = std::move(unique);
    return result;
}

DesktopDataFolders DesktopDataFolders::fromEnvironment() { return fromDataDirectories(std::getenv("XDG_DATA_DIRS")); }

std::vector<fsys::path> DesktopDataFolders::applicationFolders() const {
    std::vector<fsys::path> applications;
    for (const auto& folder : folders) applications.push_back(folder / "applications");
    return applications;
}

std::vector<SystemDesktopEntry> readSystemDesktopEntries(const SystemPaths& paths, const DesktopDataFolders& folders,
                                                         const SkippedEntryReport& skipped,
                                                         const std::vector<fsys::path>& programFolders) {
    Collector collector{paths, skipped, programFolders, {}, {}};
    for (const auto& dataFolder : folders.folders) {
        const auto listed = dataFolder / "applications";
        const auto onDisk = paths.resolve(listed.string());
        std::error_code error;
        // A data folder without "applications" is passed over without a report.
        if (!fsys::exists(onDisk, error)) continue;
        auto folder = openRootOwnedFolder(onDisk);
        if (!folder) {
            collector.skip(listed, folder.error().message);
            continue;
        }
        // The canonical path is needed because everyoneCanRead refuses relative paths and link
        // targets are resolved against this folder.
        collector.collect(dataFolder, listed, folder->get(), fsys::canonical(onDisk, error), "", 0);
    }
    std::vector<SystemDesktopEntry> entries;
    for (auto& [id, entry] : collector.byId) entries.push_back(std::move(entry));
    return entries;
}

namespace {

// Whether every user but the owner may do what `bits` (of the group's and of others', the same
// ones) allow, by the mode alone: an access list (beyond the mode's three entries) can deny a
// user what the mode shows, so an item that carries one counts as refusing someone.
bool everyUserMay(const fsys::path& item, const struct stat& status, mode_t groupBit, mode_t otherBit) {
    // Both bits are needed, as a member of the group is judged by the group's bit alone: 0604
    // would refuse the group although others may read.
    if ((status.st_mode & groupBit) == 0 || (status.st_mode & otherBit) == 0) return false;
    // Size 0 asks for the attribute's length without fetching it; any result from 0 up means that
    // a list exists.
    if (::lgetxattr(item.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return false;
    // No such attribute, or a file system without them, means the mode decides. Any other error
    // leaves the question open and counts as a refusal.
    return errno == ENODATA || errno == ENOTSUP;
}

}  // namespace

bool everyoneCanRead(const fsys::path& path) {
    if (!path.is_absolute()) return false;
    // Resolved one component at a time as the kernel does for any user but root: each folder on
    // the way must let its group and others search it, each link is followed from where it
    // lies, and the file must let its group and others read it; none may carry an access list.
    std::deque<std::string> pending;
    for (const auto& part : path.relative_path()) pending.push_back(part.string());
    fsys::path at = "/";
    // Forty links are followed and the next one fails, which ends a loop of links.
    int linksLeft = 40;
    struct stat status {};
    // The root never turns up among the pending names, so it is checked before the walk.
    if (::stat("/", &status) != 0 || !everyUserMay("/", status, S_IXGRP, S_IXOTH)) return false;
    while (!pending.empty()) {
        const auto name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        // `at` holds no links by now, so its parent by name is its real parent, and the parent of
        // "/" is "/" again.
        if (name == "..") {
            at = at.parent_path();
            continue;
        }
        const auto next = at / name;
        if (::lstat(next.c_str(), &status) != 0) return false;
        if (S_ISLNK(status.st_mode)) {
            std::error_code error;
            const auto target = fsys::read_symlink(next, error);
            if (error || --linksLeft < 0) return false;
            std::vector<std::string> parts;
            for (const auto& part : target.relative_path()) parts.push_back(part.string());
            // The target's parts go before the names still waiting. For /a/b/c with b a link to
            // "../d", `at` is /a and "..", "d", "c" are pending, which leads to /d/c.
            pending.insert(pending.begin(), parts.begin(), parts.end());
            if (target.is_absolute()) at = "/";
            continue;
        }
        if (pending.empty()) return S_ISREG(status.st_mode) && everyUserMay(next, status, S_IRGRP, S_IROTH);
        if (!S_ISDIR(status.st_mode) || !everyUserMay(next, status, S_IXGRP, S_IXOTH)) return false;
        at = next;
    }
    // Reached when the names run out on a folder, as with "/" or a path ending in "..".
    return false;
}

// Every failure, from a missing file to one over the size limit, gives the same empty result. Text
// and status come from one descriptor, so they describe the same file.
std::optional<RootOwnedFile> readRootOwnedFileAndStatus(const fsys::path& path, std::uint64_t maximumSize) {
    std::error_code error;
    auto canonical = fsys::canonical(path, error);
    if (error) return std::nullopt;
    auto file = fs::openFromRoot(canonical, O_RDONLY | O_NONBLOCK, fs::WalkFlags::rootOwnedOnly);
    if (!file) return std::nullopt;
    auto read = readOpenedRootFileAndStatus(std::move(*file), canonical, maximumSize);
    if (!read) return std::nullopt;
    return std::move(*read);
}

std::optional<std::string> readRootOwnedFile(const fsys::path& path, std::uint64_t maximumSize) {
    auto read = readRootOwnedFileAndStatus(path, maximumSize);
    if (!read) return std::nullopt;
    return std::move(read->text);
}

}  // namespace velmar::helper
