// The main window's content: pages by the sidebar selection, the clone count, the daemon
// card, the banner and the toast; screenshots in both interface languages.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "app/shell/AppShellView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ReturnedHomeEntriesPrompt.h"
#include "app/shell/SidebarView.h"
#include "tests/app/helperclient/HelperClientDouble.h"
#include "tests/app/helperclient/HelperPresenceDouble.h"
#include "tests/app/screens/AccessibleTree.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/store/CloneSessionFoldersDouble.h"

namespace velmar::app {
namespace {

using testing::ShellFixture;

// Kept under the build folder's screenshots, to be looked at.
void saveScreenshot(QWidget& widget, const QString& name) {
    QApplication::processEvents();
    QString path = QDir(QStringLiteral(VELMAR_BUILD_DIR)).filePath(QStringLiteral("screenshots/%1").arg(name));
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(widget.grab().save(path));
    std::printf("screenshot: %s\n", path.toUtf8().constData());
}

QString pageTitle(const AppShellView& view) {
    auto* title = view.currentSectionScreen()->findChild<QLabel*>(QStringLiteral("pageTitle"));
    return title ? title->text() : QString();
}

TEST(RootViewTest, TheSidebarSwitchesPagesThroughTheStore) {
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    application->launch();
    AppShellView& view = application->rootView();
    EXPECT_EQ(pageTitle(view), QStringLiteral("Workspaces"));

    QTest::mouseClick(view.sidebar()->row(SidebarSection::settings), Qt::LeftButton);
    EXPECT_EQ(application->store().selectedSection(), SidebarSection::settings);
    EXPECT_EQ(pageTitle(view), QStringLiteral("Settings"));
    EXPECT_TRUE(view.sidebar()->row(SidebarSection::settings)->isChecked());
    EXPECT_FALSE(view.sidebar()->row(SidebarSection::workspaces)->isChecked());

    // Only the clones row counts, and it shows 0 too.
    EXPECT_TRUE(view.sidebar()->row(SidebarSection::clones)->badge()->isVisibleTo(view.sidebar()));
    EXPECT_EQ(view.sidebar()->row(SidebarSection::clones)->badge()->text(), QStringLiteral("0"));
    EXPECT_FALSE(view.sidebar()->row(SidebarSection::settings)->badge()->isVisibleTo(view.sidebar()));
}

TEST(RootViewTest, TheDaemonCardOpensTheInstallationPromptWhenTheDaemonIsMissing) {
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    application->launch();
    AppShellView& view = application->rootView();
    EXPECT_EQ(view.sidebar()->helperCard()->toolTip(), QStringLiteral("Install"));

    QTest::mouseClick(view.sidebar()->helperCard(), Qt::LeftButton);
    EXPECT_TRUE(application->store().helper().isShowingInstallationPrompt());
    ASSERT_TRUE(view.installationPrompt());
    EXPECT_TRUE(view.installationPrompt()->isVisible());

    view.installationPrompt()->reject();
    EXPECT_FALSE(application->store().helper().isShowingInstallationPrompt());
}

// The daemon brought by the system's package: the application has no installer to offer.
struct SystemPackageInstaller final : HelperPackageInstalling {
    int installs = 0;
    bool isOffered() const override { return false; }
    QCoro::Task<Expected<void, HelperInstallerFailure>> install() override {
        ++installs;
        co_return unexpected(HelperInstallerFailure::packageMissing);
    }
};

// A case's test named by its language.
constexpr auto byLanguage = [](const auto& info) {
    return std::string(info.param.language == AppLanguage::english ? "English" : "Chinese");
};

// The application started in `language`.
std::unique_ptr<VelmarApplication> launchedIn(ShellFixture& fixture, AppLanguage language) {
    auto application = fixture.makeApplication();
    application->store().setAppLanguage(language);
    application->launch();
    return application;
}

struct PackagePromptCase {
    AppLanguage language;
    const char* reinstall;  // what the prompt tells the user to run
    const char* confirm;
    const char* screenshot;
};

class SystemPackagePromptTest : public ::testing::TestWithParam<PackagePromptCase> {};

// Installed by the system's package, the daemon card names no action and its prompt only tells
// how to have the package manager reinstall the daemon, with one button that closes it; the
// prompt in both languages is written for review.
TEST_P(SystemPackagePromptTest, TellsHowToReinstallThePackageAndOffersNoInstaller) {
    ShellFixture fixture;
    auto installer = std::make_shared<SystemPackageInstaller>();
    fixture.storeFixture.moreServices = [installer](StoreServices& services) { services.helperPackageInstaller = installer; };
    auto application = launchedIn(fixture, GetParam().language);
    AppShellView& view = application->rootView();
    EXPECT_EQ(view.sidebar()->helperCard()->toolTip(), QString());

    QTest::mouseClick(view.sidebar()->helperCard(), Qt::LeftButton);
    ASSERT_TRUE(view.installationPrompt());
    QMessageBox& prompt = *view.installationPrompt();
    EXPECT_TRUE(prompt.text().contains(QLatin1String(GetParam().reinstall))) << prompt.text().toStdString();
    ASSERT_EQ(prompt.buttons().size(), 1);
    EXPECT_EQ(prompt.buttons().front()->text(), QString::fromUtf8(GetParam().confirm));

    saveScreenshot(prompt, QLatin1String(GetParam().screenshot));

    prompt.buttons().front()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.installationPrompt(); }, 2000));
    EXPECT_FALSE(application->store().helper().isShowingInstallationPrompt());
    EXPECT_FALSE(application->store().helper().isInstalling());
    EXPECT_EQ(installer->installs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, SystemPackagePromptTest,
    ::testing::Values(PackagePromptCase{AppLanguage::english, "sudo apt install --reinstall velmar", "OK",
                                        "helper-system-package-en.png"},
                      PackagePromptCase{AppLanguage::simplifiedChinese, "sudo apt install --reinstall velmar", "好",
                                        "helper-system-package-zh-Hans.png"}),
    byLanguage);

struct StoppedDaemonCase {
    AppLanguage language;
    const char* status;
};

class StoppedDaemonCardTest : public ::testing::TestWithParam<StoppedDaemonCase> {};

// The package's daemon is in place but does not run (nothing starts it where systemd does not run
// the machine): the card says it is not running, not that it is unavailable, and its prompt tells
// how to start it with systemd and without.
TEST_P(StoppedDaemonCardTest, SaysTheDaemonIsNotRunningAndHowToStartIt) {
    ShellFixture fixture;
    fixture.storeFixture.moreServices = [](StoreServices& services) {
        services.helperPackageInstaller = std::make_shared<SystemPackageInstaller>();
        services.helperClient =
            testing::HelperClientDouble::answeringStatus([]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
                co_return unexpected(HelperClientError(HelperConnectionError::connectionInvalidated));
            });
    };
    auto application = launchedIn(fixture, GetParam().language);
    AppShellView& view = application->rootView();
    auto* card = view.sidebar()->helperCard();
    const auto status = QString::fromUtf8(GetParam().status);
    const char* language = GetParam().language == AppLanguage::english ? "en" : "zh-Hans";
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->accessibleDescription() == status; }, 5000))
        << card->accessibleDescription().toStdString();

    saveScreenshot(*view.sidebar(), QStringLiteral("helper-not-running-%1.png").arg(QLatin1String(language)));

    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(view.installationPrompt());
    const auto message = view.installationPrompt()->text();
    for (const char* command : {"sudo systemctl restart com.ostry.velma.helper",
                                "sudo start-stop-daemon --start --background --exec /usr/libexec/velmar/VelmarHelper"})
        EXPECT_TRUE(message.contains(QLatin1String(command))) << message.toStdString();
    saveScreenshot(*view.installationPrompt(), QStringLiteral("helper-not-running-prompt-%1.png").arg(QLatin1String(language)));
    view.installationPrompt()->reject();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, StoppedDaemonCardTest,
    ::testing::Values(StoppedDaemonCase{AppLanguage::english, "Not running"},
                      StoppedDaemonCase{AppLanguage::simplifiedChinese, "未运行"}),
    byLanguage);

struct PresenceCase {
    AppLanguage language;
    const char* installed;
    const char* notRunning;
    const char* done;
    const char* failed;
    const char* unreachable;  // the failure a request meets while the daemon is gone
};

// The application launched over a daemon as its card meets it: this build's status until `error`
// says what a request meets instead; its presence as `presence` tells it.
struct DaemonCardFixture {
    explicit DaemonCardFixture(AppLanguage language) {
        fixture.storeFixture.moreServices = [error = error, presence = presence](StoreServices& services) {
            services.helperPackageInstaller = std::make_shared<SystemPackageInstaller>();
            services.requiredHelperBuild = 7;
            services.helperPresence = presence;
            services.helperRetryPolicy.stoppedDaemonInterval = std::chrono::milliseconds(100);
            services.helperClient = testing::HelperClientDouble::answeringStatus(
                [error]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
                    if (*error) co_return unexpected(HelperClientError(**error));
                    co_return testing::capableHelperStatus(7);
                });
        };
        application = launchedIn(fixture, language);
        card = application->rootView().sidebar()->helperCard();
    }
    // Whether the card comes to say `status` within moments.
    bool cardSays(const char* status) const {
        return QTest::qWaitFor([&] { return card->accessibleDescription() == QString::fromUtf8(status); }, 3000);
    }

    ShellFixture fixture;
    std::shared_ptr<std::optional<HelperConnectionError>> error = std::make_shared<std::optional<HelperConnectionError>>();
    std::shared_ptr<testing::HelperPresenceDouble> presence = std::make_shared<testing::HelperPresenceDouble>();
    std::unique_ptr<VelmarApplication> application;
    HelperStatusCard* card = nullptr;
};

class DaemonPresenceTest : public ::testing::TestWithParam<PresenceCase> {};

// The card follows the daemon: "Not running" within moments of its end, whatever nobody asked of
// it meanwhile, and "Installed" again once it runs. A toast of a failure shows its own mark, in
// the destructive colour, and is read out as an alert named for a failure; one of something done
// keeps the check mark. The card and both toasts are written for review in both languages.
TEST_P(DaemonPresenceTest, TheCardFollowsTheDaemonAndAFailuresToastLooksAndReadsAsOne) {
    DaemonCardFixture daemon(GetParam().language);
    auto& error = daemon.error;
    auto& presence = daemon.presence;
    auto* card = daemon.card;
    auto cardSays = [&](const char* status) { return daemon.cardSays(status); };
    AppShellView& view = daemon.application->rootView();
    VelmarStore& store = daemon.application->store();
    const char* language = GetParam().language == AppLanguage::english ? "en" : "zh-Hans";
    ASSERT_TRUE(cardSays(GetParam().installed)) << card->accessibleDescription().toStdString();

    // Stopped: nothing asked the daemon anything, and the card says so at once. A followed
    // daemon is not looked for on a timer, so only hearing of its end can change the card.
    *error = HelperConnectionError::connectionInvalidated;
    ASSERT_TRUE(presence->following);
    presence->end();
    ASSERT_TRUE(cardSays(GetParam().notRunning)) << card->accessibleDescription().toStdString();
    // What a request meets meanwhile, told as a failure.
    store.setToast(Toast::failure(store.helper().messageForHelperError(HelperConnectionError::connectionInvalidated)));
    QApplication::processEvents();
    auto* toast = view.toast();
    ASSERT_TRUE(toast->isVisible());
    auto* mark = toast->findChild<QLabel*>(QStringLiteral("toastMark"));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->property("symbol").toString(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(mark->accessibleName(), QString::fromUtf8(GetParam().failed));
    auto* read = QAccessible::queryAccessibleInterface(toast);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->role(), QAccessible::AlertMessage);
    EXPECT_EQ(read->text(QAccessible::Name), QString::fromUtf8(GetParam().unreachable));
    EXPECT_EQ(read->text(QAccessible::Description), QString::fromUtf8(GetParam().failed));
    saveScreenshot(view, QStringLiteral("daemon-stopped-failure-toast-%1.png").arg(QLatin1String(language)));

    // Started again: found and accepted; a toast of something done keeps its check mark.
    error->reset();
    presence->listening = true;
    ASSERT_TRUE(cardSays(GetParam().installed)) << card->accessibleDescription().toStdString();
    store.setToast(Toast::done(GetParam().done));
    QApplication::processEvents();
    EXPECT_EQ(mark->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(read->role(), QAccessible::Notification);
    EXPECT_NE(read->text(QAccessible::Description), QString::fromUtf8(GetParam().failed));
    saveScreenshot(view, QStringLiteral("daemon-running-done-toast-%1.png").arg(QLatin1String(language)));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, DaemonPresenceTest,
    ::testing::Values(PresenceCase{AppLanguage::english, "Installed", "Not running", "Opened everything in Work.",
                                   "Failed", "Can't connect to Velmar Helper. Try again."},
                      PresenceCase{AppLanguage::simplifiedChinese, "已安装", "未运行", "已打开 Work 中的全部项目。", "失败",
                                   "无法连接到 Velmar Helper，请重试。"}),
    byLanguage);

struct RemovedDaemonCase {
    AppLanguage language;
    const char* notRunning;
    const char* notInstalled;
    const char* title;
};

class RemovedDaemonCardTest : public ::testing::TestWithParam<RemovedDaemonCase> {};

// The package removed with the application open: its daemon stops, then its program goes. The
// card then says the daemon is not installed, and its prompt says that the package removed it
// and how to install the package again, with no command that starts the removed program. The
// card and the prompt are written for review in both languages.
TEST_P(RemovedDaemonCardTest, SaysTheDaemonWasRemovedAndHowToInstallThePackageAgain) {
    DaemonCardFixture daemon(GetParam().language);
    auto& error = daemon.error;
    auto& presence = daemon.presence;
    auto* card = daemon.card;
    auto cardSays = [&](const char* status) { return daemon.cardSays(status); };
    auto& application = daemon.application;
    AppShellView& view = application->rootView();
    const char* language = GetParam().language == AppLanguage::english ? "en" : "zh-Hans";
    ASSERT_TRUE(QTest::qWaitFor([&] { return application->store().helper().helperStatus().isInstalled(); }, 3000));

    // The removal stops the daemon, then takes its files.
    *error = HelperConnectionError::connectionInvalidated;
    presence->end();
    ASSERT_TRUE(cardSays(GetParam().notRunning)) << card->accessibleDescription().toStdString();
    *error = HelperConnectionError::notInstalled;
    presence->programInstalled = false;
    ASSERT_TRUE(cardSays(GetParam().notInstalled)) << card->accessibleDescription().toStdString();
    saveScreenshot(*view.sidebar(), QStringLiteral("helper-removed-%1.png").arg(QLatin1String(language)));

    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(view.installationPrompt());
    QMessageBox& prompt = *view.installationPrompt();
    EXPECT_EQ(prompt.windowTitle(), QString::fromUtf8(GetParam().title));
    EXPECT_TRUE(prompt.text().contains(QLatin1String("sudo apt install ./velmar_"))) << prompt.text().toStdString();
    EXPECT_FALSE(prompt.text().contains(QLatin1String("VelmarHelper"))) << prompt.text().toStdString();
    EXPECT_FALSE(prompt.text().contains(QLatin1String("systemctl"))) << prompt.text().toStdString();
    ASSERT_EQ(prompt.buttons().size(), 1);
    saveScreenshot(prompt, QStringLiteral("helper-removed-prompt-%1.png").arg(QLatin1String(language)));
    prompt.reject();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, RemovedDaemonCardTest,
    ::testing::Values(RemovedDaemonCase{AppLanguage::english, "Not running", "Not installed", "Velmar Helper Was Removed"},
                      RemovedDaemonCase{AppLanguage::simplifiedChinese, "未运行", "未安装", "Velmar Helper 已被移除"}),
    byLanguage);

// The program this process runs, replaced by an upgrade (or by a reinstall of its own version).
struct ReplacedProgram final : RunningProgramServing {
    int restarts = 0;
    bool sameVersion = false;
    bool isReplaced() const override { return true; }
    bool isReplacedBySameVersion() const override { return sameVersion; }
    void restart() override { ++restarts; }
};

struct UpdatedCase {
    AppLanguage language;
    bool reinstalled;  // the same version installed again
    const char* status;
    const char* title;
    const char* message;  // what the prompt's message says happened
    const char* restart;
};

class UpdatedApplicationTest : public ::testing::TestWithParam<UpdatedCase> {};

// The daemon closes the connections of a program an upgrade replaced: the card says a restart is
// needed, and its prompt says that Velmar was updated (or, the same version installed again,
// reinstalled: never "a new version") and restarts it.
TEST_P(UpdatedApplicationTest, TheCardAndThePromptSayVelmarWasUpdatedAndRestartIt) {
    ShellFixture fixture;
    auto program = std::make_shared<ReplacedProgram>();
    program->sameVersion = GetParam().reinstalled;
    fixture.storeFixture.moreServices = [program](StoreServices& services) {
        services.helperPackageInstaller = std::make_shared<SystemPackageInstaller>();
        services.runningProgram = program;
        services.helperClient =
            testing::HelperClientDouble::answeringStatus([]() -> QCoro::Task<HelperResult<protocol::HelperStatusResponse>> {
                co_return unexpected(HelperClientError(HelperConnectionError::connectionInterrupted));
            });
    };
    auto application = launchedIn(fixture, GetParam().language);
    AppShellView& view = application->rootView();
    auto* card = view.sidebar()->helperCard();
    const auto status = QString::fromUtf8(GetParam().status);
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->accessibleDescription() == status; }, 5000))
        << card->accessibleDescription().toStdString();
    EXPECT_EQ(card->toolTip(), QString::fromUtf8(GetParam().restart));
    const char* language = GetParam().language == AppLanguage::english ? "en" : "zh-Hans";
    const QString kind = GetParam().reinstalled ? QStringLiteral("reinstalled") : QStringLiteral("updated");
    saveScreenshot(*view.sidebar(), QStringLiteral("application-%1-%2.png").arg(kind, QLatin1String(language)));

    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(view.restartPrompt());
    QMessageBox& prompt = *view.restartPrompt();
    EXPECT_EQ(prompt.windowTitle(), QString::fromUtf8(GetParam().title));
    EXPECT_TRUE(prompt.text().contains(QString::fromUtf8(GetParam().message))) << prompt.text().toStdString();
    EXPECT_EQ(prompt.text().contains(QStringLiteral("new version")) || prompt.text().contains(QStringLiteral("新版本")),
              !GetParam().reinstalled)
        << prompt.text().toStdString();
    EXPECT_FALSE(view.installationPrompt());
    saveScreenshot(prompt, QStringLiteral("application-%1-prompt-%2.png").arg(kind, QLatin1String(language)));
    QAbstractButton* restart = nullptr;
    for (auto* button : prompt.buttons())
        if (button->text() == QString::fromUtf8(GetParam().restart)) restart = button;
    ASSERT_TRUE(restart);
    restart->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return program->restarts == 1; }, 2000));
    EXPECT_FALSE(application->store().helper().isShowingRestartPrompt());
}

INSTANTIATE_TEST_SUITE_P(
    Languages, UpdatedApplicationTest,
    ::testing::Values(UpdatedCase{AppLanguage::english, false, "Restart needed", "Velmar Was Updated",
                                  "A new version of Velmar was installed", "Restart Velmar"},
                      UpdatedCase{AppLanguage::simplifiedChinese, false, "需要重新启动", "Velmar 已更新", "安装了新版本",
                                  "重新启动 Velmar"},
                      UpdatedCase{AppLanguage::english, true, "Restart needed", "Velmar Was Reinstalled",
                                  "Velmar was reinstalled while this one was running", "Restart Velmar"},
                      UpdatedCase{AppLanguage::simplifiedChinese, true, "需要重新启动", "Velmar 已重新安装",
                                  "在运行期间被重新安装", "重新启动 Velmar"}),
    [](const auto& info) {
        return std::string(info.param.reinstalled ? "Reinstalled" : "Updated") + byLanguage(info);
    });

// Two clones of gedit whose starts returned files of the user's from their old homes and
// recorded it, which the store takes at its start; the clones' session folders as the store
// finds them, for a test to record more.
struct ReturnedFilesShell {
    ShellFixture fixture;
    std::shared_ptr<testing::CloneSessionFoldersDouble> folders = std::make_shared<testing::CloneSessionFoldersDouble>();
    std::vector<std::filesystem::path> bundles;

    ReturnedFilesShell() {
        auto gedit = testing::applicationRecord("gedit", "org.gnome.gedit");
        PersistedStateV5 state;
        state.applications = {gedit};
        for (const char* name : {"Notes", "笔记"}) {
            auto clone = testing::cloneRecord(gedit, name);
            clone.shortID = protocol::shortIDFor(clone.id);
            clone.applicationPath = "/home/lin/Library/Application Support/Velmar/Clones/c" + clone.shortID + "/Clone.app";
            bundles.emplace_back(*clone.applicationPath);
            state.clones.push_back(clone);
        }
        fixture.storeFixture.writeState(state);
        folders->recorded[bundles[0]] = {{"Notes", "/home/lin/todo.txt"}, {"Notes", "/home/lin/Documents (from Notes)"}};
        folders->recorded[bundles[1]] = {{"笔记", "/home/lin/.bashrc (from 笔记)"}};
        fixture.storeFixture.moreServices = [folders = folders](StoreServices& services) {
            services.cloneSessionFolders = folders;
        };
    }
};

// The prompt the view shows once it has `rows` rows.
ReturnedHomeEntriesPrompt* promptWithRows(AppShellView& view, int rows) {
    if (!QTest::qWaitFor([&] { return view.returnedHomeEntriesPrompt() &&
                                      view.returnedHomeEntriesPrompt()->entries()->topLevelItemCount() == rows; },
                         5000))
        return nullptr;
    return view.returnedHomeEntriesPrompt();
}

std::vector<std::pair<QString, QString>> rowsOf(const ReturnedHomeEntriesPrompt& prompt) {
    std::vector<std::pair<QString, QString>> rows;
    for (int row = 0; row < prompt.entries()->topLevelItemCount(); ++row)
        rows.emplace_back(prompt.entries()->topLevelItem(row)->text(0), prompt.entries()->topLevelItem(row)->text(1));
    return rows;
}

struct ReturnedFilesCase {
    AppLanguage language;
    const char* title;
    const char* clone;  // the first column's header
    const char* list;   // the list's accessible name
    const char* confirm;
};

class ReturnedHomeEntriesPromptTest : public ::testing::TestWithParam<ReturnedFilesCase> {};

// What clones' old homes held of the user's went back at the store's start: the user is told once,
// in a window-modal prompt listing for each file the clone it came from and where it lies now,
// read as a screen reader reads it, closed from the keyboard; the store then forgets it. Written
// for review in both languages.
TEST_P(ReturnedHomeEntriesPromptTest, TellsOnceWhichCloneEachFileCameFromAndWhereItLiesNow) {
    ReturnedFilesShell shell;
    testing::activateAccessibility();
    auto application = launchedIn(shell.fixture, GetParam().language);
    AppShellView& view = application->rootView();

    auto* shown = promptWithRows(view, 3);
    ASSERT_NE(shown, nullptr);
    ReturnedHomeEntriesPrompt& prompt = *shown;
    EXPECT_TRUE(prompt.isVisible());
    EXPECT_EQ(prompt.windowModality(), Qt::WindowModal);
    EXPECT_EQ(prompt.windowTitle(), QString::fromUtf8(GetParam().title));
    EXPECT_EQ(prompt.entries()->headerItem()->text(0), QString::fromUtf8(GetParam().clone));
    const std::vector<std::pair<QString, QString>> rows{{"Notes", "/home/lin/todo.txt"},
                                                        {"Notes", "/home/lin/Documents (from Notes)"},
                                                        {QString::fromUtf8("笔记"), QString::fromUtf8("/home/lin/.bashrc (from 笔记)")}};
    EXPECT_EQ(rowsOf(prompt), rows);
    // Reached and named: the list by Tab, the button by name.
    EXPECT_EQ(prompt.confirmButton()->text(), QString::fromUtf8(GetParam().confirm));
    EXPECT_TRUE(prompt.confirmButton()->isDefault());
    EXPECT_NE(prompt.entries()->focusPolicy() & Qt::TabFocus, 0);

    // A reader announces the prompt by its title with why it is there, the list by what it
    // holds, and reads each file's clone and place.
    const auto elements = testing::readTree(prompt);
    testing::expectNamedControls(elements);
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements.front().name, QString::fromUtf8(GetParam().title));
    EXPECT_FALSE(elements.front().description.isEmpty());
    EXPECT_EQ(elements.front().description, prompt.findChild<QLabel*>(QStringLiteral("returnedHomeEntries.message"))->text());
    const auto* list = testing::findElement(elements, [](const auto& element) { return element.role == QAccessible::Tree; });
    ASSERT_NE(list, nullptr) << testing::describeTree(elements);
    EXPECT_EQ(list->name, QString::fromUtf8(GetParam().list));
    for (const auto& [clone, place] : rows)
        for (const auto& cell : {clone, place})
            EXPECT_NE(testing::findElement(elements, [&](const auto& element) { return element.name == cell && element.depth > list->depth; }),
                      nullptr)
                << cell.toStdString() << " is not read in\n"
                << testing::describeTree(elements);
    saveScreenshot(prompt, QStringLiteral("returned-home-entries-%1.png")
                               .arg(GetParam().language == AppLanguage::english ? "en" : "zh-Hans"));

    // Return closes it, and the store forgets what it told.
    prompt.confirmButton()->setFocus();
    QTest::keyClick(prompt.confirmButton(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.returnedHomeEntriesPrompt(); }, 2000));
    EXPECT_FALSE(application->store().clones().hasEntriesReturnedToHome());
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ReturnedHomeEntriesPromptTest,
    ::testing::Values(ReturnedFilesCase{AppLanguage::english, "Your Files Are Back in Your Home Folder", "Clone",
                                        "Returned files", "OK"},
                      ReturnedFilesCase{AppLanguage::simplifiedChinese, "你的文件已回到主文件夹", "分身", "已放回的文件", "好"}),
    byLanguage);

struct PromptClosing {
    const char* name;
    std::function<void(ReturnedHomeEntriesPrompt&)> close;
};

class ReturnedHomeEntriesPromptClosing : public ::testing::TestWithParam<PromptClosing> {};

// However it closes, the prompt has told what it listed: files returned later (a clone's start,
// the store's next look) open a new one with only those, and while it is open they join it.
// Tab goes between the list and OK, arrows through the list.
TEST_P(ReturnedHomeEntriesPromptClosing, ToldFilesAreNotToldAgainAndLaterOnesAre) {
    ReturnedFilesShell shell;
    testing::BridgeReader reader;
    auto application = launchedIn(shell.fixture, AppLanguage::english);
    AppShellView& view = application->rootView();
    auto* first = promptWithRows(view, 3);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(first));
    EXPECT_EQ(QApplication::focusWidget(), first->confirmButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), first->entries());
    ASSERT_NE(first->entries()->currentItem(), nullptr);
    EXPECT_EQ(first->entries()->currentItem()->text(1), QStringLiteral("/home/lin/todo.txt"));
    QTest::keyClick(first->entries(), Qt::Key_Down);
    EXPECT_EQ(first->entries()->currentItem()->text(1), QStringLiteral("/home/lin/Documents (from Notes)"));

    GetParam().close(*first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.returnedHomeEntriesPrompt(); }, 2000));
    EXPECT_FALSE(application->store().clones().hasEntriesReturnedToHome());

    shell.folders->recorded[shell.bundles[0]] = {{"Notes", "/home/lin/todo (from Notes).txt"}};
    application->store().clones().returnUserFilesFromOldCloneHomes();
    auto* second = promptWithRows(view, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(rowsOf(*second), (std::vector<std::pair<QString, QString>>{{"Notes", "/home/lin/todo (from Notes).txt"}}));

    shell.folders->recorded[shell.bundles[1]] = {{"笔记", "/home/lin/Pictures"}};
    application->store().clones().returnUserFilesFromOldCloneHomes();
    ASSERT_EQ(promptWithRows(view, 2), second);
    EXPECT_EQ(rowsOf(*second), (std::vector<std::pair<QString, QString>>{{"Notes", "/home/lin/todo (from Notes).txt"},
                                                                          {QString::fromUtf8("笔记"), "/home/lin/Pictures"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReturnedHomeEntriesPromptClosing,
    ::testing::Values(PromptClosing{"Escape", [](ReturnedHomeEntriesPrompt&) {
                                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                                    }},
                      PromptClosing{"ReturnInTheList", [](ReturnedHomeEntriesPrompt& prompt) {
                                        QTest::keyClick(prompt.entries(), Qt::Key_Return);
                                    }},
                      PromptClosing{"AScreenReadersPressOnOK", [](ReturnedHomeEntriesPrompt& prompt) {
                                        testing::press(testing::accessible(prompt, QStringLiteral("OK"), QAccessible::PushButton));
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RootViewTest, TheReinstallationPromptFollowsTheStoreAndItsCancelDismissesIt) {
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    application->launch();
    AppShellView& view = application->rootView();
    auto& helper = application->store().helper();

    helper.showReinstallationPrompt();
    ASSERT_TRUE(view.reinstallationPrompt());
    EXPECT_TRUE(view.reinstallationPrompt()->isVisible());
    EXPECT_FALSE(view.installationPrompt());
    view.reinstallationPrompt()->reject();
    EXPECT_FALSE(helper.isShowingReinstallationPrompt());

    // Taken back by the store, the open prompt closes.
    helper.showReinstallationPrompt();
    ASSERT_TRUE(view.reinstallationPrompt());
    helper.dismissReinstallationPrompt();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.reinstallationPrompt(); }, 2000));
}

TEST(RootViewTest, TheBannerReportsAnUnreadableStateFileUntilALoadSucceeds) {
    ShellFixture fixture;
    std::filesystem::create_directories(fixture.storeFixture.file.parent_path());
    velmar::app::testing::writeBytes(fixture.storeFixture.file, "{ not json");
    auto application = fixture.makeApplication();
    application->launch();
    AppShellView& view = application->rootView();
    EXPECT_TRUE(view.persistenceBanner()->isVisible());

    std::filesystem::remove(fixture.storeFixture.file);
    auto buttons = view.persistenceBanner()->findChildren<QAbstractButton*>();
    auto retry = std::find_if(buttons.begin(), buttons.end(),
                              [](auto* button) { return button->text() == QStringLiteral("Try Again"); });
    ASSERT_NE(retry, buttons.end());
    (*retry)->click();
    EXPECT_FALSE(view.persistenceBanner()->isVisible());
}

QAbstractButton* bannerButton(const AppShellView& view, const char* name) {
    return view.persistenceBanner()->findChild<QAbstractButton*>(QLatin1String(name));
}

// Setting the file aside answers only a file that could not be read; while it is unread a
// refused save does not take the notice over, and a failed save is tried again or
// dismissed.
TEST(RootViewTest, TheNoticeOffersTheResetOnlyForALoadFailure) {
    ShellFixture fixture;
    std::filesystem::create_directories(fixture.storeFixture.file.parent_path());
    velmar::app::testing::writeBytes(fixture.storeFixture.file, "{ not json");
    auto application = fixture.makeApplication();
    application->launch();
    AppShellView& view = application->rootView();
    VelmarStore& store = application->store();
    const auto loadFailed = store.localizedText("store.persistence.load_failed"_key);
    ASSERT_EQ(store.persistenceErrorMessage(), loadFailed);
    EXPECT_TRUE(bannerButton(view, "persistenceBackupReset")->isVisible());
    EXPECT_FALSE(bannerButton(view, "persistenceDismiss")->isVisible());

    EXPECT_FALSE(store.workspaces().createWorkspace("Refused", WorkspaceAccent::cyan));
    EXPECT_EQ(store.persistenceErrorMessage(), loadFailed);

    std::filesystem::remove(fixture.storeFixture.file);
    bannerButton(view, "persistenceRetry")->click();
    EXPECT_FALSE(view.persistenceBanner()->isVisible());

    fixture.storeFixture.failWrites(true);
    EXPECT_FALSE(store.workspaces().createWorkspace("Kept", WorkspaceAccent::cyan));
    EXPECT_EQ(store.persistenceErrorMessage(), store.localizedText("store.persistence.save_failed"_key));
    EXPECT_TRUE(view.persistenceBanner()->isVisible());
    EXPECT_FALSE(bannerButton(view, "persistenceBackupReset")->isVisible());
    EXPECT_TRUE(bannerButton(view, "persistenceDismiss")->isVisible());

    bannerButton(view, "persistenceRetry")->click();
    EXPECT_TRUE(view.persistenceBanner()->isVisible());
    fixture.storeFixture.failWrites(false);
    bannerButton(view, "persistenceRetry")->click();
    EXPECT_FALSE(view.persistenceBanner()->isVisible());

    fixture.storeFixture.failWrites(true);
    EXPECT_FALSE(store.workspaces().createWorkspace("Other", WorkspaceAccent::cyan));
    ASSERT_TRUE(view.persistenceBanner()->isVisible());
    bannerButton(view, "persistenceDismiss")->click();
    EXPECT_FALSE(view.persistenceBanner()->isVisible());
}

TEST(RootViewTest, AToastDisappearsAfterItsOwnTimeAndANewerOneKeepsItsTime) {
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    application->launch();
    VelmarStore& store = application->store();
    store.setToast(Toast::done("First"));
    EXPECT_TRUE(application->rootView().toast()->isVisible());
    QTest::qWait(1200);
    store.setToast(Toast::done("Second"));
    QTest::qWait(1200);  // the first one's time is over; it finds another text and leaves it
    EXPECT_EQ(store.toastMessage(), std::optional<std::string>("Second"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !store.toastMessage(); }, 2000));
    EXPECT_FALSE(application->rootView().toast()->isVisible());
}

// A message longer than the view is wide (a launch that went to the running original, or to
// another clone, says what happened and what to do) is shown whole, on as many lines as it takes,
// for as long as it takes to read; in both languages.
struct LongToastCase {
    AppLanguage language;
    const char* name;
    TextKey key;
    TextArguments arguments;
};

class LongToastTest : public ::testing::TestWithParam<LongToastCase> {};

TEST_P(LongToastTest, IsShownWholeForItsReadingTime) {
    const auto& param = GetParam();
    const auto name = param.name;
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    VelmarStore& store = application->store();
    store.setAppLanguage(param.language);
    application->launch();
    const auto message = store.localizedText(param.key, param.arguments);
    // As the store shows a launch that did not open on its own.
    store.setToast(Toast::failure(message));
    QApplication::processEvents();
    auto& root = application->rootView();
    auto* toast = root.toast();
    ASSERT_TRUE(toast->isVisible());
    EXPECT_TRUE(root.rect().contains(QRect(toast->mapTo(&root, QPoint()), toast->size()))) << "the message runs past the view";
    QLabel* label = nullptr;
    for (auto* child : toast->findChildren<QLabel*>())
        if (child->text() == QString::fromStdString(message)) label = child;
    ASSERT_TRUE(label);
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines of the message are cut off";

    QImage shot = application->mainWindow().grab().toImage();
    QString path = QDir(QStringLiteral(VELMAR_BUILD_DIR)).filePath(QStringLiteral("screenshots/%1").arg(QLatin1String(name)));
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", path.toUtf8().constData());

    QTest::qWait(3000);  // past a short message's time
    EXPECT_EQ(store.toastMessage(), message);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, LongToastTest,
    ::testing::Values(
        LongToastCase{AppLanguage::english, "toast-long-en.png", "store.launch.opened_in_running_original"_key,
                      {"GVim Remote Clone", "GVim Remote"}},
        LongToastCase{AppLanguage::simplifiedChinese, "toast-long-zh-Hans.png",
                      "store.launch.opened_in_running_original"_key, {"GVim Remote Clone", "GVim Remote"}},
        LongToastCase{AppLanguage::english, "toast-opened-in-clone-en.png", "store.launch.opened_in_running_clone"_key,
                      {"Firefox ESR Work", "Firefox ESR Personal"}},
        LongToastCase{AppLanguage::simplifiedChinese, "toast-opened-in-clone-zh-Hans.png",
                      "store.launch.opened_in_running_clone"_key, {"Firefox ESR 工作", "Firefox ESR 个人"}}));

// Screenshots of the window for review, in both languages; the Chinese one needs a CJK font.
class ScreenshotTest : public ::testing::TestWithParam<std::pair<AppLanguage, const char*>> {};

TEST_P(ScreenshotTest, WritesTheWindowWithItsSidebar) {
    auto [language, name] = GetParam();
    ShellFixture fixture;
    auto application = fixture.makeApplication();
    application->store().setAppLanguage(language);
    application->store().setToast(Toast::done(language == AppLanguage::english ? "Workspace saved" : "工作区已保存"));
    application->launch();
    MainWindow& window = application->mainWindow();
    QApplication::processEvents();
    QImage shot = window.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1180, 760) * shot.devicePixelRatio());
    EXPECT_EQ(application->rootView().sidebar()->row(SidebarSection::clones)->text(),
              language == AppLanguage::english ? QStringLiteral("Clones") : QStringLiteral("分身"));

    QString path = QDir(QStringLiteral(VELMAR_BUILD_DIR)).filePath(QStringLiteral("screenshots/%1").arg(QLatin1String(name)));
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", path.toUtf8().constData());
}

// The notice after a failed load and after a failed save, in both languages.
struct NoticeShot {
    AppLanguage language;
    bool loadFailure;
    const char* name;
};

class NoticeScreenshotTest : public ::testing::TestWithParam<NoticeShot> {};

TEST_P(NoticeScreenshotTest, WritesTheWindowWithTheNotice) {
    ShellFixture fixture;
    if (GetParam().loadFailure) {
        std::filesystem::create_directories(fixture.storeFixture.file.parent_path());
        velmar::app::testing::writeBytes(fixture.storeFixture.file, "{ not json");
    }
    auto application = launchedIn(fixture, GetParam().language);
    if (!GetParam().loadFailure) {
        fixture.storeFixture.failWrites(true);
        application->store().workspaces().createWorkspace("Kept", WorkspaceAccent::cyan);
    }
    ASSERT_TRUE(application->rootView().persistenceBanner()->isVisible());
    QApplication::processEvents();
    QImage shot = application->mainWindow().grab().toImage();
    QString path = QDir(QStringLiteral(VELMAR_BUILD_DIR))
                       .filePath(QStringLiteral("screenshots/%1").arg(QLatin1String(GetParam().name)));
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", path.toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(
    Notices, NoticeScreenshotTest,
    ::testing::Values(NoticeShot{AppLanguage::english, true, "notice-load-failed-en.png"},
                      NoticeShot{AppLanguage::simplifiedChinese, true, "notice-load-failed-zh-Hans.png"},
                      NoticeShot{AppLanguage::english, false, "notice-save-failed-en.png"},
                      NoticeShot{AppLanguage::simplifiedChinese, false, "notice-save-failed-zh-Hans.png"}),
    [](const auto& info) {
        std::string name(info.param.name);
        name = name.substr(0, name.find('.'));
        std::ranges::replace(name, '-', '_');
        return name;
    });

INSTANTIATE_TEST_SUITE_P(Languages, ScreenshotTest,
                         ::testing::Values(std::pair{AppLanguage::english, "main-window-en.png"},
                                           std::pair{AppLanguage::simplifiedChinese, "main-window-zh-Hans.png"}),
                         [](const auto& info) {
                             return std::string(info.param.first == AppLanguage::english ? "English" : "Chinese");
                         });

}  // namespace
}  // namespace velmar::app
