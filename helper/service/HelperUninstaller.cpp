/*
 * Deletes an installation from disk step by step and reports whether the job description and an
 * executable were among what went. The uninstaller holds a list of paths, a remover that does the
 * file work and the platform's extra items; each item passes through one check-then-remove step
 * that turns a system error into a wire failure. Order matters: job items go first, programs and
 * components next, and folders last, since they can only go once empty. Items already absent count
 * as done, so a run after a failed one carries on with what is left.
 */
#include "helper/service/HelperUninstaller.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "helper/service/HelperJob.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/SecureFileOperations.h"
#include "platform/fs/TreeRemoval.h"

namespace velmar::helper {

// The error overload keeps this from throwing: a path that cannot be examined reads as absent, and
// so does a link whose target is gone.
bool FileSystemItemRemover::exists(const std::filesystem::path& path) const {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Opens the parent folder first and removes the item by name relative to that descriptor, so a
// parent path renamed in between does not redirect the removal.
Status FileSystemItemRemover::remove(const std::filesystem::path& path) const {
    auto refused = [](int errorNumber) { return failure(std::strerror(errorNumber), errorNumber); };
    // The system's own links above the item (a merged /usr) are followed; the item and what
    // lies in it never are, and its removal stays on its mount.
    auto parent = fs::canonicalPath(path.parent_path());
    // With no parent folder there can be no item, so this counts as removed; other errors are
    // reported.
    if (!parent) return parent.error().systemCode == ENOENT ? Status{} : refused(parent.error().systemCode);
    auto folder = *parent == "/" ? Expected<fs::UniqueFd>(fs::UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
                                 : fs::openFromRoot(*parent, O_RDONLY | O_DIRECTORY, fs::WalkFlags::none);
    // A failed open of "/" still yields a value, an empty descriptor with its reason in errno; the
    // walk's failure carries its own code.
    if (!folder || !*folder) return refused(folder ? errno : folder.error().systemCode);
    if (auto removed = fs::removeTreeAt(folder->get(), path.filename().string()); !removed)
        return refused(removed.error().error.systemCode);
    return {};
}

namespace {

constexpr char unitName[] = "com.ostry.velma.helper.service";

// A folder that holds nothing any more goes; one that still holds something stays.
Status removeIfEmpty(const std::filesystem::path& folder) {
    // POSIX lets rmdir report a folder with contents as either ENOTEMPTY or EEXIST, so both mean
    // that it stays.
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) return {};
    return failure(std::strerror(errno), errno);
}

}  // namespace

// The enabling link is listed before the unit: with the unit gone first, the link would dangle,
// count as absent and be left behind. The reload callback holds its own copy of the system paths
// because it outlives this call.
PlatformInstallation PlatformInstallation::resolvedBy(const SystemPaths& systemPaths) {
    const auto components = systemPaths.resolve("/Library/Application Support/Velmar/Components");
    const auto launchDaemons = systemPaths.resolve(protocol::installedLaunchDaemonPath).parent_path();
    return {
        {
            {systemPaths.resolve(std::string("/etc/systemd/system/multi-user.target.wants/") + unitName),
             "systemd 服务启用链接"},
            {systemPaths.resolve(std::string("/lib/systemd/system/") + unitName), "systemd 服务单元"},
        },
        {
            {components / "VelmarGatekeeperAlert", "分身启动提示程序"},
            {systemPaths.toolsFolder(), "系统工具"},
            {systemPaths.codesignAnchorsFolder() / "velmar-development-ca.pem", "代码签名信任锚"},
            {systemPaths.packagedSignaturesFile(), "代码签名记录"},
            {systemPaths.resolve("/usr/share/polkit-1/actions/com.ostry.velma.administer.policy"), "管理员验证动作"},
        },
        // The folders of the job description and the anchors are ours here, and so is the one
        // that holds them.
        {components, components.parent_path(), launchDaemons, systemPaths.codesignAnchorsFolder(),
         systemPaths.codesignAnchorsFolder().parent_path()},
        [systemPaths] { helper::reloadServiceManager(systemPaths); },
    };
}

HelperUninstaller::HelperUninstaller(protocol::InstalledHelperPaths paths, std::shared_ptr<const InstalledItemRemoving> remover,
                                     PlatformInstallation platform)
    : paths_(std::move(paths)), remover_(std::move(remover)), platform_(std::move(platform)) {}

HelperUninstaller HelperUninstaller::forSystem(const SystemPaths& systemPaths) {
    return HelperUninstaller(protocol::InstalledHelperPaths::resolvedBy(systemPaths),
                             std::make_shared<FileSystemItemRemover>(), PlatformInstallation::resolvedBy(systemPaths));
}

Expected<bool, protocol::HelperFailure> HelperUninstaller::removeIfPresent(const std::filesystem::path& path,
                                                                           std::string_view label) const {
    // Absence is a result, not a failure, which lets callers tell "nothing was there" from "could
    // not be removed".
    if (!remover_->exists(path)) return false;
    if (auto removed = remover_->remove(path); !removed) {
        return unexpected(protocol::HelperFailure{protocol::HelperErrorCode::uninstallFailed,
                                                  "无法移除 " + std::string(label) + "。", removed.error().message,
                                                  std::nullopt});
    }
    return true;
}

Expected<HelperUninstaller::Result, protocol::HelperFailure> HelperUninstaller::uninstall() const {
    Result result;
    auto removed = removeIfPresent(paths_.launchDaemon, "LaunchDaemon");
    if (!removed) return unexpected(std::move(removed).error());
    result.removedLaunchDaemon = *removed;

    bool jobChanged = false;
    for (const auto& item : platform_.jobItems) {
        auto gone = removeIfPresent(item.path, item.label);
        if (!gone) return unexpected(std::move(gone).error());
        // One removed item is enough: a link that went and a unit that was absent give true.
        jobChanged |= *gone;
    }
    // The service manager forgets the job even when a later step fails.
    struct Reload {
        // References suffice because the guard is destroyed before the flag and the member they
        // point to. Its destructor runs on every return below, early failures included.
        const bool& changed;
        const std::function<void()>& reload;
        ~Reload() {
            // A default-constructed platform has no callback, and calling an empty std::function
            // would throw out of a destructor and end the process.
            if (changed && reload) reload();
        }
    } reload{jobChanged, platform_.reloadServiceManager};

    // Paths are borrowed from the uninstaller's own members and labels from literals, so both
    // outlive the array.
    struct Step {
        const std::filesystem::path& path;
        std::string_view label;
        bool isDaemonExecutable;
    };
    const Step steps[] = {
        {paths_.gatekeeperExecutable, "分身启动门卫", false},
        {paths_.legacyGatekeeperExecutable, "旧分身启动门卫", false},
        {paths_.gatekeeperResourceBundle, "分身启动门卫资源", false},
        {paths_.helperExecutable, "Helper", true},
        {paths_.legacyHelperExecutable, "旧 Helper", true},
    };
    for (const auto& step : steps) {
        auto outcome = removeIfPresent(step.path, step.label);
        if (!outcome) return unexpected(std::move(outcome).error());
        // Either name counts: with the current executable absent and the legacy one removed, the
        // result is true. The launcher's files leave it untouched.
        if (step.isDaemonExecutable) result.removedExecutable |= *outcome;
    }

    for (const auto& item : platform_.componentItems) {
        if (auto outcome = removeIfPresent(item.path, item.label); !outcome) return unexpected(std::move(outcome).error());
    }
    // Inner folders come before the ones that hold them; the other way round, a parent would still
    // have contents and stay.
    for (const auto& folder : platform_.folders) {
        if (auto emptied = removeIfEmpty(folder); !emptied)
            return unexpected(protocol::HelperFailure{protocol::HelperErrorCode::uninstallFailed, "无法移除 安装目录。",
                                                      folder.string() + ": " + emptied.error().message, std::nullopt});
    }
    return result;
}

}  // namespace velmar::helper
