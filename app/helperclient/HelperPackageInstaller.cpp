/*
 * Installs the daemon by running the bundled package's own program through the authorization
 * program, and maps the exit status to a HelperInstallerFailure. install checks in turn that the
 * package is there and that only root can change it, and starts the child process only after both
 * hold. isChangeableOnlyByRoot resolves the path, then walks up to the root folder and down
 * through the contents, applying one ownership and mode test to what it meets.
 */
#include "app/helperclient/HelperPackageInstaller.h"

#include <sys/stat.h>

namespace velmar::app {

namespace fs = std::filesystem;

namespace {

// With owner root, mode 0775 passes for group 0 and fails for group 50, while 0777 fails for any
// group.
bool onlyRootWrites(const struct stat& info) {
    if (info.st_uid != 0 || (info.st_mode & S_IWOTH)) return false;
    return !(info.st_mode & S_IWGRP) || info.st_gid == 0;
}

bool onlyRootWrites(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && onlyRootWrites(info);
}

}  // namespace

bool isChangeableOnlyByRoot(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    if (error) return false;
    for (fs::path folder = resolved;; folder = folder.parent_path()) {
        if (!onlyRootWrites(folder)) return false;
        // The root folder is its own parent, so the walk would never end without this stop. It
        // comes after the test, so the root folder is tested too.
        if (folder == folder.root_path()) break;
    }
    if (!fs::is_directory(resolved, error)) return true;
    fs::recursive_directory_iterator entries(resolved, fs::directory_options::none, error);
    if (error) return false;
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished and only the final return tells the two apart.
    for (auto end = fs::recursive_directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return false;
        // On Linux lstat reports mode 0777 for a link, which onlyRootWrites would refuse.
        if (entries->is_symlink(error)) continue;
        if (!onlyRootWrites(entries->path())) return false;
    }
    return !error;
}

HelperPackageInstaller::HelperPackageInstaller(Bundle bundle, SystemPaths systemPaths,
                                               std::shared_ptr<ChildProcessRunning> runner, std::string privilegedRunner)
    : bundle_(std::move(bundle)),
      systemPaths_(std::move(systemPaths)),
      runner_(std::move(runner)),
      privilegedRunner_(std::move(privilegedRunner)) {}

std::vector<std::string> HelperPackageInstaller::installCommand(const fs::path& package, const SystemPaths& systemPaths,
                                                                const std::string& privilegedRunner) {
    std::vector<std::string> command{privilegedRunner, (package / helperPackageInstallProgram).string()};
    if (!systemPaths.isDefaultRoot()) {
        command.push_back("--root");
        command.push_back(systemPaths.root().string());
    }
    return command;
}

bool HelperPackageInstaller::isOffered() const {
    auto package = bundle_.resourcePath(helperPackageName, helperPackageType);
    std::error_code error;
    return package && fs::is_regular_file(fs::path(*package) / helperPackageInstallProgram, error);
}

QCoro::Task<Expected<void, HelperInstallerFailure>> HelperPackageInstaller::install() {
    auto package = bundle_.resourcePath(helperPackageName, helperPackageType);
    if (!package || !isOffered()) co_return unexpected(HelperInstallerFailure::packageMissing);
    // Root would run whatever a user put in a copy of the package they can change.
    if (!isChangeableOnlyByRoot(*package)) co_return unexpected(HelperInstallerFailure::packageUntrusted);
    auto command = installCommand(*package, systemPaths_, privilegedRunner_);
    auto program = command.front();
    auto exit = co_await runner_->run(std::move(program), {command.begin() + 1, command.end()});
    if (!exit) co_return unexpected(HelperInstallerFailure::openFailed);
    // A child ended by a signal gives -1 and lands in the default branch.
    switch (*exit) {
    case 0:
        co_return Expected<void, HelperInstallerFailure>{};
    case privilegedRunnerDismissedStatus:
        co_return unexpected(HelperInstallerFailure::dismissed);
    case privilegedRunnerNotAuthorizedStatus:
        co_return unexpected(HelperInstallerFailure::notAuthorized);
    default:
        co_return unexpected(HelperInstallerFailure::installationFailed);
    }
}

}  // namespace velmar::app
