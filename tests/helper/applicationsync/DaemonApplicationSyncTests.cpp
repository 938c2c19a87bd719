// The daemon keeps "/Applications" in step with the desktop entries while it runs, and its
// one-sync command serves a package's trigger.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/helper/applicationsync/SyncTestSupport.h"
#include "tests/helper/service/DaemonTest.h"
#include "tests/platform/image/CostlyDocuments.h"
#include "tests/support/Sanitizer.h"

namespace velmar::testing {
namespace {

// Waits, bounded, for the condition; whether it came.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

// The processor time of the process's children that it has waited for.
std::chrono::milliseconds childrenProcessorTime(pid_t pid) {
    const auto stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
    // After the command in parentheses: state, then 12 fields, then the children's user and
    // system time.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 13; ++i) fields >> field;
    long long user = 0, system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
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

// Icons that made the renderer abort the daemon, take gigabytes or run for minutes in it: the
// sync renders them in confined children, leaves those entries without an icon, gives the
// others theirs, and the daemon answers its client all along, its own memory and processor
// time hardly touched: it spends less than its children spent on the icons.
TEST_F(DaemonTest, CostlyIconsMakeNoIconAndTheDaemonKeepsServing) {
    const auto icons = paths.resolve("/usr/share/icons/hicolor");
    writeTextFile(icons / "index.theme", "[Icon Theme]\nDirectories=scalable/apps\n[scalable/apps]\nSize=256\n"
                                         "Type=Scalable\nMinSize=8\nMaxSize=512\n");
    const auto costly = costlyDocuments();
    for (std::size_t i = 0; i < costly.size(); ++i)
        writeTextFile(icons / ("scalable/apps/costly" + std::to_string(i) + ".svg"), costly[i].document);
    writeTextFile(icons / "scalable/apps/plain.svg", svgDocument("<rect width=\"16\" height=\"16\" fill=\"red\"/>"));

    auto statusAnswered = [&] {
        const auto lines = probeAsUser({"status", "4"});
        return !lines.empty() && !responseOn(lines.at(0)).failure;
    };
    ASSERT_TRUE(statusAnswered());
    const auto processorBefore = daemon->processorTime();
    const auto childrenBefore = childrenProcessorTime(daemon->pid());
    const auto residentBefore = daemon->residentBytes();
    daemon->resetPeakResidentBytes();

    // Written last and after the costly ones in the sync's order: once its bundle is there, the
    // sync has been through them all.
    const auto entries = paths.resolve("/usr/share/applications");
    for (std::size_t i = 0; i < costly.size(); ++i)
        writeTextFile(entries / ("costly" + std::to_string(i) + ".desktop"),
                      desktopEntry("Type=Application\nName=Costly " + std::to_string(i) +
                                   "\nExec=/bin/true\nIcon=costly" + std::to_string(i) + "\n"));
    writeTextFile(entries / "plain.desktop", desktopEntry("Type=Application\nName=Plain\nExec=/bin/true\nIcon=plain\n"));
    const auto applications = paths.resolve("/Applications");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::exists(applications / "Plain.app/Contents/Info.plist") && std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(statusAnswered());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(fs::exists(applications / "Plain.app/Contents/Info.plist"));
    EXPECT_TRUE(statusAnswered());

    EXPECT_EQ(infoOf(applications / "Plain.app").string("CFBundleIconFile"), "AppIcon.png");
    for (std::size_t i = 0; i < costly.size(); ++i) {
        SCOPED_TRACE(costly[i].name);
        const auto bundle = applications / ("Costly " + std::to_string(i) + ".app");
        ASSERT_TRUE(fs::exists(bundle / "Contents/Info.plist"));
        EXPECT_FALSE(infoOf(bundle).string("CFBundleIconFile"));
        EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/AppIcon.png"));
    }
    const auto own = daemon->processorTime() - processorBefore;
    const auto children = childrenProcessorTime(daemon->pid()) - childrenBefore;
    std::printf("daemon processor time %lld ms, its children's %lld ms\n", static_cast<long long>(own.count()),
                static_cast<long long>(children.count()));
    EXPECT_LT(own, children);
    if (residentMemoryBoundsApply()) {
        EXPECT_LT(daemon->peakResidentBytes(), residentBefore + std::size_t{100} * 1024 * 1024);
    }
}

}  // namespace
}  // namespace velmar::testing
