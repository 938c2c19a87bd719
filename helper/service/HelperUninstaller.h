#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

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
                                   std::make_shared<FileSystemItemRemover>());

    // Job description, launcher, legacy launcher, launcher resources, executable, legacy
    // executable, in this order; the first failure stops the sequence and what was removed
    // before it stays removed.
    Expected<Result, protocol::HelperFailure> uninstall() const;

    // True when something was there and is gone; false when nothing was there.
    Expected<bool, protocol::HelperFailure> removeIfPresent(const std::filesystem::path& path,
                                                            std::string_view label) const;

    const protocol::InstalledHelperPaths& paths() const { return paths_; }

private:
    protocol::InstalledHelperPaths paths_;
    std::shared_ptr<const InstalledItemRemoving> remover_;
};

}  // namespace velmar::helper
