// The settings screen in the shell: appearance, language, taskbar entry, launch at login,
// the login-item alert, the version from the bundle and the update controls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/kit/Palette.h"
#include "app/shell/ApplicationPresentationController.h"
#include "app/shell/MainWindow.h"
#include "app/services/SoftwareUpdatePresentation.h"
#include "app/shell/SidebarView.h"
#include "tests/app/screens/AccessibleTree.h"
#include "tests/app/screens/settings/SettingsTestSupport.h"

namespace velmar::app {
namespace {

using testing::chooseByKeyboard;
using testing::named;
using testing::SettingsShell;

// Presses a checkbox or button from the keyboard.
void press(QAbstractButton& button) {
    // Space clicks a Qt button when the key is released, so keyClick's press and release together
    // make one click.
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
}

// The autostart folder of this test, through the variable the desktop's config path uses.
class ConfigHome {
public:
    QTemporaryDir folder;
    // The variable belongs to the whole process and is unset again at the end, so keep one
    // ConfigHome alive at a time and declare it before the shell that is to use it.
    ConfigHome() { qputenv("XDG_CONFIG_HOME", folder.path().toUtf8()); }
    ~ConfigHome() { qunsetenv("XDG_CONFIG_HOME"); }
    QString entry() const { return folder.filePath(QStringLiteral("autostart/com.ostry.velma.desktop")); }
};

TEST(SettingsScreen, TheAppearancePickerRestylesTheOpenWindow) {
    SettingsShell shell;
    SettingsView& view = shell.open();
    auto& picker = named<QComboBox>(view, "settings.appearancePicker");
    MainWindow& window = shell.application->mainWindow();

    // The entries run system, light, dark, so index 2 is dark. The store, the window and the
    // screen are each checked, because the choice has to travel from the picker through the store
    // to the palettes of widgets already open.
    chooseByKeyboard(picker, 2);
    EXPECT_EQ(shell.store().appearanceMode(), AppearanceMode::dark);
    EXPECT_EQ(appearanceOf(window.palette()), Appearance::dark);
    EXPECT_EQ(appearanceOf(view.palette()), Appearance::dark);

    // One step up from dark. Going straight from one fixed mode to the other shows that the
    // palette is replaced and not merely set the first time.
    chooseByKeyboard(picker, 1);
    EXPECT_EQ(shell.store().appearanceMode(), AppearanceMode::light);
    EXPECT_EQ(appearanceOf(window.palette()), Appearance::light);

    // The picker follows the store, whoever changes it.
    shell.store().setAppearanceMode(AppearanceMode::system);
    // No key was pressed this time. The picker moved to its first entry because the store changed,
    // and its text is compared in whatever language the store currently uses.
    EXPECT_EQ(picker.currentIndex(), 0);
    EXPECT_EQ(picker.currentText(), QString::fromStdString(shell.store().localizedText("appearance.system"_key)));
}

TEST(SettingsScreen, TheLanguageSwitchRelabelsEveryOpenWindowAndRenamesDefaultWorkspaces) {
    // Declared before the shell, so the variable is set when the application is made and is unset
    // only after the application is destroyed.
    ConfigHome config;
    // A file where the autostart folder belongs: switching the login item on fails.
    QFile blocker(config.folder.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    SettingsShell shell;
    SettingsView& view = shell.open();
    VelmarStore& store = shell.store();
    // Fixes the starting language, so the literal workspace name below does not depend on the
    // machine's locale.
    store.setAppLanguage(AppLanguage::english);
    ASSERT_EQ(store.workspaces().workspaces().front().name, "My Workspace");
    auto* sidebar = shell.application->rootView().sidebar();

    // Entry 1 is Simplified Chinese. The literals that follow cover the screen's header, the
    // sidebar outside the screen, an accessible name, a picker entry and the default workspace's
    // stored name, each of which must change without being reopened.
    chooseByKeyboard(named<QComboBox>(view, "settings.languagePicker"), 1);
    EXPECT_EQ(store.appLanguage(), AppLanguage::simplifiedChinese);
    EXPECT_EQ(named<QLabel>(view, "settings.header").text(), QStringLiteral("设置"));
    EXPECT_EQ(sidebar->row(SidebarSection::clones)->text(), QStringLiteral("分身"));
    EXPECT_EQ(named<QCheckBox>(view, "settings.launchAtLogin").accessibleName(), QStringLiteral("登录时打开"));
    EXPECT_EQ(named<QComboBox>(view, "settings.appearancePicker").itemText(2), QStringLiteral("深色"));
    EXPECT_EQ(store.workspaces().workspaces().front().name, "我的工作区");

    // An open alert is relabelled in place too.
    press(named<QCheckBox>(view, "settings.launchAtLogin"));
    QMessageBox& alert = view.loginItemAlert();
    ASSERT_TRUE(alert.isVisible());
    // Looks the text up on each call, so the same expression gives the Chinese message before the
    // switch below and the English one after it.
    auto registrationFailed = [&] {
        return QString::fromStdString(store.localizedText("settings.launch_at_login.registration_failed"_key));
    };
    EXPECT_EQ(alert.informativeText(), registrationFailed());
    // Comparing the alert with the store's text alone would also pass if neither changed language.
    // The literals here and after the switch rule that out.
    ASSERT_EQ(registrationFailed(), QStringLiteral("无法添加登录项。"));
    store.setAppLanguage(AppLanguage::english);
    EXPECT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.text(), QString::fromStdString(store.localizedText("settings.launch_at_login.error_title"_key)));
    EXPECT_EQ(alert.informativeText(), registrationFailed());
    EXPECT_EQ(registrationFailed(), QStringLiteral("The login item couldn't be added."));
    EXPECT_EQ(sidebar->row(SidebarSection::clones)->text(), QStringLiteral("Clones"));
    // The default name is translated back as well, so renaming works in both directions and not
    // only away from English.
    EXPECT_EQ(store.workspaces().workspaces().front().name, "My Workspace");
}

TEST(SettingsScreen, TheTaskbarToggleWritesThePreferenceBothWays) {
    SettingsShell shell;
    SettingsView& view = shell.open();
    auto& toggle = named<QCheckBox>(view, "settings.showDockIcon");
    auto& presentation = shell.application->presentationController();
    // Read instead of assumed, so the test holds whichever value the preference starts with.
    bool before = presentation.showsDockIcon();
    EXPECT_EQ(toggle.isChecked(), before);

    press(toggle);
    EXPECT_EQ(presentation.showsDockIcon(), !before);
    // The controller could answer from memory, so the persisted value is read from the settings
    // under its own key too.
    EXPECT_EQ(shell.fixture.settings.value(QLatin1String(showsDockIconKey)).toBool(), !before);
    press(toggle);
    EXPECT_EQ(presentation.showsDockIcon(), before);

    // A change made elsewhere shows on the toggle.
    presentation.setShowsDockIcon(!before);
    EXPECT_EQ(toggle.isChecked(), !before);
}

TEST(SettingsScreen, TheLoginToggleWritesAnAutostartEntryWhoseStartShowsNoWindow) {
    // Must come before both shells, since the entry is written to and later removed from this
    // temporary folder.
    ConfigHome config;
    SettingsShell shell;
    SettingsView& view = shell.open();
    auto& toggle = named<QCheckBox>(view, "settings.launchAtLogin");
    EXPECT_FALSE(toggle.isChecked());

    press(toggle);
    EXPECT_TRUE(toggle.isChecked());
    QFile entry(config.entry());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QString exec;
    // Only the command of the Exec line matters here. Dropping the five characters of "Exec="
    // turns "Exec=/x/app --autostart" into "/x/app --autostart".
    for (const auto& line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec="))) exec = line.mid(5);
    EXPECT_EQ(exec, QCoreApplication::applicationFilePath() + QStringLiteral(" --autostart"));

    // A start the way the entry starts it keeps the window hidden where a tray leads back to it.
    SettingsShell loginStart;
    // Splitting at the space gives the argument list of a real start, the program path followed by
    // --autostart. The second argument makes a tray available, which is the condition for staying
    // hidden.
    loginStart.open(exec.split(QLatin1Char(' ')), true);
    EXPECT_FALSE(loginStart.application->mainWindow().isVisible());

    // This toggle belongs to the first shell, which is still open. Switching it off has to delete
    // the file, not just clear the box.
    press(toggle);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(QFile::exists(config.entry()));
}

// A login-item service whose status and failures the test sets.
struct ScriptedLoginItems final : LoginItemServing {
    LoginItemStatus current = LoginItemStatus::notRegistered;
    // When set, this becomes the status as soon as registration is attempted. When empty, the
    // status stays as it was, even if registration reports success.
    std::optional<LoginItemStatus> afterRegister;
    bool registerFails = false;
    int settingsOpened = 0;
    LoginItemStatus status() const override { return current; }
    Expected<void> registerItem() override {
        // The status moves before the failure is returned, so a test may script a new status and a
        // refusal for the same attempt.
        if (afterRegister) current = *afterRegister;
        if (registerFails) return failure("refused");
        return {};
    }
    // Reports success but leaves the status alone. A test that wants another status sets it
    // directly.
    Expected<void> unregisterItem() override { return {}; }
    void openSystemSettingsLoginItems() override { ++settingsOpened; }
};

struct NoPolicy final : ApplicationActivationPolicyApplying {
    // Reports success without touching the real application's activation policy.
    bool setActivationPolicy(ActivationPolicy) override { return true; }
};

// The screen alone over a store, with doubles for the shell's controllers.
struct LoneSettingsScreen {
    // The order of the members matters. The store comes from its fixture, the settings file lies
    // in the folder, and the controllers use the settings and the service. Destruction runs in
    // reverse, so the view goes before everything it refers to.
    testing::StoreFixture storeFixture;
    std::unique_ptr<VelmarStore> store = storeFixture.makeStore();
    QTemporaryDir folder;
    QSettings settings{folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    ApplicationPresentationController presentation{settings, std::make_shared<NoPolicy>()};
    // Shared with the controller below, so a test can change the scripted status while the screen
    // is open.
    std::shared_ptr<ScriptedLoginItems> loginService = std::make_shared<ScriptedLoginItems>();
    LoginItemSettingsController loginItems{loginService};
    // Stays null unless the test fills it before make(), which hands the view the raw pointer
    // once.
    std::unique_ptr<SoftwareUpdatePresentation> updates;
    std::unique_ptr<SettingsView> view;

    // Call this after scripting the doubles. English is set first because some tests compare
    // literal text, and the view is shown and its events processed so that visibility and focus
    // can be checked.
    LoneSettingsScreen& make(Bundle bundle = Bundle(std::string())) {
        store->setAppLanguage(AppLanguage::english);
        view = std::make_unique<SettingsView>(*store, presentation, loginItems, updates.get(), bundle);
        view->resize(760, 900);
        view->show();
        QApplication::processEvents();
        return *this;
    }
};

QStringList buttonNames(const QMessageBox& alert) {
    QStringList names;
    for (auto* button : alert.buttons()) names << button->objectName();
    // Sorted so that comparisons do not depend on the order in which the alert returns its
    // buttons.
    names.sort();
    return names;
}

TEST(SettingsLoginAlert, ApprovalPendingOffersTheLoginItemsAndOpensThemOnlyOnRequest) {
    LoneSettingsScreen screen;
    // Registration itself succeeds in this case, but the item is left waiting for the user's
    // approval.
    screen.loginService->afterRegister = LoginItemStatus::requiresApproval;
    screen.make();
    auto& toggle = named<QCheckBox>(*screen.view, "settings.launchAtLogin");
    press(toggle);
    // The box follows the service's status and not the key press, so it falls back to off while
    // approval is pending.
    EXPECT_FALSE(toggle.isChecked());
    QMessageBox& alert = screen.view->loginItemAlert();
    ASSERT_TRUE(alert.isVisible());
    EXPECT_EQ(alert.informativeText(),
              QString::fromStdString(screen.store->localizedText("settings.launch_at_login.requires_approval"_key,
                                                                  {screen.store->applicationDisplayName()})));
    EXPECT_EQ(buttonNames(alert), (QStringList{QStringLiteral("settings.launchAtLoginAlert.confirm"),
                                               QStringLiteral("settings.launchAtLoginAlert.openSystemSettings")}));
    // Showing the alert must not open the system settings by itself. The count rises only with the
    // click below.
    EXPECT_EQ(screen.loginService->settingsOpened, 0);

    named<QPushButton>(alert, "settings.launchAtLoginAlert.openSystemSettings").click();
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(screen.loginItems.issue(), std::nullopt);
    EXPECT_EQ(screen.loginService->settingsOpened, 1);

    // Still pending: the next look at the login item asks again.
    screen.loginItems.refresh();
    EXPECT_TRUE(alert.isVisible());
    // Approved meanwhile: the toggle turns on and the alert goes.
    screen.loginService->current = LoginItemStatus::enabled;
    screen.loginItems.refresh();
    EXPECT_FALSE(alert.isVisible());
    EXPECT_TRUE(toggle.isChecked());
}

TEST(SettingsLoginAlert, AFailedRegistrationOffersOnlyConfirmAndLeavesTheToggleOff) {
    LoneSettingsScreen screen;
    // No status is scripted for after the attempt, so it stays notRegistered and the toggle has
    // nothing to turn it on.
    screen.loginService->registerFails = true;
    screen.make();
    auto& toggle = named<QCheckBox>(*screen.view, "settings.launchAtLogin");
    press(toggle);
    QMessageBox& alert = screen.view->loginItemAlert();
    ASSERT_TRUE(alert.isVisible());
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(buttonNames(alert), QStringList{QStringLiteral("settings.launchAtLoginAlert.confirm")});
    EXPECT_EQ(alert.informativeText(),
              QString::fromStdString(screen.store->localizedText("settings.launch_at_login.registration_failed"_key)));

    // Escape has to count as confirming. Hiding the alert alone is not enough, as the controller's
    // issue must be cleared too.
    QTest::keyClick(&alert, Qt::Key_Escape);
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(screen.loginItems.issue(), std::nullopt);
}

// The entries go into the dict unescaped, so they must be well-formed key and value elements. The
// function returns void because ASSERT_TRUE needs that, and a failed assertion leaves only this
// helper, not the calling test.
void writeInfo(const QString& bundle, const QString& entries) {
    QDir().mkpath(bundle + QStringLiteral("/Contents"));
    QFile file(bundle + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
                "</dict></plist>\n")
                   .toUtf8());
}

TEST(SettingsAbout, TheVersionAndBuildComeFromTheBundleWithADashForWhatIsMissing) {
    QTemporaryDir folder;
    QString full = folder.filePath(QStringLiteral("Full.app"));
    writeInfo(full, QStringLiteral("<key>CFBundleShortVersionString</key><string>2.3.1</string>"
                                   "<key>CFBundleVersion</key><string>45</string>"));
    QString partial = folder.filePath(QStringLiteral("Partial.app"));
    // The short version is an integer element here, not a string, and so counts as missing. The
    // build number is still valid, which gives a dash followed by (45).
    writeInfo(partial, QStringLiteral("<key>CFBundleShortVersionString</key><integer>2</integer>"
                                      "<key>CFBundleVersion</key><string>45</string>"));

    LoneSettingsScreen complete;
    complete.make(Bundle(full.toStdString()));
    EXPECT_EQ(named<QLabel>(*complete.view, "settings.about.version").text(), QStringLiteral("Version 2.3.1 (45)"));
    LoneSettingsScreen missing;
    missing.make(Bundle(partial.toStdString()));
    EXPECT_EQ(named<QLabel>(*missing.view, "settings.about.version").text(),
              QStringLiteral("Version \u2014 (45)"));
    EXPECT_EQ(named<QLabel>(*missing.view, "settings.about.appIcon").accessibleName(),
              QString::fromStdString(missing.store->applicationDisplayName()) + QStringLiteral(" AppIcon"));
}

TEST(SettingsUpdates, ControlsShowOnlyWithAProviderAndFollowIt) {
    LoneSettingsScreen storeBuild;
    // A presentation without a provider differs from no presentation at all, which is what make()
    // passes by default.
    storeBuild.updates = std::make_unique<SoftwareUpdatePresentation>(nullptr);
    storeBuild.make();
    // Uses findChild directly, because named() would throw for the absence that is expected here.
    EXPECT_EQ(storeBuild.view->findChild<QPushButton*>(QStringLiteral("settings.softwareUpdate.check")), nullptr);

    LoneSettingsScreen direct;
    QTemporaryDir folder;
    // Held by the test as well as the provider, so the stored value can be read back after each
    // change.
    auto defaults = std::make_shared<QSettings>(folder.filePath(QStringLiteral("updates.ini")), QSettings::IniFormat);
    direct.updates = std::make_unique<SoftwareUpdatePresentation>(
        makeSoftwareUpdateProvider(DistributionChannel::direct, {}, defaults));
    direct.make();
    auto& check = named<QPushButton>(*direct.view, "settings.softwareUpdate.check");
    auto& automatic = named<QCheckBox>(*direct.view, "settings.softwareUpdate.automaticChecks");
    EXPECT_FALSE(check.isEnabled());
    EXPECT_TRUE(automatic.isChecked());
    // The box starts on, so this press must store false. The toggle action further down must bring
    // both the box and the stored value back to true.
    press(automatic);
    EXPECT_FALSE(automatic.isChecked());
    EXPECT_FALSE(defaults->value(QLatin1String(updateAutomaticChecksKey)).toBool());
    // An assistive technology's Toggle reaches the setting as a click does.
    testing::activateAccessibility();
    testing::perform(QAccessible::queryAccessibleInterface(&automatic), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(automatic.isChecked());
    EXPECT_TRUE(defaults->value(QLatin1String(updateAutomaticChecksKey)).toBool());
}

TEST(SettingsScreen, EveryControlIsReachableByKeyboardAndNamed) {
    LoneSettingsScreen screen;
    // Set before make(), so that the update controls are among those checked.
    screen.updates = std::make_unique<SoftwareUpdatePresentation>(makeSoftwareUpdateProvider(
        DistributionChannel::direct, {},
        std::make_shared<QSettings>(screen.folder.filePath(QStringLiteral("updates.ini")), QSettings::IniFormat)));
    screen.make();
    QList<QWidget*> controls;
    for (auto* button : screen.view->findChildren<QAbstractButton*>()) controls << button;
    for (auto* picker : screen.view->findChildren<QComboBox*>()) controls << picker;
    // Without a lower bound, the loop would pass even if the search found no controls.
    ASSERT_GE(controls.size(), 6);
    for (QWidget* control : controls) {
        if (control->window() != screen.view.get()) continue;  // the alert's own buttons
        EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << control->objectName().toStdString();
        // A picker needs an accessible name of its own, while a button may rely on its visible
        // text, which the next check allows.
        EXPECT_FALSE(control->accessibleName().isEmpty() && !qobject_cast<QAbstractButton*>(control))
            << control->objectName().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty())
                << control->objectName().toStdString();
        }
        EXPECT_TRUE(control->objectName().startsWith(QLatin1String("settings."))) << control->objectName().toStdString();
    }
}

}  // namespace
}  // namespace velmar::app
