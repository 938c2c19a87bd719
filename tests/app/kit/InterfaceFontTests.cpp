// Chinese text comes from one font: the Chinese font, in both languages. The desktop's own
// fallback picks a font per character (here a Korean font has some Chinese characters, in
// another size), so a line of Chinese would mix glyphs of two fonts and two sizes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QSet>
#include <QTextLayout>

#include "app/kit/InterfaceFont.h"

namespace velmar::app {
namespace {

// The families the glyphs of one line of `text` come from.
QSet<QString> familiesOf(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QSet<QString> families;
    for (const QGlyphRun& run : layout.glyphRuns()) families.insert(run.rawFont().familyName());
    return families;
}

struct FontCase {
    const char* name;
    AppLanguage language;
    const char* text;
    bool fromChineseFont;
    bool fromDesktopFamily;
};

class InterfaceFontTest : public ::testing::TestWithParam<FontCase> {
protected:
    void SetUp() override {
        if (!QFontDatabase::families().contains(QLatin1String(chineseFontFamily)))
            GTEST_SKIP() << chineseFontFamily << " is not installed (fonts-noto-cjk; scripts/install-deps adds it)";
    }
};

TEST_P(InterfaceFontTest, ChineseCharactersComeFromTheChineseFontAlone) {
    const QFont desktop = QApplication::font();
    const QString desktopFamily = QFontInfo(desktop).family();
    const QFont font = interfaceFont(GetParam().language, desktop);
    QSet<QString> expected;
    if (GetParam().fromChineseFont) expected.insert(QLatin1String(chineseFontFamily));
    if (GetParam().fromDesktopFamily) expected.insert(desktopFamily);
    EXPECT_EQ(familiesOf(QString::fromUtf8(GetParam().text), font), expected);
    EXPECT_EQ(font.pointSizeF(), desktop.pointSizeF());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, InterfaceFontTest,
    ::testing::Values(
        // In Chinese also the Latin letters of a Chinese line, so that the line is of one font.
        FontCase{"ChineseSentenceWithAName", AppLanguage::simplifiedChinese, "关闭后只能通过状态栏图标使用 Velmar。",
                 true, false},
        FontCase{"ChineseWords", AppLanguage::simplifiedChinese, "跟随系统", true, false},
        FontCase{"EnglishTextInChinese", AppLanguage::simplifiedChinese, "Velmar", true, false},
        // In English the desktop's family, the Chinese font only for Chinese characters.
        FontCase{"LanguageNameInEnglish", AppLanguage::english, "简体中文", true, false},
        FontCase{"MixedLineInEnglish", AppLanguage::english, "Open Velmar 关闭后只能通过状态栏图标使用", true,
                 true},
        FontCase{"EnglishText", AppLanguage::english, "Show in Taskbar", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InterfaceFont, IsTheApplicationsFontAfterEachChangeOfLanguage) {
    if (!QFontDatabase::families().contains(QLatin1String(chineseFontFamily)))
        GTEST_SKIP() << chineseFontFamily << " is not installed";
    const QString desktopFamily = QFontInfo(QApplication::font()).family();
    for (AppLanguage language : {AppLanguage::simplifiedChinese, AppLanguage::english, AppLanguage::simplifiedChinese}) {
        applyInterfaceFont(language);
        QLabel label;
        EXPECT_EQ(QFontInfo(label.font()).family(), language == AppLanguage::simplifiedChinese
                                                        ? QLatin1String(chineseFontFamily)
                                                        : desktopFamily);
    }
    applyInterfaceFont(AppLanguage::english);
}

}  // namespace
}  // namespace velmar::app
