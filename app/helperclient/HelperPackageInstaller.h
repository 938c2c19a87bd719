#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/model/Bundle.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::app {

// Why the daemon's installer could not be handed to the system.
enum class HelperInstallerFailure {
    packageMissing,  // the package is not among the application's resources
    openFailed,      // the system refused to start it
};

// Starts the installation of the daemon; the installation itself runs outside the
// application, and its end is not reported here.
class HelperPackageInstalling {
public:
    virtual ~HelperPackageInstalling() = default;
    virtual Expected<void, HelperInstallerFailure> install() = 0;
};

// Starts a program that lives on without the application.
class DetachedProcessStarting {
public:
    virtual ~DetachedProcessStarting() = default;
    // Whether the program could be started.
    virtual bool startDetached(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

inline constexpr char privilegedRunnerPath[] = "/usr/bin/pkexec";
inline constexpr char helperPackageName[] = "VelmarHelper";
inline constexpr char helperPackageType[] = "pkg";
// The package's own installation program, which installs the files beside it as root.
inline constexpr char helperPackageInstallProgram[] = "install-helper";

// The application's installer: the package "VelmarHelper.pkg" among the bundle's resources,
// whose installation program runs as root through the system's authorization prompt.
class HelperPackageInstaller final : public HelperPackageInstalling {
public:
    HelperPackageInstaller(Bundle bundle, SystemPaths systemPaths, std::shared_ptr<DetachedProcessStarting> starter);

    // The command that installs a package into a system root (the root is named only when
    // it is not "/", since the authorization prompt passes no environment on).
    static std::vector<std::string> installCommand(const std::filesystem::path& package,
                                                   const SystemPaths& systemPaths);

    // Returns as soon as the installation has started.
    Expected<void, HelperInstallerFailure> install() override;

private:
    Bundle bundle_;
    SystemPaths systemPaths_;
    std::shared_ptr<DetachedProcessStarting> starter_;
};

}  // namespace velmar::app
