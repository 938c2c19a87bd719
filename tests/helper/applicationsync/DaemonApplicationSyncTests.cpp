// The daemon keeps "/Applications" in step with the desktop entries while it runs, and its
// one-sync command serves a package's trigger.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/helper/applicationsync/SyncTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

// Waits, bounded, for the condition; whether it came.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class DaemonApplicationSync : public ::testing::Test {
protected:
    void SetUp() override { installHelperComponents(root.path()); }

    TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    fs::path entries = paths.resolve("/usr/share/applications");
    fs::path applications = paths.resolve("/Applications");
};

TEST_F(DaemonApplicationSync, ABundleFollowsItsEntryWithinSecondsAndNoOtherBundleIsTouched) {
    writeTextFile(applications / "Notes.app/Contents/Info.plist", "<plist><dict/></plist>");
    RunningDaemon daemon(paths, DaemonEnvironment::empty);
    ASSERT_TRUE(eventually([&] { return daemon.isListening(); }));

    // The folder appears after the daemon started: its parent is watched for it.
    writeTextFile(entries / "notes.desktop", desktopEntry("Type=Application\nName=Notes\nExec=/bin/true\n"));
    const auto generated = applications / "Notes (notes).app";
    EXPECT_TRUE(eventually([&] { return fs::exists(generated / "Contents/Info.plist"); }));

    writeTextFile(entries / "notes.desktop", desktopEntry("Type=Application\nName=Field Notes\nExec=/bin/true\n"));
    EXPECT_TRUE(eventually([&] { return fs::exists(applications / "Field Notes.app") && !fs::exists(generated); }));

    fs::remove(entries / "notes.desktop");
    EXPECT_TRUE(eventually([&] { return !fs::exists(applications / "Field Notes.app"); }));
    // The bundle made by hand under the entry's first name stays as it was.
    EXPECT_EQ(readTextFile(applications / "Notes.app/Contents/Info.plist"), "<plist><dict/></plist>");
}

TEST_F(DaemonApplicationSync, TheOneSyncCommandReportsWhatItDid) {
    writeTextFile(entries / "notes.desktop", desktopEntry("Type=Application\nName=Notes\nExec=/bin/true\n"));
    const auto daemon = paths.resolve("/Library/PrivilegedHelperTools/VelmarHelper");
    auto first = runCommand({daemon.string(), "--sync-applications"}, {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
    EXPECT_EQ(first.status, 0) << first.standardError;
    EXPECT_EQ(first.standardOutput, "1 added, 0 updated, 0 removed, 0 unchanged\n");
    EXPECT_TRUE(fs::exists(applications / "Notes.app"));
    auto second = runCommand({daemon.string(), "--sync-applications"}, {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
    EXPECT_EQ(second.standardOutput, "0 added, 0 updated, 0 removed, 1 unchanged\n");
}

}  // namespace
}  // namespace velmar::testing
