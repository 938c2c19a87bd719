/*
 * Sets up a user's home on a temporary root and plants in it what a clone deletion has to find.
 * The constructor builds the clone engine first, then the plan registry, and from both the
 * deletion engine. The planting methods write files as the test process and hand them over to the
 * user afterwards, so the test has to run with the right to change owners. Paths and manifest all
 * come from one fixed clone identity, which is why inspection requests match what was planted.
 */
#include "tests/helper/clonedeletion/DeletionTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "helper/protocol/LimitedJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper::testing {

namespace fsys = std::filesystem;

// home_ is made inside root_, which works because root_ is declared before it in the class; keep
// that order.
DeletionFixture::DeletionFixture(uid_t uid, gid_t gid)
    : uid_(uid),
      gid_(gid),
      home_(makeHome(root_.path(), uid, gid)),
      identity_(protocol::CloneIdentity::derivedFrom(*Uuid::parse("2468ACE0-1357-4BDF-8ACE-0123456789AB"))) {
    runner_ = std::make_shared<ScriptedCommandRunner>(cleanSignatureResponder);
    cloneEngine_ = makeEngine(home_, uid, gid, runner_, root_.systemPaths());
    // The clock is read through this at each call, so a test that sets clockSeconds moves the
    // registry's time at once. The registry must not be used after the fixture is gone.
    registry_ = std::make_shared<CloneDeletionPlanRegistry>([this] { return Timestamp{clockSeconds}; });
    // engineFor passes on cloneEngine_ and registry_, so both have to be set by now.
    engine_ = std::make_unique<CloneDeletionEngine>(engineFor(home_, uid));
    fsys::create_directories(darwinRoot());
}

fsys::path DeletionFixture::cloneFolder() const { return cloneEngine_->layoutFor(identity_).cloneDirectory(); }

CloneDeletionEngine DeletionFixture::engineFor(const fsys::path& home, uid_t uid) const {
    return CloneDeletionEngine(home, uid, gid_, cloneEngine_, registry_, darwinRoot());
}

void DeletionFixture::giveToUser(const fsys::path& path) const {
    velmar::testing::chownTree(path, uid_, gid_);
    // The folders on the way, up to the Library, as far as they lie in it.
    const auto library = this->library().string();
    // For "Library/Caches/x" this changes Caches, then Library, and stops at the home. A path
    // outside the Library gets no folder above it changed.
    for (auto folder = path.parent_path(); folder.string().starts_with(library); folder = folder.parent_path())
        EXPECT_EQ(::lchown(folder.c_str(), uid_, gid_), 0) << folder;
}

// Manifest, Info.plist and folder layout all carry the same identity.
void DeletionFixture::plantClone(const std::string& displayName) const {
    const auto layout = cloneEngine_->layoutFor(identity_);
    protocol::HelperCloneManifest manifest;
    manifest.cloneID = identity_.id;
    manifest.shortID = identity_.shortID;
    manifest.sourceBundleIdentifier = "com.example.Sample";
    manifest.cloneBundleIdentifier = identity_.bundleIdentifier();
    manifest.displayName = displayName;
    manifest.applicationPath = layout.cloneApplication().string();
    velmar::testing::writeTextFile(layout.cloneDirectory() / protocol::cloneManifestFileName,
                                   textOf(*protocol::encodeLimitedJSON(manifest)));
    writeInfoPlist(layout.cloneApplication() / "Contents/Info.plist",
                   {{"CFBundleIdentifier", identity_.bundleIdentifier()}, {"CFBundleExecutable", "Sample"}});
    velmar::testing::writeTextFile(layout.cloneApplication() / "Contents/MacOS/Sample", "#!/bin/sh\n", 0755);
    velmar::testing::writeTextFile(layout.cloneDirectory() / "UserData/state", "the clone's own data");
    velmar::testing::chownTree(layout.cloneDirectory(), uid_, gid_);
}

fsys::path DeletionFixture::plant(const std::string& relative, bool folder) const {
    const auto path = library() / relative;
    velmar::testing::writeTextFile(folder ? path / "inside" : path, "data of " + relative);
    giveToUser(path);
    return path;
}

fsys::path DeletionFixture::plantDarwinRoot(const std::string& first, const std::string& second,
                                            const std::string& kind) const {
    const auto folder = darwinRoot() / first / second / kind;
    fsys::create_directories(folder);
    // Starts at the second level, so the first keeps the owner it was created with.
    velmar::testing::chownTree(darwinRoot() / first / second, uid_, gid_);
    return folder;
}

}  // namespace velmar::helper::testing
