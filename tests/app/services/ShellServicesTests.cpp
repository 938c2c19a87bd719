// The login item as an autostart entry and the choice of the update provider.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/services/LoginItemService.h"
#include "app/services/SoftwareUpdatePresentation.h"

namespace velmar::app {
namespace {

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(LoginItemTest, WritesAnAutostartEntryThatMarksTheLaunchAndRemovesIt) {
    QTemporaryDir home;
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
    EXPECT_FALSE(QFile::exists(service->entryPath()));
}

TEST(LoginItemTest, AnEntryHiddenByTheDesktopCountsAsOffAndAFailedWriteIsReported) {
    QTemporaryDir home;
    XdgAutostartLoginItemService service(QStringLiteral("/usr/bin/velmar"), home.path());
    QFile entry(service.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nHidden=true\n");
    entry.close();
    EXPECT_FALSE(service.isEnabled());

    // A file where the folder should be: the entry cannot be written.
    QFile blocker(home.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LoginItemSettingsController controller(
        std::make_shared<XdgAutostartLoginItemService>(QStringLiteral("/usr/bin/velmar"), blocker.fileName()));
    controller.setEnabled(true);
    EXPECT_FALSE(controller.isEnabled());
    EXPECT_TRUE(controller.issue());
}

struct ProviderCase {
    const char* name;
    bool direct;
    QString feed;
    bool expectedProvider;
};

class UpdateProviderTest : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(UpdateProviderTest, OnlyADirectBuildThatConfiguresUpdatesHasAProviderAndItCannotCheck) {
    QVariantMap info;
    if (!GetParam().feed.isNull()) info.insert(QLatin1String(updateFeedInfoKey), GetParam().feed);
    auto provider = makeSoftwareUpdateProvider(GetParam().direct, info);
    EXPECT_EQ(provider != nullptr, GetParam().expectedProvider);
    SoftwareUpdatePresentation presentation(provider);
    EXPECT_FALSE(presentation.canCheckForUpdates());
    EXPECT_FALSE(presentation.automaticallyChecksForUpdates());
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateProviderTest,
                         ::testing::Values(ProviderCase{"storeBuild", false, QStringLiteral("https://u"), false},
                                           ProviderCase{"directWithoutFeed", true, QString(), false},
                                           ProviderCase{"directBlankFeed", true, QStringLiteral("  "), false},
                                           ProviderCase{"directWithFeed", true, QStringLiteral("https://u"), true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app
