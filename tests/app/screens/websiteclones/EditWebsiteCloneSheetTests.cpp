// The edit website clone sheet: each change saved in the state file, the icon fetched again
// for a new address (an icon of the old host dropped, the user's own picture kept), the
// refresh button, and the failures it shows.
#include <gtest/gtest.h>

#include "app/kit/AppIconView.h"
#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/screens/websiteclones/EditWebsiteCloneSheet.h"
#include "app/screens/websiteclones/WebsiteCloneEditableIcon.h"
#include "app/screens/websiteclones/WebsiteMetadataLookup.h"
#include "tests/app/screens/websiteclones/WebsiteScreensTestSupport.h"

namespace velmar::app::testing {
namespace {

// Drives a real edit sheet over a store started from a written state, then checks both what the
// sheet shows and what reaches the saved state. A test calls open() first, since the sheet and the
// store do not exist before it, then types and clicks through widgets found by object name. Icon
// lookups go to the gated metadata, which holds an answer back until the test releases its host,
// so the time while a fetch is pending can be inspected. Colours tell the icons apart: red is the
// clone's stored icon, green a fetched one, yellow the user's picture.
class EditSheet : public ::testing::Test, public WebsiteScreensFixture {
public:
    PersistedWebsiteCloneRecord mail = websiteCloneRecord("Mail", "https://mail.example.com/", png(Qt::red));
    std::shared_ptr<GatedMetadata> gated = std::make_shared<GatedMetadata>();
    std::unique_ptr<EditWebsiteCloneSheet> sheet;

    void open(std::function<void(PersistedWebsiteCloneRecord&)> shape = {}) {
        // The fixture's service hook reads this member when it runs, so the gated double must be
        // in place before start() makes the store.
        metadata = gated;
        // The shaping changes the member itself, before it is copied into the state, so a test can
        // go on using mail.id afterwards.
        if (shape) shape(mail);
        auto state = twoWorkspaces();
        state.websiteClones = {mail};
        // Home holds an entry for the clone, which lets the tests see whether a saved change also
        // reaches the workspace.
        state.workspaces[0].entries = {{Uuid::random(), {PersistedWorkspaceEntryPayload::WebsiteClone{mail.id}}, {}, {}, {}}};
        start(state);
        // The sheet gets the profile as the store loaded it, not the record written above.
        sheet = std::make_unique<EditWebsiteCloneSheet>(*store, store->websiteClones().websiteClones().front());
        show(*sheet);
    }
    QLineEdit* url() { return in<QLineEdit>(sheet.get(), QStringLiteral("websiteClone.edit.url")); }
    QLineEdit* name() { return in<QLineEdit>(sheet.get(), QStringLiteral("websiteClone.edit.name")); }
    QPushButton* saveButton() { return in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.edit.save")); }
    // The state holds a single clone, so the front one is the clone being edited.
    PersistedWebsiteCloneRecord saved() { return savedState().websiteClones.front(); }
};

TEST_F(EditSheet, ANewNameIsSavedAndTheEntriesFollow) {
    open();
    type(name(), QStringLiteral("Post"));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(saved().name, "Post");
    // The entry was written with the clone's id as its payload and no name, so this title has to
    // come from the renamed clone.
    EXPECT_EQ(store->workspaces().workspace(home)->entries.front().title, "Post");
}

TEST_F(EditSheet, ANewAddressIsSavedWithTheIconOfItsHost) {
    // A preset is set beforehand so that a save that lost it would show.
    open([](PersistedWebsiteCloneRecord& record) { record.devicePreset = WebsiteCloneDevicePreset::padPortrait; });
    type(url(), QStringLiteral("post.example.com"));
    // The lookup may start some time after the last key, so its start is waited for. It then stays
    // pending because the host is not released yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->isFetchingMetadata(); }, 5000));
    // The text typed without a scheme has been rewritten with https by the time the fetch runs.
    EXPECT_EQ(url()->text(), QStringLiteral("https://post.example.com"));
    EXPECT_FALSE(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.edit.refreshIcon"))->isEnabled());
    // Answers are keyed by host alone, without scheme or path.
    gated->released[QStringLiteral("post.example.com")] = png(Qt::green);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isFetchingMetadata(); }, 5000));
    EXPECT_EQ(sheet->iconData(), png(Qt::green));
    EXPECT_EQ(gated->asked.size(), 1u);  // the rewrite started no second fetch
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    auto record = saved();
    EXPECT_EQ(record.startURLString, "https://post.example.com");
    EXPECT_EQ(record.iconCustomization->sourceIconData, png(Qt::green));
    EXPECT_EQ(record.devicePreset, WebsiteCloneDevicePreset::padPortrait);  // the preset is not the sheet's
    EXPECT_EQ(store->workspaces().workspace(home)->entries.front().websiteURLString, "https://post.example.com");
}

TEST_F(EditSheet, AnIconOfTheOldHostIsDroppedWhenTheHostChangesButTheUsersPictureStays) {
    open([](PersistedWebsiteCloneRecord& record) {
        // The source icon and the custom picture differ in colour, so losing one cannot be
        // mistaken for losing the other.
        record.iconCustomization = WebsiteCloneIconCustomization{png(Qt::red), CloneIconMode::custom, std::nullopt,
                                                                 png(Qt::yellow)};
    });
    // Same host, another path: the icon stays.
    url()->end(false);
    QTest::keyClicks(url(), QStringLiteral("inbox"));
    EXPECT_EQ(sheet->iconData(), png(Qt::red));
    // Another host: the old host's icon goes before any fetch; nothing is found for the new one.
    url()->setCursorPosition(8);
    QTest::keyClicks(url(), QStringLiteral("x"));
    EXPECT_EQ(url()->text(), QStringLiteral("https://xmail.example.com/inbox"));
    EXPECT_FALSE(sheet->iconData());
    // A released empty answer means that nothing was found; a host missing from the map would keep
    // the fetch waiting instead.
    gated->released[QStringLiteral("xmail.example.com")] = std::nullopt;
    // No fetch is under way before the lookup starts either, so the wait also requires that an
    // address was asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gated->asked.empty() && !sheet->isFetchingMetadata(); }, 5000));
    EXPECT_EQ(gated->asked.back().host(), QStringLiteral("xmail.example.com"));
    EXPECT_EQ(sheet->iconDraft().customIconPNGData, png(Qt::yellow));
    auto* preview = in<WebsiteCloneEditableIcon>(sheet.get(), QStringLiteral("websiteClone.edit.iconPreview"));
    ASSERT_TRUE(preview->iconView()->content().applicationIcon);
    // The preview draws the user's picture although the source icon is gone.
    EXPECT_EQ(preview->iconView()->content().applicationIcon->pixelColor(4, 4), QColor(Qt::yellow));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    auto record = saved();
    EXPECT_EQ(record.iconCustomization->mode, CloneIconMode::custom);
    // A centre pixel is compared rather than the bytes, so the check still holds if the picture
    // was encoded again on its way to the file.
    auto custom = imageFrom(record.iconCustomization->customIconPNGData);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->pixelColor(custom->width() / 2, custom->height() / 2), QColor(Qt::yellow));
    EXPECT_FALSE(record.iconCustomization->sourceIconData);
}

// A typo in the host hides the icon only while it lasts: undone, the clone is saved with its
// icon as it was.
TEST_F(EditSheet, ATypoInTheHostUndoneKeepsTheIcon) {
    open();
    url()->setCursorPosition(8);
    QTest::keyClicks(url(), QStringLiteral("x"));
    EXPECT_EQ(url()->text(), QStringLiteral("https://xmail.example.com/"));
    EXPECT_FALSE(sheet->iconData());
    // The cursor stands right after the typed x, so one Backspace restores the original host.
    QTest::keyClick(url(), Qt::Key_Backspace);
    EXPECT_EQ(url()->text(), QStringLiteral("https://mail.example.com/"));
    // No host was ever released, so the red icon can only have been kept by the sheet, not fetched
    // again.
    EXPECT_EQ(sheet->iconData(), png(Qt::red));
    auto* preview = in<WebsiteCloneEditableIcon>(sheet.get(), QStringLiteral("websiteClone.edit.iconPreview"));
    ASSERT_TRUE(preview->iconView()->content().applicationIcon);
    EXPECT_EQ(preview->iconView()->content().applicationIcon->pixelColor(4, 4), QColor(Qt::red));

    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    auto record = saved();
    // The record was opened without a customization; saving gives it one whose source is the
    // original icon.
    EXPECT_EQ(record.iconCustomization->sourceIconData, png(Qt::red));
    EXPECT_TRUE(record.iconData);
}

TEST_F(EditSheet, ABadgeChosenInTheIconEditorIsSaved) {
    open();
    QTest::mouseClick(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.icon.edit")), Qt::LeftButton);
    ASSERT_TRUE(sheet->iconEditor());
    sheet->iconEditor()->editor()->setMode(CloneIconMode::badge);
    // Applying changes the sheet's draft; the saved record is looked at after the sheet's own save
    // button is pressed.
    QTest::mouseClick(in<QPushButton>(sheet->iconEditor(), QStringLiteral("websiteClone.icon.apply")), Qt::LeftButton);
    EXPECT_EQ(sheet->iconDraft().mode, CloneIconMode::badge);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    auto record = saved();
    ASSERT_TRUE(record.iconCustomization);
    EXPECT_EQ(record.iconCustomization->mode, CloneIconMode::badge);
    ASSERT_TRUE(record.iconCustomization->badge);
    // The test picks no symbol, so this is the content the badge mode starts with.
    EXPECT_EQ(record.iconCustomization->badge->content.value, english("badge.symbol.briefcase"_key));
    EXPECT_NE(record.iconData, std::optional(png(Qt::red)));  // drawn with the badge
}

TEST_F(EditSheet, TheRefreshButtonFetchesTheAddressAgainAndAResultForAnOldAddressIsDropped) {
    open();
    // The host is not released, so this first fetch is still waiting when the address is replaced.
    QTest::mouseClick(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.edit.refreshIcon")), Qt::LeftButton);
    EXPECT_TRUE(sheet->isFetchingMetadata());
    type(url(), QStringLiteral("https://mail.example.com/other"));
    EXPECT_FALSE(sheet->isFetchingMetadata());  // the replaced fetch is no longer under way
    gated->released[QStringLiteral("mail.example.com")] = png(Qt::green);
    // The refresh and the typed address make two asks. The second is waited for first, because no
    // fetch is reported in the gap before it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gated->asked.size() == 2u; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isFetchingMetadata(); }, 5000));
    EXPECT_EQ(sheet->iconData(), png(Qt::green));  // only from the newest fetch
}

TEST_F(EditSheet, ACustomizedCloneStartsFromItsSourceIconEvenAnAbsentOne) {
    open([](PersistedWebsiteCloneRecord& record) {
        // The record still has its own red icon data, so an empty icon in the sheet shows that the
        // customization's source decides, even when absent.
        record.iconCustomization = WebsiteCloneIconCustomization{std::nullopt, CloneIconMode::source, std::nullopt, {}};
    });
    EXPECT_FALSE(sheet->iconData());
    auto* preview = in<WebsiteCloneEditableIcon>(sheet.get(), QStringLiteral("websiteClone.edit.iconPreview"));
    EXPECT_FALSE(preview->iconView()->content().applicationIcon);  // the network tile
    // Refresh with an address that does not normalize does nothing.
    type(url(), QStringLiteral("not an address"));
    QTest::mouseClick(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.edit.refreshIcon")), Qt::LeftButton);
    EXPECT_FALSE(sheet->isFetchingMetadata());
    EXPECT_EQ(url()->text(), QStringLiteral("not an address"));
    // A lookup after typing may start late, so some time passes before the test concludes that
    // nothing was asked.
    QTest::qWait(400);
    EXPECT_TRUE(gated->asked.empty());
}

TEST_F(EditSheet, FailuresShowTheirTextAndKeepTheSheetOpen) {
    open();
    // The window double now counts the clone's window as open, which makes the save refuse.
    windows->open.insert(mail.id);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    ASSERT_TRUE(sheet->errorMessage());
    EXPECT_EQ(sheet->errorMessage()->toStdString(), english("website_clone.edit.running"_key));
    EXPECT_TRUE(sheet->isVisible());
    windows->open.clear();
    type(url(), QStringLiteral("mailto:someone@example.com"));
    EXPECT_FALSE(sheet->errorMessage());  // an address edit clears it
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->errorMessage()->toStdString(), english("website_clone.error.scheme"_key));
    type(url(), QStringLiteral("   "));
    EXPECT_FALSE(saveButton()->isEnabled());
    // A valid address is put back first, so the next failure can only come from the write.
    type(url(), QStringLiteral("https://mail.example.com/"));
    failWrites(true);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->errorMessage()->toStdString(), english("website_clone.error.persistence"_key));
    EXPECT_EQ(saved().name, "Mail");
    // The key for an error the steps above do not produce is checked directly.
    EXPECT_EQ(EditWebsiteCloneSheet::errorKey(WebsiteCloneError::profileNotFound), "website_clone.edit.failed"_key);
}

}  // namespace
}  // namespace velmar::app::testing
