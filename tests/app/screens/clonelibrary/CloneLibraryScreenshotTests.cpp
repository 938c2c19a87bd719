// Screenshots of the clone library and its sheets in both interface languages, kept under
// build/screenshots/clonelibrary to be looked at; each is checked not to be blank and its
// texts to be in the language asked for.
#include <QLabel>
#include <QPushButton>

#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "tests/app/screens/clonelibrary/CloneLibraryTestSupport.h"
#include "tests/app/store/CloneSessionFoldersDouble.h"

namespace velmar::app::testing {
namespace {

using State = CloneInstallationState;

// Each test runs once per interface language. The helpers start the store in that language and
// look up the texts it should show.
class Screenshots : public CloneLibraryFixture, public ::testing::WithParamInterface<AppLanguage> {
protected:
    QString suffix() const { return GetParam() == AppLanguage::english ? QStringLiteral("-en.png") : QStringLiteral("-zh-Hans.png"); }
    // `shape` changes the fixture's record before the store starts. The language is set afterwards
    // because it belongs to the running store, and the inventory script is taken away before any
    // test shows its page.
    void begin(const std::function<void(PersistedCloneRecord&)>& shape = {}) {
        startLibrary(shape);
        store->setAppLanguage(GetParam());
        client->unscript(HelperOperation::inventory);  // the states stay as written
    }
    // Reads the text from the shipped strings by key and language, not from the page, so a page
    // left in the wrong language does not match.
    QString expected(TextKey key) const {
        return QString::fromStdString(shippedLocalization().text(key, GetParam()));
    }
    // The clones' session folders as the test sets them, for the store to be started with.
    std::shared_ptr<CloneSessionFoldersDouble> sessionFolders() {
        // Has to be called before begin, since the store takes its services at the start. The
        // returned object is the one the store uses, so a test can still change its answers
        // afterwards, as both callers do.
        auto folders = std::make_shared<CloneSessionFoldersDouble>();
        moreServices = [base = moreServices, folders](StoreServices& services) {
            base(services);
            services.cloneSessionFolders = folders;
        };
        return folders;
    }
};

TEST_P(Screenshots, TheEmptyLibrary) {
    begin();
    store->clones().publishClones({});
    showPage();
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("cloneLibrary.empty.title"))->text(), expected("clone_library.empty.title"_key));
    saveScreenshot(*page, QStringLiteral("library-empty") + suffix());
}

TEST_P(Screenshots, ThirtyClonesInEveryState) {
    const State states[] = {State::ready, State::creating, State::unavailable, State::ready, State::deleting, State::updating};
    // Makes 29 records, which with the fixture's own clone gives the 30 cards counted below. The
    // states repeat every six records.
    for (int i = 0; i < 29; ++i) {
        auto record = moreClone((GetParam() == AppLanguage::english ? "Clone " : "分身 ") + std::to_string(i + 2), states[i % 6]);
        // Remainder 3 is the second State::ready in the list, so records 3, 9, 15, 21 and 27 are
        // ready clones with an older version.
        if (i % 6 == 3) record.version = "1.2.9";  // an upgrade is offered
        if (i % 6 == 1) record.iconMode = CloneIconMode::badge, record.badge = CloneBadge::standard();
        // Record 12 would be ready, as 12 % 6 is 0. It is made unavailable with a restoration
        // pending, which none of the six listed states shows.
        if (i == 12) record.pendingRestoration = PendingCloneRestoration{Uuid::random()}, record.installationState = State::unavailable;
        more.push_back(record);
    }
    begin([](PersistedCloneRecord& record) { record.iconMode = CloneIconMode::badge, record.badge = CloneBadge::standard(); });
    // Finds the first clone being created. The result is used without a check for the end, because
    // the loop above always makes such records.
    auto creating = std::ranges::find(store->clones().clones(), State::creating, &CloneProfile::installationState);
    store->clones().setCloneProgress(protocol::HelperProgressUpdate{Uuid::random(), protocol::HelperProgressStage::copying, 0.4},
                                     creating->id);
    // Records 6 and 18 both have remainder 0 and so are ready clones with no upgrade set up by the
    // loop. Record 12 would fit the pattern too, but it was made unavailable above.
    store->clones().setCloneStatus(CloneStatus::launching, more[6].id);
    store->clones().setCloneStatus(CloneStatus::running, more[18].id);
    showPage();
    page->resize(1180, 2400);
    EXPECT_EQ(page->cards().size(), 30u);
    saveScreenshot(*page, QStringLiteral("library-30-clones") + suffix());
}

TEST_P(Screenshots, TheDeletionConfirmation) {
    begin();
    showPage();
    click(control("clone.delete.", clone));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->deletionSheet() != nullptr; }));
    EXPECT_EQ(child<QPushButton>(*page->deletionSheet(), QStringLiteral("cloneDeletion.delete"))->text(),
              expected("clone_deletion.action"_key));
    saveScreenshot(*page->deletionSheet(), QStringLiteral("deletion-confirmation") + suffix());
}

// The clone's old home still holds files of the user's that could not go back: the deletion is
// refused, and the alert says where they are.
TEST_P(Screenshots, TheDeletionRefusedOverTheUsersFiles) {
    auto folders = sessionFolders();
    begin();
    const std::filesystem::path bundle = *store->clones().clones().front().applicationPath;
    const auto oldHome = bundle.parent_path() / "UserData/Home";
    // The double answers by the application's path. The file listed here must later appear in the
    // alert with its full path.
    folders->oldHomes[bundle] = {{}, {oldHome / "notes.txt"}, false, oldHome};
    showPage();
    auto* sheet = deleteUntilAlert();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->alertBox()->objectName(), QStringLiteral("cloneDeletion.alert.deletion-failed"));
    EXPECT_TRUE(sheet->alertBox()->informativeText().contains(QString::fromStdString((oldHome / "notes.txt").string())));
    // A refused deletion leaves the clone in the store.
    EXPECT_EQ(store->clones().clones().size(), 1u);
    saveScreenshot(*sheet->alertBox(), QStringLiteral("deletion-refused-users-files") + suffix());
}

// The clone's program has ended, but a job the user detached from it still runs: the alerts that
// offer to quit the clone, before a deletion and before an edit, say so.
TEST_P(Screenshots, TheRunningAlertsOverAJobDetachedFromTheProgram) {
    // The daemon gives the same refusal, cloneRunning, to the deletion and to the edit. What makes
    // the alerts speak of a detached job is the answer of the session folders, set here for the
    // clone's application path.
    auto folders = sessionFolders();
    begin();
    const auto& profile = store->clones().clones().front();
    folders->detachedJobsRun.insert(*profile.applicationPath);
    onExecute = [](const auto&) -> HelperResult<protocol::ExecuteCloneDeletionResponse> {
        return unexpected(daemonFailure(HelperErrorCode::cloneRunning));
    };
    client->onEdit = [](const auto&, Uuid) -> HelperResult<protocol::EditCloneResponse> {
        return unexpected(daemonFailure(HelperErrorCode::cloneRunning));
    };
    // Like expected, but fills in the clone's name, which both messages contain.
    const auto told = [&](TextKey key) {
        return QString::fromStdString(shippedLocalization().text(key, GetParam(), {profile.name}));
    };
    showPage();

    auto* sheet = deleteUntilAlert();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->alertBox()->objectName(), QStringLiteral("cloneDeletion.alert.clone-running"));
    EXPECT_EQ(sheet->alertBox()->informativeText(), told("clone_library.delete.running.detached_job_message"_key));
    saveScreenshot(*sheet->alertBox(), QStringLiteral("deletion-running-detached-job") + suffix());
    // Closes the alert first and then the sheet beneath it, so the deletion is given up before the
    // edit begins.
    click(child(*sheet->alertBox(), QStringLiteral("cloneDeletion.alert.cancel")));
    click(child(*sheet, QStringLiteral("cloneDeletion.cancel")));

    EditCloneSheet edit(*store, published());
    edit.show();
    // Nothing was changed in the sheet, yet saving still sends the edit, and its refusal brings up
    // the confirmation waited for below.
    click(child(edit, QStringLiteral("clone.edit.save")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.runningConfirmation() != nullptr; }, 5000));
    EXPECT_EQ(edit.runningConfirmation()->informativeText(), told("clone_edit.running.detached_job_message"_key));
    saveScreenshot(*edit.runningConfirmation(), QStringLiteral("edit-running-detached-job") + suffix());
}

TEST_P(Screenshots, TheIconEditorInBadgeAndCustomMode) {
    begin();
    CloneIconEditor editor(*store, CloneIconDraft{}, {}, GetParam());
    editor.resize(576, 300);
    editor.show();
    saveScreenshot(editor, QStringLiteral("icon-editor-badge") + suffix());
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(QColor(40, 160, 220));
    // The folder and the picture in it are deleted when this object goes out of scope, so the
    // import has to be over before the test ends.
    QTemporaryDir folder;
    auto path = folder.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(path));
    editor.importPicture(path);
    // The import runs on after importPicture returns. Checking the mode or taking the picture
    // earlier could still catch the editor as it was before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor.isImporting(); }, 10000));
    // Nobody sets the mode here: a finished import switches the draft to the custom picture by
    // itself.
    ASSERT_EQ(editor.draft().mode, CloneIconMode::custom);
    saveScreenshot(editor, QStringLiteral("icon-editor-custom") + suffix());
}

TEST_P(Screenshots, TheEditSheet) {
    begin([](PersistedCloneRecord& record) { record.iconMode = CloneIconMode::badge, record.badge = CloneBadge::standard(); });
    showPage();
    // The sheet is built directly over the store's current record, without pressing the card's
    // edit button, so this test covers its look and not the way to it.
    EditCloneSheet sheet(*store, published());
    sheet.show();
    EXPECT_EQ(sheet.windowTitle(), expected("common.edit_clone"_key));
    saveScreenshot(sheet, QStringLiteral("edit-sheet") + suffix());
}

// Names the runs "English" and "Chinese"; without this function GoogleTest would number them.
INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app::testing
