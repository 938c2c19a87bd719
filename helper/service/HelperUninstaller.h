#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helper/protocol/Failures.h"
#include "helper/protocol/InstallationLayout.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// The file work of self-removal, behind an interface so that a removal that fails can be
// shown without an undeletable file.
class InstalledItemRemoving {
public:
    virtual ~InstalledItemRemoving() = default;
    // Whether something is at the path; a symbolic link counts by what it points to.
    virtual bool exists(const std::filesystem::path& path) const = 0;
    // Removes the item; a folder with everything in it, a symbolic link itself.
    virtual Status remove(const std::filesystem::path& path) const = 0;
};

class FileSystemItemRemover final : public InstalledItemRemoving {
public:
    bool exists(const std::filesystem::path& path) const override;
    Status remove(const std::filesystem::path& path) const override;
};

// What else the daemon's install component puts in place on this platform (below the
// system root), beyond the items the self-removal always names.
struct PlatformInstallation {
    struct Item {
        std::filesystem::path path;
        std::string label;  // in "无法移除 <label>。"
    };
    // The job's description to the service manager: the systemd unit and the link that enables
    // it; removed right after the launch daemon property list.
    std::vector<Item> jobItems;
    // The launcher's alert program, our tools and the trust anchor; removed last.
    std::vector<Item> componentItems;
    // Folders of ours the install made, removed in this order when they are left empty.
    std::vector<std::filesystem::path> folders;
    // Tells the service manager that its job descriptions changed.
    std::function<void()> reloadServiceManager;

    // What the install step of the component "helper" puts in place (the install rules of
    // resources/CMakeLists.txt and of the programs), and the service manager of the machine.
    static PlatformInstallation resolvedBy(const SystemPaths& systemPaths);
};

// Removes the daemon's installed files (never clones or the application's files).
class HelperUninstaller {
public:
    struct Result {
        bool removedLaunchDaemon = false;
        bool removedExecutable = false;  // the executable or its legacy name
        bool operator==(const Result&) const = default;
    };

    explicit HelperUninstaller(protocol::InstalledHelperPaths paths,
                               std::shared_ptr<const InstalledItemRemoving> remover =
                                   std::make_shared<FileSystemItemRemover>(),
                               PlatformInstallation platform = {});
    // The daemon's own: every item of its installation below the system root.
    static HelperUninstaller forSystem(const SystemPaths& systemPaths);

    // Job description (and the platform's job items), launcher, legacy launcher, launcher
    // resources, executable, legacy executable, then the platform's other items and its
    // emptied folders, in this order; the first failure stops the sequence and what was
    // removed before it stays removed. The service manager is told once a job item went.
    Expected<Result, protocol::HelperFailure> uninstall() const;

    // True when something was there and is gone; false when nothing was there.
    Expected<bool, protocol::HelperFailure> removeIfPresent(const std::filesystem::path& path,
                                                            std::string_view label) const;

    const protocol::InstalledHelperPaths& paths() const { return paths_; }

private:
    protocol::InstalledHelperPaths paths_;
    std::shared_ptr<const InstalledItemRemoving> remover_;
    PlatformInstallation platform_;
};

}  // namespace velmar::helper
