// Screenshots of the settings screen in the main window, in both languages, light and dark.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QSet>

#include "app/kit/InterfaceFont.h"
#include "app/shell/MainWindow.h"
#include "tests/app/screens/settings/SettingsTestSupport.h"

namespace velmar::app {
namespace {

struct ShotCase {
    AppLanguage language;
    AppearanceMode appearance;
    const char* file;
};

class SettingsScreenshot : public ::testing::TestWithParam<ShotCase> {};

TEST_P(SettingsScreenshot, WritesTheWindowShowingSettings) {
    // The built application's bundle gives the version; the icon is the application's.
    testing::SettingsShell shell(Bundle(VELMAR_BUILD_DIR "/Velmar.app"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/velmar.svg")));
    shell.open();
    shell.store().setAppLanguage(GetParam().language);
    shell.store().setAppearanceMode(GetParam().appearance);
    QApplication::processEvents();
    // The window's text, Chinese included, in the font of its language.
    if (QFontDatabase::families().contains(QLatin1String(chineseFontFamily))) {
        const QString family = QFontInfo(shell.application->mainWindow().font()).family();
        if (GetParam().language == AppLanguage::simplifiedChinese)
            EXPECT_EQ(family, QLatin1String(chineseFontFamily));
        else
            EXPECT_NE(family, QLatin1String(chineseFontFamily));
    }
    QImage shot = shell.application->mainWindow().grab().toImage();

    // Not blank: a screen of text and cards has many colours.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 50);

    QString path = QDir(QStringLiteral(VELMAR_BUILD_DIR)).filePath(QStringLiteral("screenshots/%1").arg(QLatin1String(GetParam().file)));
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", path.toUtf8().constData());
    shell.store().setAppearanceMode(AppearanceMode::system);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, SettingsScreenshot,
    ::testing::Values(ShotCase{AppLanguage::english, AppearanceMode::light, "settings-en-light.png"},
                      ShotCase{AppLanguage::english, AppearanceMode::dark, "settings-en-dark.png"},
                      ShotCase{AppLanguage::simplifiedChinese, AppearanceMode::light, "settings-zh-Hans-light.png"},
                      ShotCase{AppLanguage::simplifiedChinese, AppearanceMode::dark, "settings-zh-Hans-dark.png"}),
    [](const auto& info) {
        return std::string(info.param.language == AppLanguage::english ? "English" : "Chinese") +
               (info.param.appearance == AppearanceMode::dark ? "Dark" : "Light");
    });

}  // namespace
}  // namespace velmar::app
