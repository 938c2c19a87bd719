// The edit sheet over a real store and a scripted daemon: a rename reaches the store and
// the card, a running clone leads to quit-and-save, failures stay in the sheet, and the
// name follows the badge text while it is the generated one.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/screens/clonelibrary/CloneLibraryCard.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "tests/app/screens/clonelibrary/CloneLibraryTestSupport.h"

namespace velmar::app::testing {
namespace {

// Adds scripted answers to edit requests. Tests that save through the page call startLibrary,
// scriptEdits and showPage in turn, then hold the sheet in a QPointer, which turns null when the
// sheet is destroyed and so shows that it has closed.
class EditSheetTest : public CloneLibraryFixture {
protected:
    // Refused requests are recorded too, so the size counts attempts, not accepted edits.
    std::vector<protocol::EditCloneRequest> edits;
    int running = 0;  // edits refused as running before one is accepted

    void scriptEdits() {
        client->onEdit = [this](const protocol::EditCloneRequest& request, Uuid) -> HelperResult<protocol::EditCloneResponse> {
            edits.push_back(request);
            // Counts down once per refusal: with 1 the first save is refused and the retry
            // accepted, with 2 both are refused.
            if (running > 0) {
                --running;
                return unexpected(daemonFailure(HelperErrorCode::cloneRunning));
            }
            // The reply carries no name, so the name a test later finds published did not come
            // from here. "Work" must have an application path, as it is dereferenced.
            return protocol::EditCloneResponse{clone.id, clone.shortID, clone.bundleIdentifier, *clone.applicationPath};
        };
    }
    EditCloneSheet* openFromCard() {
        click(control("clone.edit.", clone));
        // The sheet is expected as soon as the click returns, without waiting.
        EXPECT_NE(page->editSheet(), nullptr);
        return page->editSheet();
    }
    void rename(EditCloneSheet& sheet, const QString& name) {
        auto* field = child<QLineEdit>(sheet, QStringLiteral("clone.edit.name"));
        // With the old text selected, the first key replaces it. Typing, unlike setText, makes the
        // field emit textEdited as it would for a user.
        field->selectAll();
        QTest::keyClicks(field, name);
    }
};

TEST_F(EditSheetTest, ARenameReachesTheStoreAndTheCardAndClosesTheSheet) {
    startLibrary();
    scriptEdits();
    showPage();
    QPointer<EditCloneSheet> sheet = openFromCard();
    // The spaces around the name are to be trimmed before it is sent: the request, the published
    // clone and the saved one must all read "Personal".
    rename(*sheet, QStringLiteral("  Personal "));
    click(child(*sheet, QStringLiteral("clone.edit.save")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].displayName, "Personal");
    EXPECT_EQ(published().name, "Personal");
    EXPECT_EQ(saved().name, "Personal");
    EXPECT_TRUE(page->card(clone.id)->findChild<QLabel*>()->text().contains(QStringLiteral("Personal")));
}

TEST_F(EditSheetTest, ARunningCloneIsQuitAndSavedFromTheAlert) {
    startLibrary();
    scriptEdits();
    running = 1;
    showPage();
    QPointer<EditCloneSheet> sheet = openFromCard();
    rename(*sheet, QStringLiteral("Home"));
    click(child(*sheet, QStringLiteral("clone.edit.save")));
    // The sheet is tested first because it may be destroyed while this polls, and a null pointer
    // would be dereferenced.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet && sheet->runningConfirmation(); }, 5000));
    // A first refusal as running is a question, not an error: no error line, and saving has ended
    // so that the alert can start it again.
    EXPECT_FALSE(sheet->errorMessage());
    EXPECT_FALSE(sheet->isSaving());
    click(child(*sheet->runningConfirmation(), QStringLiteral("clone.edit.runningAlert.quitAndSave")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
    EXPECT_EQ(std::ranges::count(deletionCalls, std::string("terminate")), 1);
    EXPECT_EQ(published().name, "Home");
}

TEST_F(EditSheetTest, QuitAndSaveFailingShowsTheErrorLineAndDoesNotAskAgain) {
    startLibrary();
    scriptEdits();
    // The save and the retry after quitting are both refused. The second refusal must end in the
    // error line, or the user would be asked the same thing over and over.
    running = 2;
    showPage();
    QPointer<EditCloneSheet> sheet = openFromCard();
    // Nothing was edited, yet the alert awaited next shows that a request is sent all the same.
    click(child(*sheet, QStringLiteral("clone.edit.save")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->runningConfirmation(); }, 5000));
    click(child(*sheet->runningConfirmation(), QStringLiteral("clone.edit.runningAlert.quitAndSave")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->errorMessage().has_value(); }, 5000));
    EXPECT_EQ(*sheet->errorMessage(), text("helper.error.clone_running"_key));
    EXPECT_TRUE(child(*sheet, QStringLiteral("clone.edit.error"))->isVisible());
    EXPECT_EQ(sheet->runningConfirmation(), nullptr);
    EXPECT_TRUE(child(*sheet, QStringLiteral("clone.edit.save"))->isEnabled());
    EXPECT_EQ(published().name, "Work");
}

TEST_F(EditSheetTest, TheSheetCannotBeClosedWhileItSaves) {
    startLibrary();
    scriptEdits();
    showPage();
    QPointer<EditCloneSheet> sheet = openFromCard();
    // Called directly, so that the checks below run while the save is still pending.
    sheet->save();
    EXPECT_TRUE(sheet->isSaving());
    EXPECT_FALSE(child(*sheet, QStringLiteral("clone.edit.cancel"))->isEnabled());
    // QDialog turns Escape into reject(); the key and the direct call must both be refused.
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->reject();
    EXPECT_TRUE(sheet && sheet->isVisible());
    // The refused attempts must not keep the sheet from closing by itself once the save succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
}

// Needs no fixture: canSave is static and judges the draft alone.
TEST(EditSheetDraft, SaveNeedsANameAndTheIconItsModeNeeds) {
    struct Case {
        const char* name;
        std::string displayName;
        CloneIconDraft icon;
        bool can;
    };
    auto textBadge = [](std::string text) {
        auto badge = CloneBadge::standard();
        badge.content = CloneBadgeContent::text(std::move(text));
        return badge;
    };
    // Blank means any white space, including U+3000 and U+00A0, but such spaces around real text
    // do no harm. Only the icon data of the chosen mode counts, and a single byte passes as a
    // picture, so its presence is checked here and not its content.
    const Case cases[] = {
        {"source", "Work", {CloneIconMode::source, std::nullopt, std::nullopt}, true},
        {"blank name", " \n\t", {CloneIconMode::source, std::nullopt, std::nullopt}, false},
        {"ideographic and no-break spaces", "\u3000\u00a0\u3000", {CloneIconMode::source, std::nullopt, std::nullopt}, false},
        {"name between wide spaces", "\u3000工作\u3000", {CloneIconMode::source, std::nullopt, std::nullopt}, true},
        {"text badge", "Work", {CloneIconMode::badge, textBadge("Hi"), std::nullopt}, true},
        {"blank badge text", "Work", {CloneIconMode::badge, textBadge("  "), std::nullopt}, false},
        {"wide blank badge text", "Work", {CloneIconMode::badge, textBadge("\u3000"), std::nullopt}, false},
        {"symbol badge", "Work", {CloneIconMode::badge, CloneBadge{CloneBadgeContent::symbol("star.fill")}, std::nullopt}, true},
        {"no badge", "Work", {CloneIconMode::badge, std::nullopt, std::nullopt}, false},
        {"custom without picture", "Work", {CloneIconMode::custom, std::nullopt, std::nullopt}, false},
        {"custom with picture", "Work", {CloneIconMode::custom, std::nullopt, Bytes{1}}, true},
    };
    for (const auto& c : cases) {
        CloneDraft draft;
        draft.displayName = c.displayName;
        draft.iconDraft = c.icon;
        EXPECT_EQ(EditCloneSheet::canSave(draft), c.can) << c.name;
    }
}

TEST_F(EditSheetTest, TheNameFollowsTheBadgeTextOnlyWhileItIsTheGeneratedOne) {
    startLibrary([](PersistedCloneRecord& record) {
        // The application's name, " · " and the badge text below: this match makes the name count
        // as generated.
        record.name = "Sample · Work";
        record.iconMode = CloneIconMode::badge;
        auto badge = CloneBadge::standard();
        badge.content = CloneBadgeContent::text("Work");
        record.badge = badge;
    });
    showPage();
    EditCloneSheet sheet(*store, published());
    auto* badgeText = child<QLineEdit>(sheet, QStringLiteral("clone.badgeText"));
    badgeText->selectAll();
    // Typed key by key, so the name has to be recognised as generated after each letter, from
    // "Sample · H" to "Sample · Home".
    QTest::keyClicks(badgeText, QStringLiteral("Home"));
    EXPECT_EQ(sheet.draft().displayName, "Sample · Home");
    EXPECT_EQ(child<QLineEdit>(sheet, QStringLiteral("clone.edit.name"))->text(), QStringLiteral("Sample · Home"));

    // "Mine" no longer fits the pattern, so the badge text typed next must leave it alone.
    rename(sheet, QStringLiteral("Mine"));
    badgeText->selectAll();
    QTest::keyClicks(badgeText, QStringLiteral("Play"));
    EXPECT_EQ(sheet.draft().displayName, "Mine");
}

TEST_F(EditSheetTest, WithoutItsSourceApplicationOnlyTheNameIsOfferedAndTheFailureStaysInTheSheet) {
    startLibrary([](PersistedCloneRecord& record) {
        // A random ID matches no application in the state, which leaves the clone without a source
        // and the sheet without an icon editor.
        record.sourceApplicationID = Uuid::random();
        record.sourceApplicationBundleIdentifier = "com.example.gone";
    });
    showPage();
    EditCloneSheet sheet(*store, published());
    EXPECT_EQ(sheet.iconEditor(), nullptr);
    sheet.save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.errorMessage().has_value(); }, 5000));
    EXPECT_FALSE(sheet.isSaving());
    // The draft outlives the failure, so the user's input is still there for another try.
    EXPECT_EQ(sheet.draft().displayName, "Work");
}

}  // namespace
}  // namespace velmar::app::testing
