// Screenshots of the website clone screens and the dashboard's website sheets in both
// interface languages, kept under build/screenshots/websiteclones to be looked at; each
// checks a text of its screen is in the language asked for.
#include <gtest/gtest.h>

#include "app/screens/websiteclones/AddWebsiteCloneSheet.h"
#include "app/screens/websiteclones/AddWebsiteSheet.h"
#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/screens/websiteclones/EditWebsiteCloneSheet.h"
#include "app/screens/websiteclones/WebsiteCloneIconEditorSheet.h"
#include "app/screens/websiteclones/WebsiteCloneLibraryView.h"
#include "app/screens/websiteclones/WebsiteClonePresetPicker.h"
#include "app/screens/dashboard/SheetHeader.h"
#include "tests/app/screens/websiteclones/WebsiteScreensTestSupport.h"

namespace velmar::app::testing {
namespace {

class WebsiteScreenshots : public WebsiteScreensFixture, public ::testing::TestWithParam<AppLanguage> {
public:
    QString suffix() const { return GetParam() == AppLanguage::english ? QStringLiteral("-en") : QStringLiteral("-zh-Hans"); }
    std::string expected(TextKey key, const TextArguments& arguments = {}) const {
        return shippedLocalization().text(key, GetParam(), arguments);
    }
    PersistedStateV5 withClones(int count) const {
        auto state = twoWorkspaces();
        const QColor colours[] = {Qt::red, Qt::blue, Qt::darkGreen, Qt::darkYellow, Qt::magenta};
        for (int i = 0; i < count; ++i) {
            std::string name = (GetParam() == AppLanguage::english ? "Site " : "网站 ") + std::to_string(i + 1);
            auto record = websiteCloneRecord(name, "https://site" + std::to_string(i + 1) + ".example.com/home",
                                             i % 3 == 2 ? std::nullopt : std::optional(png(colours[i % 5], 64)));
            state.websiteClones.push_back(record);
        }
        return state;
    }
    void shoot(QWidget& widget, const QString& name) {
        show(widget);
        QTest::qWait(20);
        saveWebsiteScreenshot(widget, name + suffix());
    }
    static QString title(QWidget& sheet) { return sheet.findChild<SheetHeader*>()->title()->text(); }
};

TEST_P(WebsiteScreenshots, CreateSheetEmptyFetchedAndFailed) {
    start(twoWorkspaces(), GetParam());
    CreateWebsiteCloneSheet sheet(*store, std::nullopt, home, AnalyticsSource::cloneLibrary);
    EXPECT_EQ(title(sheet).toStdString(), expected("common.new_website_clone"_key));
    shoot(sheet, QStringLiteral("create-empty"));
    QTest::keyClicks(in<QLineEdit>(&sheet, QStringLiteral("websiteClone.url")), QStringLiteral("example.test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.draft().iconData.has_value(); }, 10000));
    shoot(sheet, QStringLiteral("create-fetched"));
    failWrites(true);
    QTest::mouseClick(in<QPushButton>(&sheet, QStringLiteral("websiteClone.create")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.errorMessage().has_value(); }, 10000));
    EXPECT_EQ(sheet.errorMessage()->toStdString(), expected("website_clone.error.persistence"_key));
    shoot(sheet, QStringLiteral("create-error"));
}

TEST_P(WebsiteScreenshots, LibraryWithTenWebsiteClones) {
    start(withClones(10), GetParam());
    windows->open.insert(store->websiteClones().websiteClones()[1].id);
    auto clones = store->websiteClones().websiteClones();
    clones[4].installationState = WebsiteCloneInstallationState::deleting;
    store->websiteClones().publishWebsiteClones(clones);
    // As wide as the clone library shows it beside the sidebar.
    WebsiteCloneLibraryView library(*store);
    library.resize(900, 800);
    EXPECT_EQ(library.cards().size(), 10u);
    shoot(library, QStringLiteral("library-10"));
    store->websiteClones().publishWebsiteClones({});
    EXPECT_EQ(library.findChild<QLabel*>(QStringLiteral("websiteClone.empty.title"))->text().toStdString(),
              expected("website_clone.empty.title"_key));
    library.resize(900, 420);
    shoot(library, QStringLiteral("library-empty"));
}

TEST_P(WebsiteScreenshots, EditSheetAndIconEditor) {
    auto state = withClones(1);
    state.websiteClones[0].iconCustomization =
        WebsiteCloneIconCustomization{png(Qt::red, 64), CloneIconMode::badge, CloneBadge::standard(), {}};
    start(state, GetParam());
    EditWebsiteCloneSheet sheet(*store, store->websiteClones().websiteClones().front());
    EXPECT_EQ(title(sheet).toStdString(), expected("common.edit_website_clone"_key));
    shoot(sheet, QStringLiteral("edit"));
    WebsiteCloneIconEditorSheet editor(*store, png(Qt::red, 64), CloneIconDraft{CloneIconMode::badge, std::nullopt, {}}, {});
    EXPECT_EQ(title(editor).toStdString(), expected("website_clone.icon.edit"_key));
    shoot(editor, QStringLiteral("icon-editor"));
}

TEST_P(WebsiteScreenshots, PresetPicker) {
    start(twoWorkspaces(), GetParam());
    WebsiteClonePresetPicker picker(*store);
    picker.resize(458, picker.sizeHint().height());
    auto presets = picker.presets();
    bool chineseFirst = GetParam() == AppLanguage::simplifiedChinese;
    EXPECT_EQ(presets.front(), chineseFirst ? core::WebsitePreset::chinesePresets().front()
                                            : core::WebsitePreset::internationalPresets().front());
    shoot(picker, QStringLiteral("preset-picker"));
}

TEST_P(WebsiteScreenshots, DashboardWebsiteSheets) {
    auto state = withClones(7);
    start(state, GetParam());
    AddWebsiteSheet website(*store, home, std::nullopt);
    EXPECT_EQ(title(website).toStdString(), expected("sheet.website.title"_key));
    QTest::keyClicks(in<QLineEdit>(&website, QStringLiteral("website.url")), QStringLiteral("example.test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return website.draft().iconData.has_value(); }, 10000));
    shoot(website, QStringLiteral("add-website"));
    AddWebsiteCloneSheet picker(*store, home);
    EXPECT_EQ(title(picker).toStdString(), expected("common.add_website_clone"_key));
    picker.toggleAll();
    shoot(picker, QStringLiteral("add-website-clone"));
    AddWebsiteCloneSheet empty(*store, std::nullopt);
    shoot(empty, QStringLiteral("add-website-clone-empty"));
}

INSTANTIATE_TEST_SUITE_P(Languages, WebsiteScreenshots,
                         ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return info.param == AppLanguage::english ? "English" : "Chinese"; });

}  // namespace
}  // namespace velmar::app::testing
