#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "helper/appuninstall/ApplicationUninstallEngine.h"
#include "tests/support/TestSupport.h"

// A user's home and an "Applications" folder on a temporary root, a fixture application with
// the data it left, and the uninstall engine of that user on a registry whose clock the test
// moves.
namespace velmar::helper::testing {

class UninstallFixture {
public:
    UninstallFixture(uid_t uid, gid_t gid);

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path library() const { return home_ / "Library"; }
    std::filesystem::path applications() const { return root_.path() / "Applications"; }
    std::filesystem::path darwinRoot() const { return root_.systemPaths().darwinFoldersRoot(); }
    const velmar::testing::TemporaryRoot& root() const { return root_; }

    // "<Applications>/<name>.app" with an Info.plist naming `identifier`, the user's.
    std::filesystem::path plantApplication(const std::string& name, const std::string& identifier) const;
    // "<Applications>/<name>.app" holding "Wrapper/<inner>.app" and the link "WrappedBundle".
    std::filesystem::path plantWrappedApplication(const std::string& name, const std::string& inner,
                                                  const std::string& identifier) const;
    // A file, or a folder holding one, below the Library, the user's.
    std::filesystem::path plant(const std::string& relative, bool folder = true) const;
    void giveToUser(const std::filesystem::path& path) const;

    // Rebuilds the engine after the configuration changed.
    void rebuild();
    ApplicationUninstallEngine& engine() { return *engine_; }
    ApplicationUninstallPlanRegistry& registry() { return *registry_; }

    ApplicationUninstallEngineConfiguration configuration;
    std::vector<std::string> groupIdentifiers;
    bool running = false;
    double clockSeconds = 1000;

private:
    uid_t uid_;
    gid_t gid_;
    velmar::testing::TemporaryRoot root_;
    std::filesystem::path home_;
    std::shared_ptr<ApplicationUninstallPlanRegistry> registry_;
    std::unique_ptr<ApplicationUninstallEngine> engine_;
};

}  // namespace velmar::helper::testing
