/*
 * Builds the surroundings the uninstall tests run in: a temporary root with a home, an
 * Applications folder and a root for the per-user cache folders, and an engine configured to look
 * there. Callbacks ask the fixture for the group identifiers, the running state and the time, so a
 * test sets those fields and the next call sees them; other settings reach the engine through
 * rebuild(). The planting methods write files under the process's account and then hand them to
 * the user, an order that must be kept.
 */
#include "tests/helper/appuninstall/UninstallTestSupport.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper::testing {

namespace fsys = std::filesystem;

// The home is made on root_, which works because root_ is declared before home_ and so is built
// first. The callbacks keep `this`, so a fixture must stay at its address.
UninstallFixture::UninstallFixture(uid_t uid, gid_t gid) : uid_(uid), gid_(gid), home_(makeHome(root_.path(), uid, gid)) {
    registry_ = std::make_shared<ApplicationUninstallPlanRegistry>([this] { return Timestamp{clockSeconds}; });
    fsys::create_directories(applications());
    fsys::create_directories(darwinRoot());
    fsys::create_directories(library());
    velmar::testing::chownTree(library(), uid, gid);
    configuration.homeDirectory = home_;
    configuration.userID = uid;
    configuration.groupID = gid;
    configuration.systemApplicationsFolder = applications();
    configuration.registry = registry_;
    configuration.darwinFoldersRoot = darwinRoot();
    configuration.entitlementGroupIdentifiers = [this](const fsys::path&) -> EngineResult<std::vector<std::string>> {
        return groupIdentifiers;
    };
    configuration.isApplicationRunning = [this](const fsys::path&) -> EngineResult<bool> { return running; };
    configuration.signedCodeIdentifier = [](const fsys::path& bundle) -> std::optional<std::string> {
        // An Info.plist directly in the bundle, as in the inner bundle of plantWrappedApplication,
        // is tried before the one in Contents.
        auto info = plist::readFile(bundle / "Info.plist");
        if (!info) info = plist::readFile(bundle / "Contents/Info.plist");
        if (!info) return std::nullopt;
        return info->string("CFBundleIdentifier");
    };
    rebuild();
}

// The registry is shared through the configuration, so plans made before a rebuild can still be
// looked up.
void UninstallFixture::rebuild() { engine_ = std::make_unique<ApplicationUninstallEngine>(configuration); }

fsys::path UninstallFixture::plantApplication(const std::string& name, const std::string& identifier) const {
    const auto bundle = applications() / (name + ".app");
    writeInfoPlist(bundle / "Contents/Info.plist", {{"CFBundlePackageType", "APPL"},
                                                    {"CFBundleIdentifier", identifier},
                                                    {"CFBundleName", name},
                                                    {"CFBundleExecutable", name},
                                                    {"CFBundleShortVersionString", "2.1"}});
    velmar::testing::writeTextFile(bundle / "Contents/MacOS" / name, "#!/bin/sh\n", 0755);
    velmar::testing::chownTree(bundle, uid_, gid_);
    return bundle;
}

fsys::path UninstallFixture::plantWrappedApplication(const std::string& name, const std::string& inner,
                                                     const std::string& identifier) const {
    const auto bundle = applications() / (name + ".app");
    writeInfoPlist(bundle / "Wrapper" / (inner + ".app") / "Info.plist",
                   {{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", identifier}, {"CFBundleName", inner}});
    velmar::testing::writeTextFile(bundle / "Wrapper" / (inner + ".app") / inner, "#!/bin/sh\n", 0755);
    // A relative link, resolved from the bundle's own folder.
    fsys::create_symlink("Wrapper/" + inner + ".app", bundle / "WrappedBundle");
    velmar::testing::chownTree(bundle, uid_, gid_);
    return bundle;
}

fsys::path UninstallFixture::plant(const std::string& relative, bool folder) const {
    const auto path = library() / relative;
    velmar::testing::writeTextFile(folder ? path / "inside" : path, "data of " + relative);
    giveToUser(path);
    return path;
}

void UninstallFixture::giveToUser(const fsys::path& path) const {
    velmar::testing::chownTree(path, uid_, gid_);
    const auto library = this->library().string();
    // Walks up from the parent and ends once it has left the Library: for Library/Caches/x it
    // gives Caches and the Library to the user, but not the home.
    for (auto folder = path.parent_path(); folder.string().starts_with(library); folder = folder.parent_path())
        if (::lchown(folder.c_str(), uid_, gid_) != 0) ADD_FAILURE() << "lchown " << folder;
}

}  // namespace velmar::helper::testing
