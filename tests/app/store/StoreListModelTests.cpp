// The store's list models: every change of a list is announced row by row, checked by Qt's
// model tester, and a change of one row's value never resets a model.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <algorithm>

#include "app/store/StoreListModels.h"
#include "tests/app/store/CatalogDouble.h"
#include "tests/app/store/ListModelWatch.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

// Checks that list models report each edit as single-row insertions, removals, moves and value
// changes. A small letter model first takes fixed before-and-after lists, once by comparing a
// fresh copy of its source and once by relaying the steps of an in-place edit. The store's own
// models then follow real operations on workspaces, clones, applications and an uninstall. In each
// test the counters and Qt's model tester are attached before the edits they judge, and the
// tester's warnings are collected and checked at the end. Counters are cleared between steps, so
// an expected number covers just the step before it.
struct Letter {
    char key;
    int value;
    // Compares key and value together, so a row that kept its key but not its value is unequal and
    // counts as changed.
    bool operator==(const Letter&) const = default;
};
using LetterModel = StoreListModel<Letter, char>;

// The expected counts leave out moves: lastToFront expects 0, 0, 0 although its order differs, and
// the comparison of the final rows is what checks the order.
struct ReshapeCase {
    std::string name;
    std::vector<Letter> before;
    std::vector<Letter> after;
    int inserted, removed, changed;
};

// A letter model over `source`, which starts as the case's first list, watched by the tester.
class ListReshape : public ::testing::TestWithParam<ReshapeCase> {
protected:
    // Declared before the model, because the model's rows callback reads it through this; members
    // are built in declaration order and destroyed in reverse.
    std::vector<Letter> source = GetParam().before;
    // Identity is the letter and the shown text is the number, so a new number under the same
    // letter is a change of that row and not another row. The rows callback hands out a copy of
    // the source.
    LetterModel model{LetterModel::Shape{
        .rows = [this] { return source; },
        .key = [](const Letter& letter) { return letter.key; },
        .keyText = [](const char& key) { return QString(QChar(key)); },
        .display = [](const Letter& letter) { return QString::number(letter.value); },
    }};
    // Declared before the tester, so it is there for warnings from the tester's construction and
    // outlives it.
    TesterFindings findings;
    // Warning mode logs an inconsistency instead of aborting, which lets the test run on and print
    // what was found with its other results.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
    // Attached once the model holds the first list, so those rows are not counted: oneValue starts
    // with three rows and expects no insertion.
    Announcements announced{model};
};

// The model is not told what was edited. It has the new list from its callback and must work out
// the single steps by key.
TEST_P(ListReshape, EndsWithTheNewRowsAnnouncedOneByOne) {
    const auto& reshape = GetParam();

    // Assigning the list announces nothing by itself; the refresh that follows is what makes the
    // model look at it.
    source = reshape.after;
    model.refresh();

    EXPECT_EQ(model.rows(), reshape.after);
    EXPECT_EQ(announced.resets, 0);
    EXPECT_EQ(announced.inserted, reshape.inserted);
    EXPECT_EQ(announced.removed, reshape.removed);
    EXPECT_EQ(int(announced.changedRows.size()), reshape.changed);
    // The collected warnings are printed on failure, so a broken step shows the tester's own
    // description of it.
    EXPECT_TRUE(findings.messages().isEmpty()) << findings.messages().join('\n').toStdString();
}

// A model that follows its list's own row announcements ends with the same rows, each step
// consistent for the tester.
TEST_P(ListReshape, AFollowerOfTheListsRowAnnouncementsEndsWithTheNewRows) {
    const auto& reshape = GetParam();

    // Here the list is edited in place and the model just passes the steps on. Insertions and
    // removals call it before and after the edit, since Qt wants the begin call while the old rows
    // are still there. A move has no callback beforehand, and moveRow is told afterwards with both
    // positions.
    replaceRowsOneByOne(source, reshape.after, &Letter::key,
                        {
                            .aboutToInsert = [&](int first, int last) { model.beginInsertingRows(first, last); },
                            .inserted = [&](int first, int last) { model.endInsertingRows(first, last); },
                            .aboutToRemove = [&](int row) { model.beginRemovingRow(row); },
                            .removed = [&](int row) { model.endRemovingRow(row); },
                            .aboutToMove = {},
                            .moved = [&](int from, int to) { model.moveRow(from, to); },
                            .changed = [&](int row) { model.changeRow(row); },
                        });

    EXPECT_EQ(source, reshape.after);
    // Comparing the model as well as the source shows that the relayed steps add up to the same
    // list and order.
    EXPECT_EQ(model.rows(), reshape.after);
    EXPECT_EQ(announced.resets, 0);
    EXPECT_EQ(announced.inserted, reshape.inserted);
    EXPECT_EQ(announced.removed, reshape.removed);
    EXPECT_EQ(int(announced.changedRows.size()), reshape.changed);
    EXPECT_TRUE(findings.messages().isEmpty()) << findings.messages().join('\n').toStdString();
}

// In "everything", a, b, c, d becomes e, d, b, f. The letters a and c go (2 removed), e and f are
// new (2 inserted), and b goes from 2 to 7 (1 changed). The letter d keeps its 4 and merely
// changes places with b, which none of the three counts includes. The last argument turns the case
// name into the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(StoreListModel, ListReshape,
                         ::testing::Values(
                             ReshapeCase{"unchanged", {{'a', 1}, {'b', 2}}, {{'a', 1}, {'b', 2}}, 0, 0, 0},
                             ReshapeCase{"oneValue", {{'a', 1}, {'b', 2}, {'c', 3}}, {{'a', 1}, {'b', 9}, {'c', 3}}, 0, 0, 1},
                             ReshapeCase{"insertedInTheMiddle", {{'a', 1}, {'c', 3}}, {{'a', 1}, {'b', 2}, {'c', 3}}, 1, 0, 0},
                             ReshapeCase{"removedFirstAndLast", {{'a', 1}, {'b', 2}, {'c', 3}}, {{'b', 2}}, 0, 2, 0},
                             ReshapeCase{"lastToFront", {{'a', 1}, {'b', 2}, {'c', 3}}, {{'c', 3}, {'a', 1}, {'b', 2}}, 0, 0, 0},
                             ReshapeCase{"firstToBack", {{'a', 1}, {'b', 2}, {'c', 3}}, {{'b', 2}, {'c', 3}, {'a', 1}}, 0, 0, 0},
                             ReshapeCase{"everything",
                                         {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}},
                                         {{'e', 5}, {'d', 4}, {'b', 7}, {'f', 6}},
                                         2, 2, 1},
                             ReshapeCase{"emptied", {{'a', 1}, {'b', 2}}, {}, 0, 2, 0},
                             ReshapeCase{"filled", {}, {{'a', 1}, {'b', 2}}, 2, 0, 0}),
                         [](const auto& info) { return info.param.name; });

// A store with Chrome, Notes and a clone of Chrome, and a workspace holding all three; every
// list model of the store under the model tester.
class StoreListModelTest : public ::testing::Test, public StoreFixture {
protected:
    PersistedApplicationRecord chrome = applicationRecord("Chrome", "com.google.chrome");
    PersistedApplicationRecord notes = applicationRecord("Notes", "com.example.notes");
    // Built from chrome, which therefore has to be declared earlier. The bundle identifier is set
    // afterwards because it contains the short ID that the new record carries; the
    // running-applications step finds the clone by it.
    PersistedCloneRecord clone = [this] {
        auto record = cloneRecord(chrome, "Chrome Work");
        record.bundleIdentifier = "com.ostry.velma.clone." + record.shortID;
        return record;
    }();
    PersistedWorkspaceEntryRecord chromeEntry = applicationEntryRecord(chrome.id);
    PersistedWorkspaceEntryRecord notesEntry = applicationEntryRecord(notes.id);
    // Last of the workspace's three entries, hence row 2 in the entry model until the reorder.
    PersistedWorkspaceEntryRecord cloneEntry{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}};
    Uuid main = Uuid::random();
    // Shared with the store, so a test can change the installed applications and sizes after the
    // store was built.
    std::shared_ptr<ScriptedCatalog> catalog = std::make_shared<ScriptedCatalog>();
    // Declared last, so it is destroyed before the records and the catalog it was built with.
    std::unique_ptr<VelmarStore> store;

    void SetUp() override {
        // Has to be set before makeStore, which builds the store with the services as they are at
        // that moment.
        moreServices = [this](StoreServices& services) { services.installedApplicationCatalog = catalog; };
        PersistedStateV5 state;
        state.applications = {chrome, notes};
        state.clones = {clone};
        state.workspaces = {{main, "Main", WorkspaceAccent::indigo, {chromeEntry, notesEntry, cloneEntry}}};
        // The store loads its state while it is constructed, so the file must be on disk first.
        writeState(state);
        store = makeStore();
        // Starts from a known language; the uninstall test later switches to Chinese and counts
        // what that changes.
        store->setAppLanguage(AppLanguage::english);
    }
};

// One store and one set of models live through all steps, so each step starts from the rows the
// previous one left. The order matters: later row numbers rely on the earlier edits.
TEST_F(StoreListModelTest, AScriptedRunAnnouncesRowsAndNeverResets) {
    auto workspaces = makeWorkspaceListModel(store->workspaces());
    auto entries = makeWorkspaceEntryListModel(store->workspaces(), main);
    auto clones = makeCloneListModel(store->clones());
    auto websiteClones = makeWebsiteCloneListModel(store->websiteClones());
    auto applications = makeApplicationListModel(store->applications());
    auto candidates = makeApplicationUninstallCandidateListModel(store->uninstall());
    auto planItems = makeApplicationUninstallPlanItemListModel(store->uninstall());
    // Non-owning pointers to the common base class, so that one loop can attach a tester to models
    // of different types.
    std::vector<QAbstractItemModel*> models{workspaces.get(), entries.get(),      clones.get(),   websiteClones.get(),
                                            applications.get(), candidates.get(), planItems.get()};
    TesterFindings findings;
    // Held by pointer because a QObject cannot be copied or moved. Declared after the models, so
    // the testers go first.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (auto* model : models)
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            model, QAbstractItemModelTester::FailureReportingMode::Warning));
    // Four of the seven models have their announcements counted; the other three are watched by
    // their testers alone.
    Announcements workspaceRows(*workspaces), entryRows(*entries), cloneRows(*clones), applicationRows(*applications);
    // Stops here if the start is wrong, since the steps below address the clone as entry row 2 and
    // clone row 0.
    ASSERT_EQ(entries->rowCount(), 3);
    ASSERT_EQ(clones->rowCount(), 1);

    // Create and rename a workspace.
    auto work = store->workspaces().createWorkspace("Work", WorkspaceAccent::cyan);
    // The new workspace's id is dereferenced in later steps, so the test cannot go on without it.
    ASSERT_TRUE(work);
    EXPECT_EQ(workspaceRows.inserted, 1);
    workspaceRows.clear();
    ASSERT_TRUE(store->workspaces().renameWorkspace(work->id, "Work 2"));
    // The id stays the same, so a new name is a change of the existing row and not a removal with
    // an insertion.
    EXPECT_EQ(workspaceRows.changedRows.size(), 1u);
    EXPECT_EQ(workspaces->data(workspaces->index(workspaceRows.changedRows.front()), Qt::DisplayRole).toString(),
              QStringLiteral("Work 2"));

    // Run-state ticks of the clone change its entry's row alone, and its own row in the clone list.
    for (auto [status, state] : {std::pair(CloneStatus::launching, LaunchState::launching),
                                 std::pair(CloneStatus::running, LaunchState::running),
                                 std::pair(CloneStatus::notRunning, LaunchState::notRunning)}) {
        // Cleared in each round, so the three states are judged one by one: a tick that announced
        // nothing would leave the list empty.
        entryRows.clear();
        workspaceRows.clear();
        cloneRows.clear();
        store->clones().setCloneStatus(status, clone.id);
        EXPECT_EQ(entryRows.changedRows, std::vector<int>{2});
        EXPECT_EQ(entryRows.resets + entryRows.inserted + entryRows.removed + entryRows.moved, 0);
        // The workspace holding the entry is not announced, because a run state is no part of a
        // workspace's row.
        EXPECT_TRUE(workspaceRows.changedRows.empty());
        EXPECT_EQ(entries->row(2).launchState, state);
        EXPECT_EQ(cloneRows.changedRows, std::vector<int>{0});
        EXPECT_EQ(clones->row(0).clone.status, status);
    }

    // The clone running changes its own row in the clone list.
    cloneRows.clear();
    // The loop above ended with notRunning, so this is a real change. Had the clone been running
    // already, there would be nothing to announce.
    store->applyRunningApplications({clone.bundleIdentifier});
    EXPECT_EQ(cloneRows.changedRows, std::vector<int>{0});
    EXPECT_EQ(cloneRows.resets, 0);
    EXPECT_EQ(clones->row(0).clone.status, CloneStatus::running);

    // A progress value for the clone's creation changes its row, and its end again.
    for (double fraction : {0.25, 0.5}) {
        cloneRows.clear();
        // Each round uses a new random operation id; the row is found by the clone id passed last.
        store->clones().setCloneProgress(protocol::HelperProgressUpdate{Uuid::random(), protocol::HelperProgressStage::copying,
                                                               fraction},
                                clone.id);
        EXPECT_EQ(cloneRows.changedRows, std::vector<int>{0});
        ASSERT_TRUE(clones->row(0).progress);
        EXPECT_EQ(clones->row(0).progress->fractionCompleted, fraction);
    }
    cloneRows.clear();
    // No clone is named here, yet the row that showed the progress must still be the one
    // announced.
    store->clones().setCloneProgress(std::nullopt);
    EXPECT_EQ(cloneRows.changedRows, std::vector<int>{0});
    EXPECT_EQ(cloneRows.resets + cloneRows.inserted + cloneRows.removed, 0);

    // Reorder: the clone's entry before Chrome's, the new workspace to the front.
    entryRows.clear();
    ASSERT_TRUE(store->workspaces().moveWorkspaceEntry(cloneEntry.id, chromeEntry.id, main));
    // The order goes from Chrome, Notes, clone to clone, Chrome, Notes. That takes one move if the
    // clone goes up and two if the others go down, so the test accepts either.
    EXPECT_GE(entryRows.moved, 1);
    EXPECT_EQ(entries->row(0).id, cloneEntry.id);
    workspaceRows.clear();
    ASSERT_TRUE(store->workspaces().moveWorkspaceToFront(work->id));
    // With just two workspaces, one single-row move gives the new order whichever of them is
    // moved.
    EXPECT_EQ(workspaceRows.moved, 1);
    EXPECT_EQ(workspaces->row(0).id, work->id);

    // Delete: Notes' entry takes the application no other entry uses with it.
    entryRows.clear();
    applicationRows.clear();
    // Chrome's application stays because its own entry still uses it, so entries go from 3 to 2
    // and applications from 2 to 1.
    ASSERT_TRUE(store->workspaces().removeEntryAndPruneApplications(notesEntry.id, main));
    EXPECT_EQ(entryRows.removed, 1);
    EXPECT_EQ(applicationRows.removed, 1);
    workspaceRows.clear();
    ASSERT_TRUE(store->workspaces().removeWorkspace(work->id));
    EXPECT_EQ(workspaceRows.removed, 1);

    for (auto* counts : {&workspaceRows, &entryRows, &cloneRows, &applicationRows}) EXPECT_EQ(counts->resets, 0);
    EXPECT_EQ(entries->rowCount(), 2);
    EXPECT_EQ(applications->rowCount(), 1);
    EXPECT_TRUE(findings.messages().isEmpty()) << findings.messages().join('\n').toStdString();
}

// The uninstall screen's two lists while candidates are scanned and sized, an application is
// inspected and inspected again, the language changes and the uninstall is settled.
TEST_F(StoreListModelTest, TheUninstallListsFollowTheirRowsThroughAnUninstall) {
    auto& uninstall = store->uninstall();
    auto candidates = makeApplicationUninstallCandidateListModel(uninstall);
    auto planItems = makeApplicationUninstallPlanItemListModel(uninstall);
    TesterFindings findings;
    QAbstractItemModelTester candidateTester(candidates.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    QAbstractItemModelTester planTester(planItems.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    Announcements candidateRows(*candidates), planRows(*planItems);
    // Compares both models with the store's lists, order included. It reads the current state at
    // each call, so it can be repeated after each phase.
    auto mirrored = [&] {
        return candidates->rows() == uninstall.applicationUninstallCandidates() &&
               planItems->rows() == uninstall.applicationUninstallPlanItems();
    };
    const std::string chromePath = "/Applications/com.google.chrome.app";
    const std::string notesPath = "/Applications/com.example.notes.app";
    // The order Chrome, Notes, Zed fixes the row numbers 0, 1 and 2 used below.
    catalog->installed = {{Uuid::random(), chromePath, "Chrome", "Chrome", chrome.bundleIdentifier, "1", std::nullopt},
                          {Uuid::random(), notesPath, "Notes", "Notes", notes.bundleIdentifier, "1", std::nullopt},
                          {Uuid::random(), "/Applications/Zed.app", "Zed", "Zed", "dev.zed", "1", std::nullopt}};

    // Loaded: one row each.
    uninstall.publishApplicationUninstallCandidates(awaitWithin(catalog->installedApplications(false)), true);
    EXPECT_EQ(candidateRows.inserted, 3);
    EXPECT_TRUE(mirrored());

    // A size arriving changes its candidate's row alone.
    catalog->sizes[notesPath] = 4096;
    candidateRows.clear();
    uninstall.calculateApplicationUninstallCandidateSizes(uninstall.applicationUninstallCandidates());
    // Sizes arrive asynchronously. The wait runs the event loop for at most five seconds, until
    // the store says the calculation is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !uninstall.isCalculatingApplicationUninstallCandidateSizes(); }, 5000));
    EXPECT_EQ(candidateRows.changedRows, std::vector<int>{1});
    EXPECT_EQ(candidateRows.resets + candidateRows.inserted + candidateRows.removed + candidateRows.moved, 0);
    EXPECT_EQ(candidates->row(1).byteCount, 4096u);

    // The same candidates in another order: rows move, none is replaced.
    auto reversed = uninstall.applicationUninstallCandidates();
    std::ranges::reverse(reversed);
    candidateRows.clear();
    uninstall.publishApplicationUninstallCandidates(reversed, false);
    // The number of single-row moves depends on how the reversal is split up, so just the lower
    // bound is checked.
    EXPECT_GE(candidateRows.moved, 1);
    EXPECT_EQ(candidateRows.resets + candidateRows.inserted + candidateRows.removed, 0);
    EXPECT_TRUE(mirrored());
    std::ranges::reverse(reversed);
    // Puts Chrome, Notes, Zed back, which the row numbers of the language step depend on.
    uninstall.publishApplicationUninstallCandidates(reversed, false);

    // Inspected, then inspected again: the cache is gone, the log appeared, the bundle's size
    // is known now.
    protocol::InspectApplicationUninstallResponse plan;
    plan.planID = Uuid::random();
    plan.application = {notes.bundleIdentifier, "Notes", "1", notesPath};
    plan.items = {{protocol::applicationItemID, ApplicationUninstallItemKind::application, notesPath},
                  {"c0de", ApplicationUninstallItemKind::cache, "/home/ann/Library/Caches/Notes"}};
    uninstall.setApplicationUninstallInspection(plan);
    EXPECT_EQ(planRows.inserted, 2);
    planRows.clear();
    plan.items.front().byteCount = 4096;
    // A different item id means a different row: c0de is removed and 10a5 inserted, although both
    // stand at the same position. The bundle's item keeps its id, so its new size is a change of
    // row 0.
    plan.items.back() = {"10a5", ApplicationUninstallItemKind::log, "/home/ann/Library/Logs/Notes"};
    uninstall.setApplicationUninstallInspection(plan);
    EXPECT_EQ(planRows.changedRows, std::vector<int>{0});
    EXPECT_EQ(planRows.removed, 1);
    EXPECT_EQ(planRows.inserted, 1);
    EXPECT_EQ(planRows.resets, 0);
    EXPECT_TRUE(mirrored());

    // Another language renames the one candidate named in it, which moves to its new place.
    names->chineseNames[chromePath] = "谷歌浏览器";
    candidateRows.clear();
    planRows.clear();
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    EXPECT_EQ(candidateRows.changedRows, std::vector<int>{2});
    // Chrome, Notes, Zed becomes Notes, Zed, Chrome. It is done in two single steps, as when Notes
    // and then Zed move ahead of Chrome, and the renamed row is announced at its final position 2.
    EXPECT_EQ(candidateRows.moved, 2);
    EXPECT_EQ(candidateRows.inserted + candidateRows.removed, 0);
    EXPECT_EQ(candidates->data(candidates->index(2), Qt::DisplayRole).toString(), QStringLiteral("谷歌浏览器"));
    EXPECT_TRUE(planRows.changedRows.empty());

    // Notes uninstalled: the rescan's rows replace the old ones, row by row; the inspection
    // stays until the screen drops it.
    catalog->installed.erase(catalog->installed.begin() + 1);
    candidateRows.clear();
    planRows.clear();
    PendingApplicationUninstall record{notes.id, notes.bundleIdentifier, notesPath, plan.planID, Timestamp{7.0e8}};
    ASSERT_TRUE(awaitWithin(uninstall.completeApplicationUninstall(record)));
    // Lets any sizing finish before the counts are read, so that no late row change falls into the
    // next step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !uninstall.isCalculatingApplicationUninstallCandidateSizes(); }, 5000));
    // All three old rows go, not just Notes', and the rescan brings in Chrome and Zed: 3 - 3 + 2 =
    // 2.
    EXPECT_EQ(candidateRows.removed, 3);
    EXPECT_EQ(candidateRows.inserted, 2);
    EXPECT_EQ(candidates->rowCount(), 2);
    // What an execution left is listed by its plan path, and goes when dismissed.
    auto residual = makeApplicationUninstallResidualItemListModel(uninstall);
    QAbstractItemModelTester residualTester(residual.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    Announcements residualRows(*residual);
    // The result has an id but no path. The shown path comes from the plan item with the id 10a5,
    // so this has to happen while the inspection is still set.
    uninstall.setApplicationUninstallResidualResults({{"10a5", ApplicationUninstallItemKind::log, false, std::nullopt}});
    EXPECT_EQ(residualRows.inserted, 1);
    EXPECT_EQ(residual->data(residual->index(0), Qt::DisplayRole).toString(), QStringLiteral("/home/ann/Library/Logs/Notes"));
    uninstall.setApplicationUninstallResidualResults({});
    EXPECT_EQ(residualRows.removed, 1);
    EXPECT_EQ(residualRows.resets, 0);

    // Dropping the inspection empties the plan list: the bundle and the log are the two removed
    // rows.
    uninstall.setApplicationUninstallInspection(std::nullopt);
    EXPECT_EQ(planRows.removed, 2);

    EXPECT_EQ(candidateRows.resets + planRows.resets, 0);
    EXPECT_TRUE(mirrored());
    EXPECT_TRUE(findings.messages().isEmpty()) << findings.messages().join('\n').toStdString();
}

}  // namespace
}  // namespace velmar::app::testing
