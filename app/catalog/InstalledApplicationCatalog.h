#pragma once

#include <QCoroTask>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ApplicationUninstallSelection.h"
#include "app/catalog/ApplicationMetadataReader.h"
#include "platform/system/SystemPaths.h"

namespace velmar::app {

// The installed applications the user may clone or uninstall, their sizes, and whether one
// is still where it was. Called on the main thread; scans and size counts run on worker
// threads and hand their results back to it.
class InstalledApplicationCatalogServing {
public:
    virtual ~InstalledApplicationCatalogServing() = default;
    // In catalog order. With `uniqueBundleIdentifiers` only the first copy found of each
    // application (clone creation); without, every copy (uninstalling).
    virtual QCoro::Task<std::vector<InstalledApplicationCandidate>> installedApplications(
        bool uniqueBundleIdentifiers) = 0;
    // Sizes in bytes by candidate id; a candidate whose size cannot be counted has none.
    virtual QCoro::Task<std::map<Uuid, std::uint64_t>> calculateSizes(
        std::vector<InstalledApplicationCandidate> candidates) = 0;
    // Whether an application with that bundle identifier (in any case) is at exactly that
    // place, not reached through a link.
    virtual bool isApplicationPresent(const std::filesystem::path& url, const std::string& bundleIdentifier) = 0;
};

// Tells when the installed applications may have changed: a bundle came into, was replaced in
// or left an application folder (the daemon made one for a program installed while the
// application runs), once a burst of changes has settled. The handler runs on the main thread.
class InstalledApplicationsWatching {
public:
    virtual ~InstalledApplicationsWatching() = default;
    virtual void setOnChange(std::function<void()> handler) = 0;
};

// What a scan leaves out besides unreadable and unremovable bundles.
struct CatalogExclusions {
    // The operating system's own folders: nothing at or below them is offered.
    std::vector<std::filesystem::path> protectedLocations{};
    // The running application's bundle.
    std::optional<std::filesystem::path> runningApplicationBundle{};
    // The user's desktops (an XDG_CURRENT_DESKTOP value): a bundle made from a desktop entry
    // that these do not show (OnlyShowIn, NotShowIn) is left out.
    std::string currentDesktops{};

    // "/System", "/usr", "/bin", "/sbin" and the cryptex folders below the system root, the
    // running program's bundle, and the entries the user's desktop does not show.
    static CatalogExclusions standard(const SystemPaths& systemPaths);
};

class InstalledApplicationCatalogService final : public InstalledApplicationCatalogServing {
public:
    InstalledApplicationCatalogService(std::vector<std::filesystem::path> applicationDirectories,
                                       std::shared_ptr<const ApplicationMetadataReading> metadataReader,
                                       CatalogExclusions exclusions,
                                       SystemPaths systemPaths = SystemPaths::fromEnvironment());

    // "/Applications" below the system root, then "Applications" in the user's home.
    static std::vector<std::filesystem::path> defaultApplicationDirectories(const SystemPaths& systemPaths);

    QCoro::Task<std::vector<InstalledApplicationCandidate>> installedApplications(bool uniqueBundleIdentifiers) override;
    QCoro::Task<std::map<Uuid, std::uint64_t>> calculateSizes(std::vector<InstalledApplicationCandidate> candidates) override;
    bool isApplicationPresent(const std::filesystem::path& url, const std::string& bundleIdentifier) override;

    // The bodies of the two worker tasks, on the calling thread.
    std::vector<InstalledApplicationCandidate> loadCandidates(bool uniqueBundleIdentifiers) const;
    static std::map<Uuid, std::uint64_t> countSizes(const std::vector<InstalledApplicationCandidate>& candidates);

private:
    std::vector<std::filesystem::path> applicationDirectories_;
    std::shared_ptr<const ApplicationMetadataReading> metadataReader_;
    CatalogExclusions exclusions_;
    SystemPaths systemPaths_;  // where the package database lies
};

// The ".app" folders in a folder and, depth first, its subfolders; hidden entries, bundles'
// insides and linked folders are not entered.
std::vector<std::filesystem::path> collectApplicationBundles(const std::filesystem::path& folder);

// A bundle folder that can be removed: a real folder (no link), not immutable, not on a
// read-only file system.
bool isRemovableApplicationBundle(const std::filesystem::path& bundle);

// Whether a bundle identifier is this product's own: the application, its other edition or
// one of its clones.
bool isOwnProductBundleIdentifier(const std::string& bundleIdentifier);

// A location with ".", ".." and trailing separators removed; links are not followed.
std::filesystem::path standardizedPath(const std::filesystem::path& path);
// The same after resolving the links on the way: how two scans, or a registration and a
// scan, name the same bundle.
std::filesystem::path resolvedStandardizedPath(const std::filesystem::path& path);

// The logical sizes of the regular files in a folder, each hard link counted; none when any
// part of it cannot be read or the sum does not fit.
std::optional<std::uint64_t> bundleByteCount(const std::filesystem::path& bundle);

}  // namespace velmar::app
