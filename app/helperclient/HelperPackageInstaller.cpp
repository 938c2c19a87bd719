#include "app/helperclient/HelperPackageInstaller.h"

namespace velmar::app {

namespace fs = std::filesystem;

HelperPackageInstaller::HelperPackageInstaller(Bundle bundle, SystemPaths systemPaths,
                                               std::shared_ptr<DetachedProcessStarting> starter)
    : bundle_(std::move(bundle)), systemPaths_(std::move(systemPaths)), starter_(std::move(starter)) {}

std::vector<std::string> HelperPackageInstaller::installCommand(const fs::path& package,
                                                                const SystemPaths& systemPaths) {
    std::vector<std::string> command{privilegedRunnerPath, (package / helperPackageInstallProgram).string()};
    if (!systemPaths.isDefaultRoot()) {
        command.push_back("--root");
        command.push_back(systemPaths.root().string());
    }
    return command;
}

Expected<void, HelperInstallerFailure> HelperPackageInstaller::install() {
    auto package = bundle_.resourcePath(helperPackageName, helperPackageType);
    std::error_code error;
    if (!package || !fs::is_regular_file(fs::path(*package) / helperPackageInstallProgram, error))
        return unexpected(HelperInstallerFailure::packageMissing);
    auto command = installCommand(*package, systemPaths_);
    if (!starter_->startDetached(command.front(), {command.begin() + 1, command.end()}))
        return unexpected(HelperInstallerFailure::openFailed);
    return {};
}

}  // namespace velmar::app
