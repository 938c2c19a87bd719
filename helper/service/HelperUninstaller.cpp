#include "helper/service/HelperUninstaller.h"

#include <cstring>
#include <string>
#include <system_error>

namespace velmar::helper {

bool FileSystemItemRemover::exists(const std::filesystem::path& path) const {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

Status FileSystemItemRemover::remove(const std::filesystem::path& path) const {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return failure(error.message(), error.value());
    return {};
}

HelperUninstaller::HelperUninstaller(protocol::InstalledHelperPaths paths, std::shared_ptr<const InstalledItemRemoving> remover)
    : paths_(std::move(paths)), remover_(std::move(remover)) {}

Expected<bool, protocol::HelperFailure> HelperUninstaller::removeIfPresent(const std::filesystem::path& path,
                                                                           std::string_view label) const {
    if (!remover_->exists(path)) return false;
    if (auto removed = remover_->remove(path); !removed) {
        return unexpected(protocol::HelperFailure{protocol::HelperErrorCode::uninstallFailed,
                                                  "无法移除 " + std::string(label) + "。", removed.error().message,
                                                  std::nullopt});
    }
    return true;
}

Expected<HelperUninstaller::Result, protocol::HelperFailure> HelperUninstaller::uninstall() const {
    struct Step {
        const std::filesystem::path& path;
        std::string_view label;
    };
    const Step steps[] = {
        {paths_.launchDaemon, "LaunchDaemon"},
        {paths_.gatekeeperExecutable, "分身启动门卫"},
        {paths_.legacyGatekeeperExecutable, "旧分身启动门卫"},
        {paths_.gatekeeperResourceBundle, "分身启动门卫资源"},
        {paths_.helperExecutable, "Helper"},
        {paths_.legacyHelperExecutable, "旧 Helper"},
    };
    bool removed[std::size(steps)] = {};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        auto outcome = removeIfPresent(steps[i].path, steps[i].label);
        if (!outcome) return unexpected(std::move(outcome).error());
        removed[i] = *outcome;
    }
    return Result{removed[0], removed[4] || removed[5]};
}

}  // namespace velmar::helper
