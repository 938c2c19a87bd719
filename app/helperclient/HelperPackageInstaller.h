#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/model/Bundle.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::app {

// Why the daemon's installer did not install the daemon.
enum class HelperInstallerFailure {
    packageMissing,      // the package is not among the application's resources
    openFailed,          // the authorization program could not be started
    packageUntrusted,    // users other than root can change the package, so root must not run it
    dismissed,           // the user dismissed the authorization prompt
    notAuthorized,       // the user could not be authorized
    installationFailed,  // the package's installation program failed
};

// Installs the daemon; the application keeps running while the installation runs.
class HelperPackageInstalling {
public:
    virtual ~HelperPackageInstalling() = default;
    // Ends when the installation has ended.
    virtual QCoro::Task<Expected<void, HelperInstallerFailure>> install() = 0;
    // Whether there is an installer to offer. An application installed by the system's
    // package carries none: the package brings the daemon, and the package manager alone
    // installs it again.
    virtual bool isOffered() const { return true; }
};

// Runs a program as a child of the application and waits for it without blocking the
// main thread. The authorization program refuses to serve a caller that does not wait for
// it (a child of process 1).
class ChildProcessRunning {
public:
    virtual ~ChildProcessRunning() = default;
    // The program's exit status; -1 when a signal ended it; none when it could not start.
    virtual QCoro::Task<std::optional<int>> run(std::string program, std::vector<std::string> arguments) = 0;
};

inline constexpr char privilegedRunnerPath[] = "/usr/bin/pkexec";
inline constexpr char helperPackageName[] = "VelmarHelper";
inline constexpr char helperPackageType[] = "pkg";
// The package's own installation program, which installs the files beside it as root.
inline constexpr char helperPackageInstallProgram[] = "install-helper";

// Exit statuses of the authorization program besides the program's own.
inline constexpr int privilegedRunnerDismissedStatus = 126;
inline constexpr int privilegedRunnerNotAuthorizedStatus = 127;

// Whether only root can change `path`: it and every folder above it up to "/", and, for a
// folder, everything inside it (links aside, which nobody can retarget), are owned by root
// and writable by nobody else (a group write is root's only for root's group).
bool isChangeableOnlyByRoot(const std::filesystem::path& path);

// The application's installer: the package "VelmarHelper.pkg" among the bundle's resources,
// whose installation program runs as root through the system's authorization prompt.
class HelperPackageInstaller final : public HelperPackageInstalling {
public:
    HelperPackageInstaller(Bundle bundle, SystemPaths systemPaths, std::shared_ptr<ChildProcessRunning> runner,
                           std::string privilegedRunner = privilegedRunnerPath);

    // The command that installs a package into a system root (the root is named only when
    // it is not "/", since the authorization prompt passes no environment on).
    static std::vector<std::string> installCommand(const std::filesystem::path& package,
                                                   const SystemPaths& systemPaths,
                                                   const std::string& privilegedRunner = privilegedRunnerPath);

    // Offers only a package that nobody but root can change, then runs its installation
    // program through the authorization prompt and waits for it.
    QCoro::Task<Expected<void, HelperInstallerFailure>> install() override;
    // Whether the bundle carries the package (with its installation program).
    bool isOffered() const override;

private:
    Bundle bundle_;
    SystemPaths systemPaths_;
    std::shared_ptr<ChildProcessRunning> runner_;
    std::string privilegedRunner_;
};

}  // namespace velmar::app
