// The login item (an autostart entry, and the controller's rules over any service) and the
// choice and presentation of the update provider.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/services/LoginItemService.h"
#include "app/services/SoftwareUpdatePresentation.h"

namespace velmar::app {
namespace {

// Drives the autostart entry through real files in temporary folders, the switch's controller
// through a scripted service, and the update provider through settings files of its own. Entries
// are tested both ways: what registerItem writes is read back, and hand-written ones are put at
// entryPath for status to judge. The controller's shown state follows the service and not the
// request. fileText gives an empty string for a file that cannot be opened, so a contains check on
// a missing entry fails.
QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(LoginItemTest, WritesAnAutostartEntryThatMarksTheLaunchAndRemovesIt) {
    QTemporaryDir home;
    // Neither config nor autostart exists yet, so switching on has to create the folders as well
    // as the entry.
    QString folder = home.filePath(QStringLiteral("config/autostart"));
    auto service = std::make_shared<XdgAutostartLoginItemService>(QStringLiteral("/opt/My Apps/Velmar"), folder);
    LoginItemSettingsController controller(service);
    EXPECT_FALSE(controller.isEnabled());

    controller.setEnabled(true);
    EXPECT_TRUE(controller.isEnabled());
    EXPECT_FALSE(controller.issue());
    // A path with a space is quoted, so the entry starts this program and not "/opt/My".
    EXPECT_TRUE(fileText(service->entryPath()).contains(QStringLiteral("Exec=\"/opt/My Apps/Velmar\" --autostart\n")));

    controller.setEnabled(false);
    EXPECT_FALSE(controller.isEnabled());
    // Switching off deletes the file; an entry merely marked hidden would fail here.
    EXPECT_FALSE(QFile::exists(service->entryPath()));
}

TEST(LoginItemTest, APathIsWrittenSoThatTheDesktopStartsExactlyThatProgram) {
    QTemporaryDir home;
    // A per cent sign would start a field code.
    XdgAutostartLoginItemService percent(QStringLiteral("/opt/100%/Velmar"), home.path());
    ASSERT_TRUE(percent.registerItem());
    // The per cent sign is doubled, 100% becoming 100%%, and the path has no character that calls
    // for quotes, so none are written.
    EXPECT_TRUE(fileText(percent.entryPath()).contains(QStringLiteral("Exec=/opt/100%%/Velmar --autostart\n")));

    // A line break would start a line of its own, such as a second Exec: nothing is written.
    XdgAutostartLoginItemService broken(QStringLiteral("/opt/x\nExec=/bin/evil"), home.filePath(QStringLiteral("other")));
    EXPECT_FALSE(broken.registerItem());
    EXPECT_FALSE(QFile::exists(broken.entryPath()));
}

// What the switch reads for an entry already on disk: on only when the desktop will start
// this program from it.
struct EntryCase {
    const char* name;
    const char* contents;
    LoginItemStatus expected;
};

class LoginItemEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(LoginItemEntry, IsOnOnlyWhenTheDesktopStartsThisProgram) {
    QTemporaryDir home;
    XdgAutostartLoginItemService service(QStringLiteral("/opt/My Apps/Velmar"), home.path());
    QFile entry(service.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(GetParam().contents);
    // QFile buffers writes; without the close, status could read an empty entry.
    entry.close();
    EXPECT_EQ(service.status(), GetParam().expected);
}

// An entry reads as on when its Exec starts this program; the --autostart argument is not
// required. In spaceEscaped the file holds \s, which stands for a space, so the unquoted value
// splits after /opt/My just as in pathCutAtTheSpace, and another program would start. Hidden
// counts with or without spaces around the equals sign, but not in another group or behind a #.
INSTANTIATE_TEST_SUITE_P(
    Entries, LoginItemEntry,
    ::testing::Values(
        EntryCase{"written", "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\" --autostart\n", LoginItemStatus::enabled},
        EntryCase{"spacesAroundEquals", "[Desktop Entry]\nExec = \"/opt/My Apps/Velmar\"\n", LoginItemStatus::enabled},
        EntryCase{"spaceEscaped", "[Desktop Entry]\nExec=/opt/My\\sApps/Velmar\n", LoginItemStatus::notRegistered},
        EntryCase{"hidden", "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\"\nHidden=true\n", LoginItemStatus::notRegistered},
        EntryCase{"hiddenWithSpaces", "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\"\nHidden = true\n",
                  LoginItemStatus::notRegistered},
        EntryCase{"disabledByTheDesktop",
                  "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\"\nX-GNOME-Autostart-enabled=false\n",
                  LoginItemStatus::notRegistered},
        EntryCase{"enabledExplicitly",
                  "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\"\nX-GNOME-Autostart-enabled=true\n",
                  LoginItemStatus::enabled},
        // A broken entry is not counted on: switching on writes a sound one.
        EntryCase{"keyGivenTwice", "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\"\nExec=\"/opt/My Apps/Velmar\"\n",
                  LoginItemStatus::notRegistered},
        EntryCase{"unclosedQuote", "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\n", LoginItemStatus::notRegistered},
        EntryCase{"anotherProgram", "[Desktop Entry]\nExec=/usr/bin/velmar --autostart\n", LoginItemStatus::notRegistered},
        EntryCase{"pathCutAtTheSpace", "[Desktop Entry]\nExec=/opt/My Apps/Velmar\n", LoginItemStatus::notRegistered},
        EntryCase{"noExec", "[Desktop Entry]\nType=Application\n", LoginItemStatus::notRegistered},
        EntryCase{"hiddenInAnotherGroup",
                  "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\"\n[Desktop Action x]\nHidden=true\n",
                  LoginItemStatus::enabled},
        EntryCase{"commentedOut", "[Desktop Entry]\nExec=\"/opt/My Apps/Velmar\"\n# Hidden=true\n",
                  LoginItemStatus::enabled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoginItemTest, AnEntryWrittenForAPathWithQuotesAndPercentReadsAsOn) {
    QTemporaryDir home;
    XdgAutostartLoginItemService service(QStringLiteral("/opt/a \"b\" 100%/Velmar"), home.path());
    ASSERT_TRUE(service.registerItem());
    // Quotes, spaces and per cent signs are escaped on writing and must be undone on reading, or
    // the program's own entry would read as off.
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    XdgAutostartLoginItemService other(QStringLiteral("/opt/a \"b\" 100%/Other"), home.path());
    EXPECT_EQ(other.status(), LoginItemStatus::notRegistered);
}

TEST(LoginItemTest, AnEntryHiddenByTheDesktopCountsAsOffAndAFailedWriteIsReported) {
    QTemporaryDir home;
    XdgAutostartLoginItemService service(QStringLiteral("/usr/bin/velmar"), home.path());
    QFile entry(service.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nHidden=true\n");
    entry.close();
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);

    // A file where the folder should be: the entry cannot be written.
    QFile blocker(home.filePath(QStringLiteral("blocked")));
    // Opening for writing creates the empty file. A folder cannot be made where a regular file
    // stands, even by root, whereas a folder without write permission would not stop root.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LoginItemSettingsController controller(
        std::make_shared<XdgAutostartLoginItemService>(QStringLiteral("/usr/bin/velmar"), blocker.fileName()));
    controller.setEnabled(true);
    EXPECT_FALSE(controller.isEnabled());
    EXPECT_EQ(controller.issue(), LoginItemSettingsIssue::registrationFailed);
}

// A login-item service whose answers the test sets.
struct ScriptedLoginItems final : LoginItemServing {
    LoginItemStatus current = LoginItemStatus::notRegistered;
    // Empty means the call leaves the status as it was; a value is the status the call moves to.
    std::optional<LoginItemStatus> afterRegister, afterUnregister;
    bool registerFails = false, unregisterFails = false;
    int settingsOpened = 0;

    LoginItemStatus status() const override { return current; }
    // The status moves before the failure is returned, so a script can also have a call that fails
    // and still changes what status reports.
    Expected<void> registerItem() override {
        if (afterRegister) current = *afterRegister;
        if (registerFails) return failure("refused");
        return {};
    }
    Expected<void> unregisterItem() override {
        if (afterUnregister) current = *afterUnregister;
        if (unregisterFails) return failure("refused");
        return {};
    }
    void openSystemSettingsLoginItems() override { ++settingsOpened; }
};

// One switch of the toggle: the state shown afterwards comes from the service.
struct SwitchCase {
    const char* name;
    LoginItemStatus before;
    bool enable;
    // Status the service moves to during the call; none keeps the one in before.
    std::optional<LoginItemStatus> after;
    bool fails;
    bool enabled;
    bool requiresApproval;
    std::optional<LoginItemSettingsIssue> issue;
};

class LoginItemSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(LoginItemSwitch, ShowsTheStatusAfterTheAttemptAndTheIssueToReport) {
    const auto& switching = GetParam();
    auto service = std::make_shared<ScriptedLoginItems>();
    // The two assignments below pick a member by direction: the conditional yields the member
    // itself, so enable true scripts afterRegister and registerFails. All is set before the
    // controller is built, so whatever it reads at the start is the status in before.
    service->current = switching.before;
    (switching.enable ? service->afterRegister : service->afterUnregister) = switching.after;
    (switching.enable ? service->registerFails : service->unregisterFails) = switching.fails;
    LoginItemSettingsController controller(service);
    controller.setEnabled(switching.enable);
    EXPECT_EQ(controller.isEnabled(), switching.enabled);
    EXPECT_EQ(controller.requiresApproval(), switching.requiresApproval);
    EXPECT_EQ(controller.issue(), switching.issue);
}

using Status = LoginItemStatus;
using Issue = LoginItemSettingsIssue;

// In waitsForApproval the call succeeds and yet the switch stays off with an issue to show, as the
// status afterwards is requiresApproval. In unregistrationFails the status is still enabled, so
// the switch stays on beside the failure.
INSTANTIATE_TEST_SUITE_P(
    Switches, LoginItemSwitch,
    ::testing::Values(
        SwitchCase{"registered", Status::notRegistered, true, Status::enabled, false, true, false, std::nullopt},
        SwitchCase{"waitsForApproval", Status::notRegistered, true, Status::requiresApproval, false, false, true,
                   Issue::requiresApproval},
        SwitchCase{"registrationFails", Status::notRegistered, true, std::nullopt, true, false, false,
                   Issue::registrationFailed},
        SwitchCase{"unregistrationFails", Status::enabled, false, std::nullopt, true, true, false,
                   Issue::unregistrationFailed},
        // Pending approval is the issue to show, not the failure.
        SwitchCase{"failsWhileApprovalPending", Status::requiresApproval, true, std::nullopt, true, false, true,
                   Issue::requiresApproval},
        SwitchCase{"notFound", Status::notFound, false, std::nullopt, false, false, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoginItemController, ARefreshClearsAFailureAndRaisesApprovalAgain) {
    auto service = std::make_shared<ScriptedLoginItems>();
    service->registerFails = true;
    LoginItemSettingsController controller(service);
    controller.setEnabled(true);
    ASSERT_EQ(controller.issue(), Issue::registrationFailed);
    controller.refresh();
    // A failure belongs to one attempt and is not part of the status, which is still
    // notRegistered, so the refresh has nothing to raise.
    EXPECT_EQ(controller.issue(), std::nullopt);

    service->current = Status::requiresApproval;
    controller.refresh();
    controller.setIssue(std::nullopt);  // the user dismissed the alert
    // Dismissing clears the issue but not the status behind it, so this refresh finds approval
    // still pending and raises it again.
    controller.refresh();
    EXPECT_EQ(controller.issue(), Issue::requiresApproval);

    // Opening the login items clears the issue first.
    QSignalSpy changes(&controller, &LoginItemSettingsController::changed);
    controller.openLoginItemsSettings();
    // The status is still requiresApproval here, so the issue stays clear because nothing has
    // refreshed since; a refresh would raise it again.
    EXPECT_EQ(controller.issue(), std::nullopt);
    EXPECT_EQ(service->settingsOpened, 1);
}

// Which update settings count as configured.
struct ConfigurationCase {
    const char* name;
    // An invalid QVariant leaves the key out of the dictionary.
    QVariant feed;
    QVariant key;
    bool configured;
};

class UpdateConfiguration : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(UpdateConfiguration, NeedsAnHttpsFeedWithAHostAndA32ByteKey) {
    QVariantMap info;
    if (GetParam().feed.isValid()) info.insert(QLatin1String(updateFeedInfoKey), GetParam().feed);
    if (GetParam().key.isValid()) info.insert(QLatin1String(updatePublicKeyInfoKey), GetParam().key);
    EXPECT_EQ(SoftwareUpdateConfiguration::fromInfoDictionary(info).has_value(), GetParam().configured);
}

// 31, 32 and 33 bytes all encode to 44 base64 characters, eleven groups of four, so a check on the
// length of the text would accept all three.
const QString key32 = QString::fromLatin1(QByteArray(32, 'k').toBase64());
const QString https = QStringLiteral("https://updates.example.com/feed.xml");

INSTANTIATE_TEST_SUITE_P(
    Settings, UpdateConfiguration,
    ::testing::Values(
        ConfigurationCase{"configured", https, key32, true},
        ConfigurationCase{"capitalScheme", QStringLiteral("HTTPS://updates.example.com/feed.xml"), key32, true},
        ConfigurationCase{"plainHttp", QStringLiteral("http://updates.example.com/feed.xml"), key32, false},
        ConfigurationCase{"noHost", QStringLiteral("https:///feed.xml"), key32, false},
        ConfigurationCase{"key31Bytes", https, QString::fromLatin1(QByteArray(31, 'k').toBase64()), false},
        ConfigurationCase{"key33Bytes", https, QString::fromLatin1(QByteArray(33, 'k').toBase64()), false},
        ConfigurationCase{"keyWithLineBreak", https, key32.left(20) + QLatin1Char('\n') + key32.mid(20), false},
        ConfigurationCase{"noKey", https, QVariant(), false},
        ConfigurationCase{"nothing", QVariant(), QVariant(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateProvider, AStoreBuildHasNoneAndADirectBuildCanNeverCheck) {
    QTemporaryDir folder;
    auto defaults = std::make_shared<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    QVariantMap configured{{QLatin1String(updateFeedInfoKey), https}, {QLatin1String(updatePublicKeyInfoKey), key32}};
    // Feed and key are both valid here, so the null comes from the channel and not from a missing
    // setting.
    EXPECT_EQ(makeSoftwareUpdateProvider(DistributionChannel::appStore, configured, defaults), nullptr);

    SoftwareUpdatePresentation none(nullptr);
    QSignalSpy changes(&none, &SoftwareUpdatePresentation::changed);
    none.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(changes.count(), 1);  // refreshed all the same
    EXPECT_FALSE(none.automaticallyChecksForUpdates());

    // The Info.plist's default holds until the user chooses.
    configured.insert(QLatin1String(updateAutomaticChecksKey), false);
    auto provider = makeSoftwareUpdateProvider(DistributionChannel::direct, configured, defaults);
    ASSERT_NE(provider, nullptr);
    SoftwareUpdatePresentation presentation(provider);
    // A valid feed and key do not make the direct provider able to check.
    EXPECT_FALSE(presentation.canCheckForUpdates());
    EXPECT_FALSE(presentation.automaticallyChecksForUpdates());
    presentation.setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(presentation.automaticallyChecksForUpdates());
    // The choice is kept in the settings under the same key name as the default in the info
    // dictionary, and it wins over that default: false there, true here.
    EXPECT_TRUE(defaults->value(QLatin1String(updateAutomaticChecksKey)).toBool());

    // A check that cannot start does nothing, not even a refresh.
    QSignalSpy presentationChanges(&presentation, &SoftwareUpdatePresentation::changed);
    presentation.checkForUpdates();
    EXPECT_EQ(presentationChanges.count(), 0);

    // A settings file of its own, because settings.ini now holds the user's true and would hide
    // the default. With neither a dictionary entry nor a stored choice, automatic checks are on,
    // and a provider is made even without a feed or key.
    auto unset = makeSoftwareUpdateProvider(DistributionChannel::direct, {},
                                            std::make_shared<QSettings>(folder.filePath(QStringLiteral("other.ini")),
                                                                        QSettings::IniFormat));
    EXPECT_TRUE(unset->automaticallyChecksForUpdates());
}

}  // namespace
}  // namespace velmar::app
