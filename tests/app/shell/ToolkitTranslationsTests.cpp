// The toolkit's own texts follow the interface language.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

#include "app/shell/ToolkitTranslations.h"

namespace velmar::app {
namespace {

// A text of the line editor's context menu, as the toolkit looks it up.
QString copyAction() { return QCoreApplication::translate("QLineEdit", "&Copy"); }

TEST(ToolkitTranslations, ChineseInstallsTheCataloguesAndEnglishRemovesThem) {
    if (!QFileInfo::exists(ToolkitTranslations::defaultFolder() + QStringLiteral("/qtbase_zh_CN.qm")))
        GTEST_SKIP() << "Qt's Chinese catalogues are not installed";
    ToolkitTranslations translations;
    translations.apply(AppLanguage::simplifiedChinese);
    EXPECT_GE(translations.installedCount(), 1u);
    EXPECT_EQ(copyAction(), QStringLiteral("复制(&C)"));
    // Applying the same language again installs nothing twice.
    auto installed = translations.installedCount();
    translations.apply(AppLanguage::simplifiedChinese);
    EXPECT_EQ(translations.installedCount(), installed);
    translations.apply(AppLanguage::english);
    EXPECT_EQ(translations.installedCount(), 0u);
    EXPECT_EQ(copyAction(), QStringLiteral("&Copy"));
}

TEST(ToolkitTranslations, MissingCataloguesLeaveTheToolkitInEnglish) {
    ToolkitTranslations translations(QStringLiteral("/nonexistent"));
    translations.apply(AppLanguage::simplifiedChinese);
    EXPECT_EQ(translations.installedCount(), 0u);
    EXPECT_EQ(copyAction(), QStringLiteral("&Copy"));
}

TEST(ToolkitTranslations, RemovedWhenDestroyed) {
    {
        ToolkitTranslations translations;
        translations.apply(AppLanguage::simplifiedChinese);
    }
    EXPECT_EQ(copyAction(), QStringLiteral("&Copy"));
}

}  // namespace
}  // namespace velmar::app
