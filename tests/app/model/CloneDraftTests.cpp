/*
 * Follows the name and badge of a clone draft through creation, editing, copying and a change of
 * language. The draft remembers the last name it generated; while the displayed name still equals
 * it, the name follows the badge text, and a name typed by the user is left alone. Order matters
 * in these tests, since an update builds on the name the previous one left behind. Relocalizing
 * judges the name and the badge separately, replacing whichever still has its default value.
 */
#include <gtest/gtest.h>

#include "app/model/CloneDraft.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

using testing::shippedLocalization;

// A middle dot with a space on either side, placed between the application's name and the badge
// text.
const std::string separator = " \u00B7 ";

CloneBadge textBadge(std::string text) {
    CloneBadge badge = CloneBadge::standard();
    badge.content = CloneBadgeContent::text(std::move(text));
    return badge;
}

class CloneDraftNaming : public ::testing::Test {
protected:
    CloneDraft newDraft(AppLanguage language = AppLanguage::english) const {
        return CloneDraft::forApplication(application, "Notes", std::nullopt, language, texts);
    }

    // GoogleTest builds a new fixture for each test, so the identifier differs between tests but
    // is the same for drafts made within one.
    Localization texts = shippedLocalization();
    Uuid application = Uuid::random();
};

TEST_F(CloneDraftNaming, NewDraftIsNamedAutomatically) {
    auto draft = newDraft();
    EXPECT_EQ(draft.sourceApplicationID, application);
    EXPECT_EQ(draft.displayName, "Notes Clone");
    EXPECT_TRUE(draft.hasAutomaticDisplayName());
    EXPECT_EQ(draft.iconDraft.mode, CloneIconMode::badge);
    EXPECT_EQ(draft.iconDraft.badge, CloneBadge::localizedDefault(AppLanguage::english, texts));
    // With no badge text applied yet, the name ends in the language's word for a clone and not in
    // the badge text.
    EXPECT_EQ(newDraft(AppLanguage::simplifiedChinese).displayName, "Notes 分身");
}

TEST_F(CloneDraftNaming, AutomaticNameFollowsTheTrimmedBadgeText) {
    auto draft = newDraft();
    draft.updateAutomaticDisplayName("Notes", "W");
    EXPECT_EQ(draft.displayName, "Notes" + separator + "W");
    EXPECT_EQ(draft.automaticallyGeneratedDisplayName, draft.displayName);
    draft.updateAutomaticDisplayName("Notes", " \n W\t");
    EXPECT_EQ(draft.displayName, "Notes" + separator + "W");
    // Text that is blank after trimming leaves the previous name in place; it does not go back to
    // "Notes Clone".
    draft.updateAutomaticDisplayName("Notes", "   ");
    EXPECT_EQ(draft.displayName, "Notes" + separator + "W");
}

TEST_F(CloneDraftNaming, TypedNameStopsFollowingUntilTypedBack) {
    auto draft = newDraft();
    draft.updateAutomaticDisplayName("Notes", "W");
    const std::string automatic = draft.displayName;
    // The displayed name no longer equals the remembered one, so the next update changes neither
    // of them.
    draft.displayName = "My notes";
    draft.updateAutomaticDisplayName("Notes", "H");
    EXPECT_EQ(draft.displayName, "My notes");
    EXPECT_EQ(draft.automaticallyGeneratedDisplayName, automatic);
    // Typing the remembered name again is enough to resume following, because nothing but the
    // comparison decides it.
    draft.displayName = automatic;
    draft.updateAutomaticDisplayName("Notes", "H");
    EXPECT_EQ(draft.displayName, "Notes" + separator + "H");
}

TEST_F(CloneDraftNaming, WithoutAnAutomaticNameNothingChanges) {
    CloneDraft draft;
    // Without a remembered name even an empty displayed name does not count as automatic, unlike
    // in the blank draft of the next test.
    draft.automaticallyGeneratedDisplayName.reset();
    draft.updateAutomaticDisplayName("Notes", "W");
    EXPECT_EQ(draft.displayName, "");
}

TEST_F(CloneDraftNaming, BlankDraftTakesTheFirstBadgeName) {
    CloneDraft draft;
    // In a blank draft the displayed and the remembered name match from the start, which lets the
    // first update fill in both.
    EXPECT_TRUE(draft.hasAutomaticDisplayName());
    EXPECT_EQ(draft.iconDraft.badge, CloneBadge::standard());
    draft.updateAutomaticDisplayName("B", "W");
    EXPECT_EQ(draft.displayName, "B" + separator + "W");
    EXPECT_EQ(draft.automaticallyGeneratedDisplayName, "B" + separator + "W");
}

TEST(CloneDraftBadge, SettingItChoosesTheModeAndKeepsThePicture) {
    CloneDraft draft;
    draft.iconDraft.mode = CloneIconMode::custom;
    draft.iconDraft.customIconPNGData = bytesOf("png");
    // Removing the badge switches to the source icon but keeps the picture bytes, so the user can
    // return to the custom icon without choosing the file again.
    draft.setBadge(std::nullopt);
    EXPECT_EQ(draft.iconDraft.mode, CloneIconMode::source);
    EXPECT_EQ(draft.iconDraft.badge, std::nullopt);
    EXPECT_EQ(draft.iconDraft.customIconPNGData, bytesOf("png"));
    draft.setBadge(textBadge("X"));
    EXPECT_EQ(draft.iconDraft.mode, CloneIconMode::badge);
    EXPECT_EQ(draft.iconDraft.badge, textBadge("X"));
}

TEST(CloneDraftCopying, IsAutomaticOnlyWhenTheNameCameFromTheTextBadge) {
    CloneProfile clone{.id = Uuid::random(), .sourceApplicationID = Uuid::random(), .sourceApplicationName = "M"};
    clone.name = "M" + separator + "W";
    // The spaces are deliberate: the name is rebuilt from the source application's name and the
    // trimmed badge text, giving "M", the separator and "W", which matches the clone's name.
    clone.badge = textBadge(" W ");
    clone.iconMode = CloneIconMode::badge;
    auto draft = CloneDraft::copying(clone, bytesOf("icon"));
    EXPECT_EQ(draft.sourceApplicationID, clone.sourceApplicationID);
    EXPECT_EQ(draft.workspaceID, std::nullopt);
    EXPECT_EQ(draft.iconDraft, (CloneIconDraft{CloneIconMode::badge, clone.badge, bytesOf("icon")}));
    EXPECT_TRUE(draft.hasAutomaticDisplayName());

    // The clone's name is unchanged, but a symbol offers no text to rebuild it from, so the name
    // counts as typed. The same holds with no badge.
    clone.badge->content = CloneBadgeContent::symbol("star.fill");
    EXPECT_EQ(CloneDraft::copying(clone, std::nullopt).automaticallyGeneratedDisplayName, std::nullopt);
    clone.badge.reset();
    EXPECT_EQ(CloneDraft::copying(clone, std::nullopt).automaticallyGeneratedDisplayName, std::nullopt);
}

TEST_F(CloneDraftNaming, RelocalizeRenamesTheDefaultNameAndSwapsTheDefaultBadge) {
    auto draft = newDraft(AppLanguage::english);
    auto unchanged = draft;
    draft.relocalize("Notes", AppLanguage::english, AppLanguage::english, texts);
    EXPECT_EQ(draft, unchanged);

    draft.relocalize("Notes", AppLanguage::english, AppLanguage::simplifiedChinese, texts);
    EXPECT_EQ(draft.displayName, "Notes 分身");
    EXPECT_TRUE(draft.hasAutomaticDisplayName());
    EXPECT_EQ(draft.iconDraft.badge, CloneBadge::standard());  // "工作"
}

TEST_F(CloneDraftNaming, RelocalizeKeepsWhatTheUserChanged) {
    auto draft = newDraft(AppLanguage::english);
    // The name now comes from the badge text, so it is no longer the default "Notes Clone" that
    // relocalizing replaces.
    draft.updateAutomaticDisplayName("Notes", "Work");
    CloneBadge moved = CloneBadge::localizedDefault(AppLanguage::english, texts);
    // A single step of movement is enough for the badge to differ from the English default and be
    // kept, text included.
    moved.position = moved.position.moved(BadgeMoveDirection::up);
    draft.iconDraft.badge = moved;
    auto before = draft;
    draft.relocalize("Notes", AppLanguage::english, AppLanguage::simplifiedChinese, texts);
    EXPECT_EQ(draft, before);

    auto typed = newDraft(AppLanguage::english);
    // The typed name stays although it begins with the default one, while the untouched badge is
    // still swapped for the Chinese default.
    typed.displayName = "Notes Clone for work";
    typed.relocalize("Notes", AppLanguage::english, AppLanguage::simplifiedChinese, texts);
    EXPECT_EQ(typed.displayName, "Notes Clone for work");
    EXPECT_EQ(typed.iconDraft.badge, CloneBadge::standard());
}

TEST_F(CloneDraftNaming, RelocalizeLeavesASymbolBadgeOrAnotherMode) {
    auto draft = newDraft(AppLanguage::english);
    // Outside badge mode the default badge stays in English, yet the automatic name is still
    // translated.
    draft.iconDraft.mode = CloneIconMode::source;
    draft.relocalize("Notes", AppLanguage::english, AppLanguage::simplifiedChinese, texts);
    EXPECT_EQ(draft.iconDraft.badge, CloneBadge::localizedDefault(AppLanguage::english, texts));
    EXPECT_EQ(draft.displayName, "Notes 分身");
}

}  // namespace
}  // namespace velmar::app
