#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "helper/clonedeletion/CloneDeletionEngine.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/support/TestSupport.h"

// A user's home with a clone and its data on a temporary root, the clone engine and the clone
// deletion engine of that user, and a plan registry on a clock the test moves.
namespace velmar::helper::testing {

class DeletionFixture {
public:
    DeletionFixture(uid_t uid, gid_t gid);

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path library() const { return home_ / "Library"; }
    std::filesystem::path darwinRoot() const { return root_.systemPaths().darwinFoldersRoot(); }
    const velmar::testing::TemporaryRoot& root() const { return root_; }
    const protocol::CloneIdentity& identity() const { return identity_; }
    // The clone bundle identifier.
    std::string b() const { return identity_.bundleIdentifier(); }
    std::filesystem::path cloneFolder() const;

    protocol::InspectCloneDeletionRequest request() const {
        return {identity_.id, identity_.shortID, identity_.bundleIdentifier()};
    }

    // A clone folder with a manifest naming the clone and a small "Clone.app", the user's.
    void plantClone(const std::string& displayName = "工作分身") const;
    // A file, or a folder holding one, below the Library, everything on the way the user's.
    std::filesystem::path plant(const std::string& relative, bool folder = true) const;
    // "<darwin root>/<first>/<second>/<C or T>" made the user's (the first level root's).
    std::filesystem::path plantDarwinRoot(const std::string& first, const std::string& second,
                                          const std::string& kind) const;
    // Gives a tree to the user, and the folders above it as far as they lie in the Library.
    void giveToUser(const std::filesystem::path& path) const;

    // The deletion engine of this user (or of another account with the same registry).
    CloneDeletionEngine& engine() { return *engine_; }
    CloneDeletionEngine engineFor(const std::filesystem::path& home, uid_t uid) const;
    CloneDeletionPlanRegistry& registry() { return *registry_; }
    // The tools the clone engine ran.
    std::vector<std::vector<std::string>> toolCalls() const { return runner_->calls(); }

    double clockSeconds = 1000;

private:
    uid_t uid_;
    gid_t gid_;
    velmar::testing::TemporaryRoot root_;
    std::filesystem::path home_;
    protocol::CloneIdentity identity_;
    std::shared_ptr<ScriptedCommandRunner> runner_;
    std::shared_ptr<const CloneEngine> cloneEngine_;
    std::shared_ptr<CloneDeletionPlanRegistry> registry_;
    std::unique_ptr<CloneDeletionEngine> engine_;
};

}  // namespace velmar::helper::testing
