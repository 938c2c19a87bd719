// The running-application monitor over /proc: a program of a fixture bundle is seen
// starting and stopping, matched to its bundle by the program's path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/desktop/ApplicationRunningMonitor.h"
#include "platform/desktopentry/GeneratedBundleInfo.h"
#include "platform/plist/PropertyList.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;

struct ProgramCase {
    const char* name;
    bool script;          // a shell script rather than a program of its own
    bool watchedByPidfd;  // started by us and handed to the monitor
};

class ApplicationRunningMonitorTest : public ::testing::TestWithParam<ProgramCase> {};

// Nothing asks it to look: its own looks at /proc see the program start and stop. A program
// this application started and handed to it is seen ending without a look (it would not look
// again for an hour).
TEST_P(ApplicationRunningMonitorTest, SeesTheBundleProgramStartAndStop) {
    QTemporaryDir folder;
    auto bundle = fs::path(folder.path().toStdString()) / "Sleeper.app";
    // Cases run side by side: each watches an identifier of its own.
    auto identifier = "com.example.sleeper." + std::to_string(::getpid());
    writeApplicationBundle(bundle, "<key>CFBundleIdentifier</key><string>com.Example.Sleeper." +
                                       std::to_string(::getpid()) + "</string>");
    auto program = bundle / "Contents/MacOS/sleeper";
    fs::create_directories(program.parent_path());
    if (GetParam().script)
        writeBytes(program, "#!/bin/sh\nwhile :; do sleep 0.05; done\n");
    else
        fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);

    const bool watched = GetParam().watchedByPidfd;
    ApplicationRunningMonitor monitor({::getuid(), watched ? std::chrono::milliseconds(std::chrono::hours(1))
                                                           : std::chrono::milliseconds(100)});
    std::vector<std::set<std::string>> reported;
    monitor.setOnChange([&](const std::set<std::string>& running) { reported.push_back(running); });
    monitor.start();
    monitor.start();  // a second start only refreshes
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_FALSE(reported.back().contains(identifier));

    QProcess sleeper;
    sleeper.start(QString::fromStdString(program.string()), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted(2000));
    if (watched) {
        monitor.watchStartedProcess(pid_t(sleeper.processId()));
        monitor.refresh();
    }
    // However long a look at every process of the user takes on a busy machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.runningBundleIdentifiers().contains(identifier); }, 30'000));
    EXPECT_TRUE(reported.back().contains(identifier));

    sleeper.kill();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !monitor.runningBundleIdentifiers().contains(identifier); }, 30'000));
    EXPECT_FALSE(reported.back().contains(identifier));
    sleeper.waitForFinished(-1);
}

INSTANTIATE_TEST_SUITE_P(Programs, ApplicationRunningMonitorTest,
                         ::testing::Values(ProgramCase{"Program", false, false}, ProgramCase{"Script", true, false},
                                           ProgramCase{"WatchedProgram", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A bundle the sync made of an entry that runs its tool through a shell: the user's own shell
// and Python never show it running, nor a shell its start ran in turn; its tool, and what its
// start ran, do.
TEST(GeneratedApplicationRunningTest, OnlyItsOwnProgramAndItsStartsShowItRunning) {
    QTemporaryDir folder;
    const auto applications = fs::canonical(folder.path().toStdString()) / "Applications";
    const auto tool = fs::path(applications.parent_path()) / "opt/tool/bin/tool";
    fs::create_directories(tool.parent_path());
    fs::copy_file("/bin/sleep", tool);
    fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
    const auto bundle = applications / "Tool.app";
    const auto identifier = "desktop.tool." + std::to_string(::getpid());
    desktop::GeneratedBundleInfo info;
    info.desktopFileId = "tool.desktop";
    info.entryPath = "/usr/share/applications/tool.desktop";
    info.contentHash = "00ff";
    info.programs = {tool};
    plist::Dictionary dictionary{{"CFBundleIdentifier", identifier}, {"CFBundleName", "Tool"}};
    dictionary.emplace(desktop::generatedBundleKey, info.toPropertyList());
    writeBytes(bundle / "Contents/Info.plist", plist::toXml(plist::Value(dictionary)).value());
    writeBytes(bundle / desktop::generatedEntryFile,
               "[Desktop Entry]\nType=Application\nName=Tool\nExec=sh -c \"exec " + tool.string() + "\"\n");
    ASSERT_EQ(::geteuid(), 0u) << "the bundle must be root's";

    // Looks only when asked: what it sees does not hang on how soon it looks.
    ApplicationRunningMonitor monitor({::getuid(), std::chrono::hours(1), applications});
    auto runs = [&](const QString& program, const QStringList& arguments, const QStringList& environment, bool shown) {
        QProcess process;
        auto variables = QProcessEnvironment::systemEnvironment();
        for (const auto& variable : environment) variables.insert(variable.section('=', 0, 0), variable.section('=', 1));
        process.setProcessEnvironment(variables);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(-1));  // started: its program runs
        // A start that says what it is from a shell does so once the shell has run that far.
        const auto seen = [&] {
            monitor.refresh();
            return monitor.runningBundleIdentifiers().contains(identifier);
        };
        if (shown) (void)QTest::qWaitFor(seen, 10'000);
        EXPECT_EQ(seen(), shown) << program.toStdString() << " " << arguments.join(' ').toStdString();
        process.kill();
        process.waitForFinished(-1);
        monitor.refresh();
        EXPECT_FALSE(monitor.runningBundleIdentifiers().contains(identifier));
    };
    runs(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line")}, {}, false);
    runs(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(30)")}, {}, false);
    runs(QString::fromStdString(tool.string()), {QStringLiteral("30")}, {}, true);
    // What its start ran shows it running; a shell that one started in turn does not.
    const auto started = QString::fromLatin1(process::startedBundleVariable) + "=" + QString::fromStdString(bundle.string());
    runs(QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"), QStringLiteral("export %1=$$; exec sh -c 'read line'").arg(process::startedProcessVariable)},
         {started}, true);
    runs(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read line")},
         {started, QString::fromLatin1(process::startedProcessVariable) + "=1"}, false);
}

// A refresh without a handler only keeps the set; identifiers are kept in small letters and
// unreadable bundles are skipped.
TEST(ApplicationRunningMonitorRefreshTest, KeepsLowerCasedIdentifiersOfReadableBundles) {
    ApplicationRunningMonitor monitor(
        {::getuid()}, [] { return std::set<fs::path>{"/A.app", "/B.app"}; },
        [](const fs::path& bundle) -> std::optional<std::string> {
            if (bundle == "/A.app") return "COM.Example.A";
            return std::nullopt;
        });
    monitor.refresh();
    EXPECT_EQ(monitor.runningBundleIdentifiers(), (std::set<std::string>{"com.example.a"}));
}

// A notice that arrives after the monitor is gone refreshes nothing.
TEST(ApplicationRunningMonitorRefreshTest, NoticeAfterTheMonitorIsGoneDoesNothing) {
    int refreshes = 0;
    {
        ApplicationRunningMonitor monitor(
            {::getuid()}, [&] { ++refreshes; return std::set<fs::path>{}; }, [](const fs::path&) { return std::nullopt; });
        monitor.scheduleRefresh();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, 0);
}

}  // namespace
}  // namespace velmar::app::testing
