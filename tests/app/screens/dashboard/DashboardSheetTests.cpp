// The dashboard's own sheets over a real store: adding clones, new and rename workspace,
// and the entry note, each opened from the screen's controls.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/kit/AppIconView.h"
#include "app/model/CloneIconAssetRepository.h"
#include "app/screens/dashboard/AddCloneSheet.h"
#include "app/screens/dashboard/EntryNoteSheet.h"
#include "app/screens/dashboard/NewWorkspaceSheet.h"
#include "tests/app/screens/dashboard/DashboardTestSupport.h"

namespace velmar::app::testing {
namespace {

// Opens each of the dashboard's sheets from its own control, fills it in and checks what reaches
// the store and the saved state. SetUp() opens a state with three clones of which one is already
// in the main workspace, so the clone picker has two to offer. The helpers open that picker, find
// a control inside a sheet by object name and read back which clones a workspace holds. Failure
// cases switch writing off only after the sheet is open, then check that it stays open with an
// error that the next change clears.
class DashboardSheets : public ::testing::Test, public DashboardFixture {
public:
    PersistedCloneRecord spare = [this] {
        auto record = cloneRecord(notes, "Notes Spare");
        record.sourceApplicationName = "Notes";
        return record;
    }();
    PersistedCloneRecord other = [this] {
        auto record = cloneRecord(chrome, "Chrome Other");
        record.sourceApplicationName = "Chrome";
        return record;
    }();

    void SetUp() override {
        auto state = defaultState();
        state.clones = {clone, spare, other};
        open(state);
    }
    QDialog* openClonePicker() {
        menuItem(find<QToolButton>(QStringLiteral("workspace.addEntryMenu")), QStringLiteral("workspace.addAppClone"))->trigger();
        return dashboard->clonePicker();
    }
    template <class T = QWidget>
    static T* in(QDialog* sheet, const QString& name) {
        return sheet->findChild<T*>(name);
    }
    std::vector<Uuid> cloneEntryReferences(const Uuid& workspaceID) const {
        std::vector<Uuid> ids;
        auto workspace = store->workspaces().workspace(workspaceID).value();
        for (const auto& entry : workspace.entries)
            if (entry.kind == WorkspaceEntryKind::clone) ids.push_back(*entry.referenceID);
        return ids;
    }
};

// Follows the number on the button: selecting all gives 2, unticking "Chrome Other" leaves 1, and
// Return then adds that one. The workspace goes from four entries to five, with the new clone
// after the one it already held.
TEST_F(DashboardSheets, TheClonePickerOffersClonesNotInTheWorkspaceAndAddsTheTickedOnes) {
    QDialog* sheet = openClonePicker();
    ASSERT_TRUE(sheet);
    // The cast is unchecked and relies on the dashboard's picker being an AddCloneSheet; it gives
    // access to the list of offered clones.
    auto* picker = static_cast<AddCloneSheet*>(sheet);
    ASSERT_EQ(picker->availableClones().size(), 2u);  // "Chrome Work" is in the workspace already
    auto* add = in<QPushButton>(sheet, QStringLiteral("workspace.addClones.confirm"));
    EXPECT_FALSE(add->isEnabled());
    auto* selectAll = in<QPushButton>(sheet, QStringLiteral("workspace.addClones.selectAll"));
    selectAll->click();
    EXPECT_EQ(add->text().toStdString(), english("workspace.add_clones.action"_key, {2}));
    EXPECT_EQ(selectAll->text().toStdString(), english("workspace.add_clones.deselect_all"_key));
    in<QCheckBox>(sheet, QStringLiteral("workspace.addClone.Chrome Other"))->click();
    EXPECT_EQ(add->text().toStdString(), english("workspace.add_clones.action"_key, {1}));
    QTest::keyClick(sheet, Qt::Key_Return);
    settle();
    EXPECT_FALSE(dashboard->clonePicker());
    EXPECT_EQ(cloneEntryReferences(main), (std::vector<Uuid>{clone.id, spare.id}));
    EXPECT_EQ(savedState().workspaces.front().entries.size(), 5u);
}

// A tick changes the ticks: no row is made again and no custom picture is read from disk
// again (the picture is gone from disk by then, and the row still shows it).
TEST_F(DashboardSheets, ATickReadsNoPictureAgain) {
    QTemporaryDir icons;
    // SetUp() has already opened a dashboard without this folder, so the services and the changed
    // record only take effect through the second open() below.
    moreServices = [&](StoreServices& services) { services.cloneIconsFolder = icons.path().toStdString(); };
    auto state = defaultState();
    spare.iconMode = CloneIconMode::custom;
    spare.customIconAssetName = CloneIconAssetRepository::assetFileName(spare.id);
    state.clones = {clone, spare, other};
    QImage picture(16, 16, QImage::Format_ARGB32);
    // One solid colour, so the middle pixel is red at whatever size the icon is drawn from it.
    picture.fill(Qt::red);
    const QString file = icons.filePath(QString::fromStdString(*spare.customIconAssetName));
    ASSERT_TRUE(picture.save(file, "PNG"));
    open(state);
    QDialog* sheet = openClonePicker();
    ASSERT_TRUE(sheet);
    // Goes from the checkbox to the row around it and finds the icon there. The QPointer turns
    // null when the icon is deleted, so a row that was made again cannot go unnoticed.
    auto shownIcon = [&]() -> QPointer<AppIconView> {
        auto* check = in<QCheckBox>(sheet, QStringLiteral("workspace.addClone.Notes Spare"));
        return check ? check->parentWidget()->findChild<AppIconView*>() : nullptr;
    };
    QPointer<AppIconView> icon = shownIcon();
    ASSERT_TRUE(icon);
    ASSERT_TRUE(icon->content().applicationIcon);
    EXPECT_EQ(icon->content().applicationIcon->pixelColor(8, 8), QColor(Qt::red));

    // Removed only after the picker has shown the picture once; from here on a second read from
    // disk would find nothing.
    ASSERT_TRUE(QFile::remove(file));
    in<QCheckBox>(sheet, QStringLiteral("workspace.addClone.Chrome Other"))->click();
    in<QCheckBox>(sheet, QStringLiteral("workspace.addClone.Notes Spare"))->click();
    EXPECT_TRUE(in<QCheckBox>(sheet, QStringLiteral("workspace.addClone.Notes Spare"))->isChecked());
    EXPECT_TRUE(in<QCheckBox>(sheet, QStringLiteral("workspace.addClone.Chrome Other"))->isChecked());
    in<QPushButton>(sheet, QStringLiteral("workspace.addClones.selectAll"))->click();  // all ticked: none
    EXPECT_FALSE(in<QCheckBox>(sheet, QStringLiteral("workspace.addClone.Notes Spare"))->isChecked());

    // Three things together show that the row was kept: the first icon is still alive, the row
    // still holds that same icon, and its pixel is still red.
    ASSERT_TRUE(icon);
    EXPECT_EQ(shownIcon(), icon);
    ASSERT_TRUE(icon->content().applicationIcon);
    EXPECT_EQ(icon->content().applicationIcon->pixelColor(8, 8), QColor(Qt::red));
}

TEST_F(DashboardSheets, AFailedAddShowsTheSaveFailureAndAnyTickClearsIt) {
    QDialog* sheet = openClonePicker();
    in<QPushButton>(sheet, QStringLiteral("workspace.addClones.selectAll"))->click();
    // Writing fails only from here on, so the default state was saved normally and the failed
    // write is the one the confirm button causes.
    failWrites(true);
    in<QPushButton>(sheet, QStringLiteral("workspace.addClones.confirm"))->click();
    ASSERT_TRUE(dashboard->clonePicker());
    auto* error = in<QLabel>(sheet, QStringLiteral("workspace.addClones.error"));
    // isVisibleTo() asks whether the label would show within the sheet, so the answer does not
    // depend on the sheet being on screen.
    EXPECT_TRUE(error->isVisibleTo(sheet));
    ASSERT_TRUE(store->persistenceErrorMessage());
    EXPECT_EQ(error->text().toStdString(), *store->persistenceErrorMessage());
    // The failed save leaves nothing behind in memory either: the workspace still holds only the
    // clone it started with.
    EXPECT_EQ(cloneEntryReferences(main), std::vector<Uuid>{clone.id});
    in<QCheckBox>(sheet, QStringLiteral("workspace.addClone.Notes Spare"))->click();
    EXPECT_FALSE(error->isVisibleTo(sheet));
}

TEST_F(DashboardSheets, AWorkspaceHoldingEveryCloneShowsTheEmptyStateThatLeadsToTheLibrary) {
    // Adds both remaining clones through the store before the picker is opened, so the picker
    // finds nothing left to offer.
    ASSERT_TRUE(store->workspaces().addClonesToWorkspace({spare.id, other.id}, main));
    QDialog* sheet = openClonePicker();
    EXPECT_TRUE(in(sheet, QStringLiteral("workspace.addClones.empty"))->isVisibleTo(sheet));
    EXPECT_FALSE(in(sheet, QStringLiteral("workspace.addClones.confirm"))->isVisibleTo(sheet));
    in<QPushButton>(sheet, QStringLiteral("workspace.openCloneLibrary.application"))->click();
    settle();
    EXPECT_FALSE(dashboard->clonePicker());
    EXPECT_EQ(store->selectedSection(), SidebarSection::clones);
    EXPECT_EQ(store->selectedCloneLibraryCategory(), CloneLibraryCategory::application);
}

TEST_F(DashboardSheets, TheNewWorkspaceSheetRefusesBlankNamesKeepsTwentyCharactersAndTheChosenAccent) {
    find<QAbstractButton>(QStringLiteral("workspace.newWorkspace"))->click();
    QDialog* sheet = dashboard->workspaceForm();
    ASSERT_TRUE(sheet);
    auto* name = in<QLineEdit>(sheet, QStringLiteral("workspace.nameField"));
    auto* create = in<QPushButton>(sheet, QStringLiteral("workspace.sheet.confirm"));
    EXPECT_TRUE(in<QAbstractButton>(sheet, QStringLiteral("workspace.accent.indigo"))->isChecked());
    QTest::keyClicks(name, QStringLiteral("   "));
    EXPECT_FALSE(create->isEnabled());
    // Cleared first because the three blanks are still in the field and would count towards the
    // limit.
    name->clear();
    QTest::keyClicks(name, QStringLiteral("   Studio and everything else"));
    // Leading blanks count towards the twenty characters: 3 blanks and the 17 of "Studio and
    // everyt" fill the field. The blanks go when the workspace is made, so its name below has 17
    // characters.
    EXPECT_EQ(name->text(), QStringLiteral("   Studio and everyt"));
    auto* coral = in<QAbstractButton>(sheet, QStringLiteral("workspace.accent.coral"));
    QTest::mouseClick(coral, Qt::LeftButton);
    EXPECT_EQ(coral->accessibleDescription().toStdString(), english("common.selected"_key));
    EXPECT_EQ(in<QWidget>(sheet, QStringLiteral("workspace.accent.indigo"))->accessibleDescription().toStdString(),
              english("common.not_selected"_key));
    QTest::keyClick(name, Qt::Key_Return);  // Return neither creates nor closes
    EXPECT_TRUE(dashboard->workspaceForm());
    create->click();
    settle();
    EXPECT_FALSE(dashboard->workspaceForm());
    // A new workspace goes to the end of the list and becomes the selected one. The reference
    // points into the store's list, so it is read before anything changes that list again.
    const Workspace& made = store->workspaces().workspaces().back();
    EXPECT_EQ(made.name, "Studio and everyt");
    EXPECT_EQ(made.accent, WorkspaceAccent::coral);
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), made.id);
    EXPECT_EQ(savedState().workspaces.back().accent, WorkspaceAccent::coral);
}

TEST_F(DashboardSheets, TheRenameSheetRefusesBlankNamesAndKeepsTheAccent) {
    store->workspaces().selectWorkspace(second);
    settle();
    menuItem(find<QToolButton>(QStringLiteral("workspace.menu")), QStringLiteral("workspace.rename"))->trigger();
    QDialog* sheet = dashboard->renameSheet();
    ASSERT_TRUE(sheet);
    auto* name = in<QLineEdit>(sheet, QStringLiteral("workspace.nameField"));
    auto* rename = in<QPushButton>(sheet, QStringLiteral("workspace.sheet.confirm"));
    EXPECT_EQ(name->text(), QStringLiteral("Second"));
    // A line break counts as blank as well, not only spaces.
    name->setText(QStringLiteral(" \n "));
    EXPECT_FALSE(rename->isEnabled());
    name->setText(QStringLiteral("Weekend"));
    rename->click();
    settle();
    EXPECT_FALSE(dashboard->renameSheet());
    auto renamed = store->workspaces().workspace(second);
    EXPECT_EQ(renamed->name, "Weekend");
    // Only the name was edited, so the accent Second had before has to come through the rename
    // unchanged.
    EXPECT_EQ(renamed->accent, WorkspaceAccent::coral);
    EXPECT_EQ(savedState().workspaces.back().name, "Weekend");
    EXPECT_TRUE(find(QStringLiteral("workspace.tab.Weekend")));
}

TEST_F(DashboardSheets, TheNoteSheetKeepsSixtyCharactersAndTheStoreTrimsWhatIsSaved) {
    EntryCell* cell = cellTitled("Notes");
    menuItem(cell->card().actionsButton(), QStringLiteral("workspace.entry.note"))->trigger();
    QDialog* sheet = dashboard->noteSheet();
    ASSERT_TRUE(sheet);
    auto* title = in<QLabel>(sheet, QStringLiteral("sheet.title"));
    EXPECT_EQ(title->text().toStdString(), english("common.add_note"_key));
    auto* field = in<QLineEdit>(sheet, QStringLiteral("workspace.entry.note.field"));
    // 1 blank, 59 letters and "bc" make 62 characters. The field keeps the first 60, so "bc" is
    // dropped, and the store then trims the blank, which leaves the 59 letters that are saved.
    QString typed = QStringLiteral(" ") + QString(59, QLatin1Char('a')) + QStringLiteral("bc");
    QTest::keyClicks(field, typed);
    EXPECT_EQ(field->text(), typed.left(60));
    EXPECT_EQ(in<QLabel>(sheet, QStringLiteral("workspace.entry.note.counter"))->text(), QStringLiteral("60/60"));
    QTest::keyClick(field, Qt::Key_Return);  // saves like the button
    settle();
    EXPECT_FALSE(dashboard->noteSheet());
    auto saved = savedState().workspaces.front().entries.at(1).note;
    EXPECT_EQ(saved, std::string(59, 'a'));
    // The cell is looked up again by its title and not through the earlier pointer, since saving
    // the note may have replaced it.
    EXPECT_EQ(cellTitled("Notes")->card().entry().note, std::string(59, 'a'));
}

TEST_F(DashboardSheets, ANoteThatCannotBeSavedShowsTheErrorUntilTheNextEdit) {
    menuItem(cellTitled("Chrome")->card().actionsButton(), QStringLiteral("workspace.entry.note"))->trigger();
    QDialog* sheet = dashboard->noteSheet();
    ASSERT_TRUE(sheet);
    auto* field = in<QLineEdit>(sheet, QStringLiteral("workspace.entry.note.field"));
    QTest::keyClicks(field, QStringLiteral("Work"));
    failWrites(true);
    in<QPushButton>(sheet, QStringLiteral("workspace.entry.note.save"))->click();
    ASSERT_TRUE(dashboard->noteSheet());
    auto* error = in<QLabel>(sheet, QStringLiteral("workspace.entry.note.error"));
    EXPECT_TRUE(error->isVisibleTo(sheet));
    // The sheet shows a text of its own here, where the clone picker shows the store's message.
    EXPECT_EQ(error->text().toStdString(), english("sheet.entry_note.error.save"_key));
    QTest::keyClicks(field, QStringLiteral("s"));
    EXPECT_FALSE(error->isVisibleTo(sheet));
}

}  // namespace
}  // namespace velmar::app::testing
