/*
 * Finds the removable applications below a list of folders and counts the bytes they hold. A scan
 * collects bundle paths folder by folder, resolves their links, passes them through a chain of
 * filters and sorts what remains. Scans run on Qt's global thread pool and size counts on a
 * separate one, and both hand their result back through a coroutine. The check whether one
 * application is still in place works on its own and blocks the calling thread.
 */
#include "app/catalog/InstalledApplicationCatalog.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/model/Bundle.h"
#include "app/model/UserFolders.h"
#include "app/catalog/ApplicationDisplayOrder.h"
#include "app/catalog/ApplicationPackages.h"
#include "app/model/ApplicationRegistry.h"
#include "platform/desktopentry/GeneratedBundleVisibility.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* protectedSystemPathPrefixes[] = {"/System", "/usr", "/bin", "/sbin", "/private/preboot/Cryptexes",
                                                      "/System/Cryptexes"};

// Size counts read whole bundles: they run at a lower scheduling priority on threads of
// their own, so that they neither slow the desktop nor hold up scans.
QThreadPool& utilityPool() {
    static QThreadPool pool;
    return pool;
}

void lowerThisThreadPriority() {
    // Nice values are per thread on Linux; raising it again needs privileges, hence the
    // pool of its own.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

// canonical needs an existing path, so a dangling link or a missing folder gives none.
std::optional<fs::path> resolvedPath(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
}

// Compares text only, without reading the disk. The added slash keeps the match to whole path
// components: "/usr/lib" is below "/usr", "/usrlocal" is not. The root already is a slash, and
// "//" would match nothing.
bool isAtOrBelow(const fs::path& path, const fs::path& folder) {
    auto text = path.lexically_normal().string();
    auto prefix = folder.lexically_normal().string();
    while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
    return text == prefix || text.starts_with(prefix == "/" ? prefix : prefix + "/");
}

bool isImmutable(const fs::path& bundle) {
    // A bundle that cannot be opened for reading counts as not immutable.
    int fd = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // File systems without attribute flags cannot mark anything immutable.
    bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
    ::close(fd);
    return immutable;
}

}  // namespace

CatalogExclusions CatalogExclusions::standard(const SystemPaths& systemPaths) {
    CatalogExclusions exclusions;
    for (const char* prefix : protectedSystemPathPrefixes) {
        exclusions.protectedLocations.push_back(prefix);
        // With another system root both the plain prefix and its place below that root are
        // protected.
        if (!systemPaths.isDefaultRoot()) exclusions.protectedLocations.push_back(systemPaths.resolve(prefix));
    }
    if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) exclusions.currentDesktops = desktops;
    auto running = Bundle::main().path();
    // Stored with links resolved, since loadCandidates compares it with resolved paths. A program
    // that does not run from an ".app" leaves it empty, which equals no path.
    if (lowerCaseExtension(running) == "app") exclusions.runningApplicationBundle = resolvedPath(running);
    return exclusions;
}

InstalledApplicationCatalogService::InstalledApplicationCatalogService(
    std::vector<fs::path> applicationDirectories, std::shared_ptr<const ApplicationMetadataReading> metadataReader,
    CatalogExclusions exclusions, SystemPaths systemPaths)
    : applicationDirectories_(std::move(applicationDirectories)),
      metadataReader_(std::move(metadataReader)),
      exclusions_(std::move(exclusions)),
      systemPaths_(std::move(systemPaths)) {}

std::vector<fs::path> InstalledApplicationCatalogService::defaultApplicationDirectories(const SystemPaths& systemPaths) {
    std::vector<fs::path> folders{systemPaths.resolve("/Applications")};
    if (auto user = userApplicationsFolder()) folders.push_back(*user);
    return folders;
}

// Walks the tree with a stack instead of recursion. A folder's own bundles come first, then its
// subfolders, last one first: with A.app, B and C the order is A.app, the contents of C, the
// contents of B. Bundles are not entered, so applications nested in them are not found. Links to
// other folders are not followed, which also rules out endless loops. Anything named ".app" is
// returned, even a file or a link; the caller has to check it.
std::vector<fs::path> collectApplicationBundles(const fs::path& folder) {
    std::vector<fs::path> bundles;
    std::vector<fs::path> pending{folder.lexically_normal()};
    LocalizedStandardComparison comparison;
    while (!pending.empty()) {
        auto current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator entry(current, error), end; !error && entry != end; entry.increment(error))
            if (!entry->path().filename().string().starts_with('.')) entries.push_back(*entry);
        // A folder that fails midway is dropped with the entries already read from it, and the
        // walk goes on with the others.
        if (error) continue;
        std::ranges::stable_sort(entries, [&](const fs::directory_entry& a, const fs::directory_entry& b) {
            return comparison.compare(a.path().string(), b.path().string()) < 0;
        });
        for (const auto& entry : entries) {
            if (lowerCaseExtension(entry.path()) == "app") {
                bundles.push_back(entry.path());
                continue;
            }
            std::error_code statusError;
            auto status = entry.symlink_status(statusError);
            if (!statusError && fs::is_directory(status)) pending.push_back(entry.path());
        }
    }
    return bundles;
}

bool isRemovableApplicationBundle(const fs::path& bundle) {
    std::error_code error;
    auto status = fs::symlink_status(bundle, error);
    // symlink_status describes the link itself, so a link to a bundle is not removable here;
    // loadCandidates passes resolved paths.
    if (error || !fs::is_directory(status)) return false;
    struct statvfs volume {};
    if (::statvfs(bundle.c_str(), &volume) != 0 || (volume.f_flag & ST_RDONLY) != 0) return false;
    return !isImmutable(bundle);
}

bool isOwnProductBundleIdentifier(const std::string& bundleIdentifier) {
    // The identifier is put in lower case first, so the texts compared with it must be lower case
    // too.
    auto identifier = lowerCased(bundleIdentifier);
    return identifier == "com.ostry.velma" || identifier == "com.ostry.velmakit" ||
           identifier.starts_with("com.ostry.velma.clone.");
}

std::vector<InstalledApplicationCandidate> InstalledApplicationCatalogService::loadCandidates(
    bool uniqueBundleIdentifiers) const {
    std::vector<InstalledApplicationCandidate> candidates;
    std::set<fs::path> seenPaths;
    std::set<std::string> seenIdentifiers;
    for (const auto& folder : applicationDirectories_) {
        auto root = resolvedPath(folder);
        if (!root) continue;
        for (const auto& bundle : collectApplicationBundles(folder)) {
            auto resolved = resolvedPath(bundle);
            // A link that leads out of the folder is not this folder's application.
            if (!resolved || !isAtOrBelow(*resolved, *root) || *resolved == *root) continue;
            if (std::ranges::any_of(exclusions_.protectedLocations,
                                    [&](const fs::path& location) { return isAtOrBelow(*resolved, location); }))
                continue;
            // The extension is tested again because a link named ".app" may lead to a folder with
            // another ending.
            if (lowerCaseExtension(*resolved) != "app" || !isRemovableApplicationBundle(*resolved)) continue;
            // Two links, or overlapping folders, may lead to the same bundle; it is listed once.
            if (!seenPaths.insert(*resolved).second) continue;
            auto record = metadataReader_->readApplicationMetadata(*resolved, ApplicationLocator::launchServices(""));
            if (!record || isOwnProductBundleIdentifier(record->bundleIdentifier)) continue;
            if (exclusions_.runningApplicationBundle == *resolved) continue;
            if (!desktop::isBundleShownInDesktops(*resolved, exclusions_.currentDesktops)) continue;
            // Identifiers are noted only after the other filters, so a rejected bundle cannot keep
            // out a good one with the same identifier. Among several good ones the first found
            // stays, which makes the order of the folders matter.
            if (uniqueBundleIdentifiers && !seenIdentifiers.insert(lowerCased(record->bundleIdentifier)).second)
                continue;
            candidates.push_back({record->id, resolved->string(), record->name, record->name, record->bundleIdentifier,
                                  record->version, std::nullopt, readApplicationOrigin(*resolved, systemPaths_)});
        }
    }
    sortInCatalogOrder(candidates);
    return candidates;
}

// Adds up the regular files' lengths, not the disk blocks they use. Links are neither followed nor
// counted, and a file with two hard links inside the bundle counts twice. Any failure gives none
// rather than a partial sum.
std::optional<std::uint64_t> bundleByteCount(const fs::path& bundle) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(bundle, error)) || error) return std::nullopt;
    std::uint64_t total = 0;
    fs::recursive_directory_iterator entry(bundle, fs::directory_options::none, error);
    for (fs::recursive_directory_iterator end; !error && entry != end; entry.increment(error)) {
        auto status = entry->symlink_status(error);
        if (error) return std::nullopt;
        if (!fs::is_regular_file(status)) continue;
        auto size = entry->file_size(error);
        if (error) return std::nullopt;
        // Unsigned addition wraps around, so a sum smaller than before means an overflow.
        if (total + size < total) return std::nullopt;
        total += size;
    }
    // A failed increment ends the loop as well; without this test a walk cut short would pass for
    // a full count.
    if (error) return std::nullopt;
    return total;
}

// A bundle that cannot be counted has no entry, which differs from an entry of 0. The keys are the
// ids of the given candidates, and a new scan gives new ids.
std::map<Uuid, std::uint64_t> InstalledApplicationCatalogService::countSizes(
    const std::vector<InstalledApplicationCandidate>& candidates) {
    std::map<Uuid, std::uint64_t> sizes;
    for (const auto& candidate : candidates)
        if (auto count = bundleByteCount(candidate.applicationPath)) sizes[candidate.id] = *count;
    return sizes;
}

QCoro::Task<std::vector<InstalledApplicationCandidate>> InstalledApplicationCatalogService::installedApplications(
    bool uniqueBundleIdentifiers) {
    // The worker holds its own copy of everything it reads.
    auto future = QtConcurrent::run([catalog = *this, uniqueBundleIdentifiers] {
        return catalog.loadCandidates(uniqueBundleIdentifiers);
    });
    co_return co_await future;
}

QCoro::Task<std::map<Uuid, std::uint64_t>> InstalledApplicationCatalogService::calculateSizes(
    std::vector<InstalledApplicationCandidate> candidates) {
    // The list moves into the task, so the count does not depend on the caller's copy.
    auto future = QtConcurrent::run(&utilityPool(), [candidates = std::move(candidates)] {
        // Has to run inside the task, as it affects only the thread that calls it.
        lowerThisThreadPriority();
        return countSizes(candidates);
    });
    co_return co_await future;
}

// Works on the text alone: "/Applications/x/../A.app/" becomes "/Applications/A.app", and "/"
// stays.
fs::path standardizedPath(const fs::path& path) {
    auto text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

// weakly_canonical resolves the part of the path that exists and keeps the rest, so a path already
// removed still gets a usable form.
fs::path resolvedStandardizedPath(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(path, error);
    return standardizedPath(error ? path : resolved);
}

bool InstalledApplicationCatalogService::isApplicationPresent(const fs::path& url, const std::string& bundleIdentifier) {
    // canonical gives no trailing slash, so without this step "/Applications/A.app/" would fail
    // the comparison with its resolved form below.
    auto standardized = standardizedPath(url);
    std::error_code error;
    auto status = fs::symlink_status(standardized, error);
    if (error || fs::is_symlink(status) || !fs::is_directory(status)) return false;
    if (lowerCaseExtension(standardized) != "app") return false;
    // No link anywhere on the way either.
    if (resolvedPath(standardized) != standardized) return false;
    auto record =
        metadataReader_->readApplicationMetadata(standardized, ApplicationLocator::launchServices(bundleIdentifier));
    // Another application that has taken the same place has another identifier and gives false;
    // case is ignored, as for duplicates in a scan.
    return record && equalIgnoringCase(record->bundleIdentifier, bundleIdentifier);
}

}  // namespace velmar::app
