// The changing operations on workspaces and their entries: their rules, and the commit
// step (written first, published after, nothing published when the write fails).
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

// Three workspaces: A holds Chrome and a clone of it, B holds Notes and a website, C is
// empty. A website clone exists that no workspace holds.
class WorkspaceOperationTest : public ::testing::Test, public StoreFixture {
public:
    // Chrome is used twice, by its own entry and as the source of the clone, while Notes has a
    // single entry. The pruning tests depend on this difference. The records are declared before
    // the entries because the entries are built from their ids.
    PersistedApplicationRecord chrome = applicationRecord("Chrome", "com.google.chrome");
    PersistedApplicationRecord notes = applicationRecord("Notes", "com.example.notes");
    PersistedCloneRecord clone = cloneRecord(chrome, "Chrome Work");
    PersistedWebsiteCloneRecord websiteClone{Uuid::random(), "Mail", "https://mail.example.com/inbox"};
    PersistedWorkspaceEntryRecord chromeEntry = applicationEntryRecord(chrome.id);
    PersistedWorkspaceEntryRecord cloneEntry{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}};
    PersistedWorkspaceEntryRecord notesEntry = applicationEntryRecord(notes.id);
    PersistedWorkspaceEntryRecord websiteEntry{
        Uuid::random(), {PersistedWorkspaceEntryPayload::Website{"Docs", "https://docs.example.com/start"}}, {}, {}, {}};
    // The ids are kept by name so that a test can still address a workspace after moves and
    // removals have changed its index.
    Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    std::unique_ptr<VelmarStore> store;

    void SetUp() override {
        PersistedStateV5 state;
        // Notes stands before Chrome on purpose: in the relink test Notes is dropped while the
        // dialog is open, and Chrome's index changes from 1 to 0.
        state.applications = {notes, chrome};
        state.clones = {clone};
        state.websiteClones = {websiteClone};
        state.workspaces = {{a, "A", WorkspaceAccent::indigo, {chromeEntry, cloneEntry}},
                            {b, "B", WorkspaceAccent::cyan, {notesEntry, websiteEntry}},
                            {c, "C", WorkspaceAccent::coral, {}}};
        writeState(state);
        // The file has to be written first, since the store takes its state from it when it is
        // made.
        store = makeStore();
    }

    std::vector<std::string> workspaceNames() const {
        std::vector<std::string> names;
        for (const auto& workspace : store->workspaces().workspaces()) names.push_back(workspace.name);
        return names;
    }
    // Gathers the four published lists into one value. It serves as the picture from before an
    // operation and as the input of stateFromModel(), which turns it into the state the file
    // should hold.
    ModelLists published() const {
        return {store->workspaces().workspaces(), store->applications().availableApplications(), store->clones().clones(), store->websiteClones().websiteClones()};
    }
    std::string saveFailedText() { return shippedLocalization().text("store.persistence.save_failed"_key, AppLanguage::english); }
};

// `run` returns whether the operation succeeded. It is called twice on the same fixture, first
// with failing writes and then with working ones, so it must not depend on anything that its own
// failed attempt could have changed.
struct ChangingOperation {
    const char* name;
    std::function<bool(WorkspaceOperationTest&)> run;
};

class CommitTest : public WorkspaceOperationTest, public ::testing::WithParamInterface<ChangingOperation> {};

// Runs one operation twice. With writes failing it must return false, leave lists, selection and
// file as they were, and set the message. With writes working it must succeed, announce itself
// once and leave a file that matches what is published. A new changing operation belongs in the
// list below.
TEST_P(CommitTest, AFailedWritePublishesNothingAndAWorkingOneSavesWhatItPublishes) {
    failWrites(true);
    auto bytes = fileBytes(file);
    auto before = published();
    // The selection is compared as well, because creating a workspace or moving one to the front
    // also selects it. A failed write must not leave that half of the change behind.
    auto selection = store->workspaces().selectedWorkspaceID();

    EXPECT_FALSE(GetParam().run(*this));
    EXPECT_EQ(published().workspaces, before.workspaces);
    EXPECT_EQ(published().applications, before.applications);
    EXPECT_EQ(published().clones, before.clones);
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), selection);
    EXPECT_EQ(store->persistenceErrorMessage(), saveFailedText());
    EXPECT_EQ(fileBytes(file), bytes);

    failWrites(false);
    // The spies are made after the failed attempt, so they count the signals of the successful run
    // alone.
    QSignalSpy workspacesChanged(&store->workspaces(), &WorkspaceStore::workspacesChanged);
    QSignalSpy messageChanged(store.get(), &VelmarStore::persistenceErrorMessageChanged);
    // No value is published twice by one operation.
    std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> announcements;
    const auto* meta = store->metaObject();
    // Starting at methodOffset() skips the methods inherited from the base classes. Of the store's
    // own methods, the signals whose names end in "Changed" get a spy, so a signal added later
    // under such a name is checked without a change here.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        auto method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("Changed"))
            announcements.emplace_back(method.name().toStdString(), std::make_unique<QSignalSpy>(store.get(), method));
    }
    EXPECT_TRUE(GetParam().run(*this));
    EXPECT_EQ(workspacesChanged.count(), 1);
    // The one change is the message of the failed attempt being cleared by the save that worked.
    // Without the first half of the test there would be no message to clear.
    EXPECT_EQ(messageChanged.count(), 1);
    // At most once rather than exactly once, because an operation need not touch each of these
    // values. The name is printed so that a failure tells which signal came twice.
    for (const auto& [name, spy] : announcements) EXPECT_LE(spy->count(), 1) << name;
    EXPECT_EQ(store->persistenceErrorMessage(), std::nullopt);
    // The expected file is rebuilt from the published lists, so a change that was published but
    // not saved, or saved but not published, shows up as a difference.
    EXPECT_EQ(savedState(), stateFromModel(published(), false, std::nullopt));
    // Keeps an operation from passing by returning true without doing anything. It also means that
    // an operation in the list below has to change the workspaces visibly; relinking an
    // application does so through the entry's title.
    EXPECT_NE(published().workspaces, before.workspaces);
}

// The arguments are chosen so that there is something to change. C is moved to the front because A
// is already there, and moving A would write nothing. Additions go to C because it is empty, so no
// entry is skipped as already present.
INSTANTIATE_TEST_SUITE_P(
    Operations, CommitTest,
    ::testing::Values(
        ChangingOperation{"moveWorkspaceToFront", [](WorkspaceOperationTest& t) { return t.store->workspaces().moveWorkspaceToFront(t.c); }},
        ChangingOperation{"createWorkspace",
                          [](WorkspaceOperationTest& t) { return t.store->workspaces().createWorkspace("D", WorkspaceAccent::amber).has_value(); }},
        ChangingOperation{"renameWorkspace", [](WorkspaceOperationTest& t) { return t.store->workspaces().renameWorkspace(t.b, "Renamed"); }},
        ChangingOperation{"removeWorkspace", [](WorkspaceOperationTest& t) { return t.store->workspaces().removeWorkspace(t.b); }},
        ChangingOperation{"addClonesToWorkspace",
                          [](WorkspaceOperationTest& t) { return t.store->workspaces().addClonesToWorkspace({t.clone.id}, t.c); }},
        ChangingOperation{"addWebsiteClonesToWorkspace",
                          [](WorkspaceOperationTest& t) { return t.store->workspaces().addWebsiteClonesToWorkspace({t.websiteClone.id}, t.c).hasValue(); }},
        ChangingOperation{"insertWebsiteEntry",
                          [](WorkspaceOperationTest& t) {
                              auto inserted = t.store->workspaces().insertWebsiteEntry("Wiki", "wiki.example.org", std::nullopt,
                                                                          WebsiteBrowserSelection::systemDefault(), t.c);
                              // Reached in the failing half of the test. The failed save must come
                              // back as a persistence error inside WebsiteEntryError, not as a
                              // fault of the name or address.
                              if (!inserted) {
                                  EXPECT_EQ(inserted.error(), WebsiteEntryError(StorePersistenceError::saveFailed));
                              }
                              return inserted.hasValue();
                          }},
        ChangingOperation{"updateWebsiteEntry",
                          [](WorkspaceOperationTest& t) {
                              // The address goes from `/start` to `/v2` while the title stays, so
                              // the change that gets saved is in the address.
                              auto updated = t.store->workspaces().updateWebsiteEntry(t.websiteEntry.id, t.b, "Docs", "docs.example.com/v2",
                                                                         std::nullopt, WebsiteBrowserSelection::systemDefault());
                              if (!updated) {
                                  EXPECT_EQ(updated.error(), WebsiteEntryError(StorePersistenceError::saveFailed));
                              }
                              return updated.hasValue();
                          }},
        ChangingOperation{"removeEntry",
                          [](WorkspaceOperationTest& t) { return t.store->workspaces().removeEntryAndPruneApplications(t.notesEntry.id, t.b); }},
        ChangingOperation{"moveEntry",
                          [](WorkspaceOperationTest& t) { return t.store->workspaces().moveWorkspaceEntry(t.chromeEntry.id, t.cloneEntry.id, t.a); }},
        ChangingOperation{"updateEntryNote",
                          [](WorkspaceOperationTest& t) { return t.store->workspaces().updateEntryNote("Note", t.chromeEntry.id, t.a); }},
        ChangingOperation{"importApplications",
                          [](WorkspaceOperationTest& t) {
                              return t.store->applications().importApplications({applicationRecord("Maps", "com.example.maps")}, t.c)
                                         .first == 1;
                          }},
        ChangingOperation{"relocateApplication",
                          [](WorkspaceOperationTest& t) {
                              // The record chosen in the dialog has Chrome's identifier but
                              // another name, which gives the relink something to change. The
                              // result has two layers: an Expected for errors, and inside it a
                              // bool that is false when nothing was relinked.
                              auto record = applicationRecord("Chrome Beta", "com.google.chrome");
                              t.access->answer = std::optional(record);
                              auto relinked = t.store->applications().relocateApplication(t.chromeEntry.id);
                              return relinked.hasValue() && *relinked;
                          }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Row announcements for list models ----

QList<QVariant> arguments(std::initializer_list<int> values) {
    // A QSignalSpy records the arguments of a signal as a list of QVariant. Building the expected
    // values in the same form lets one comparison check both their number and their values.
    QList<QVariant> list;
    for (int value : values) list.append(value);
    return list;
}

TEST_F(WorkspaceOperationTest, ChangesAreAnnouncedRowByRow) {
    QSignalSpy aboutToInsert(&store->workspaces(), &WorkspaceStore::workspacesAboutToBeInserted);
    QSignalSpy inserted(&store->workspaces(), &WorkspaceStore::workspacesInserted);
    QSignalSpy removed(&store->workspaces(), &WorkspaceStore::workspaceRemoved);
    QSignalSpy moved(&store->workspaces(), &WorkspaceStore::workspaceMoved);
    QSignalSpy entriesAboutToBeInserted(&store->workspaces(), &WorkspaceStore::entriesAboutToBeInserted);
    QSignalSpy entriesInserted(&store->workspaces(), &WorkspaceStore::entriesInserted);
    QSignalSpy entryRemoved(&store->workspaces(), &WorkspaceStore::entryRemoved);
    QSignalSpy entryMoved(&store->workspaces(), &WorkspaceStore::entryMoved);
    // A list model reads the list as it stands when each signal arrives.
    std::vector<std::size_t> sizesAtAboutToInsert;
    // The slot runs while the signal is being emitted, so it sees the list at that very moment. It
    // must still hold three workspaces, because a Qt list model has to announce an insertion
    // before its row count grows.
    QObject::connect(&store->workspaces(), &WorkspaceStore::workspacesAboutToBeInserted,
                     [&] { sizesAtAboutToInsert.push_back(store->workspaces().workspaces().size()); });

    // Each step works on the order the one before it left, and the expected indexes below follow
    // from that. After the move the order is C, A, B, D, so B is removed at index 2, C's entries
    // are announced under workspace 0 and A's under workspace 1.
    ASSERT_TRUE(store->workspaces().createWorkspace("D", WorkspaceAccent::amber));
    ASSERT_TRUE(store->workspaces().moveWorkspaceToFront(c));  // C, A, B, D
    ASSERT_TRUE(store->workspaces().removeWorkspace(b));
    ASSERT_TRUE(store->workspaces().addClonesToWorkspace({clone.id}, c));
    ASSERT_TRUE(store->applications().importApplications({applicationRecord("Maps", "com.example.maps")}, c).first == 1);
    ASSERT_TRUE(store->workspaces().moveWorkspaceEntry(chromeEntry.id, cloneEntry.id, a));
    ASSERT_TRUE(store->workspaces().removeEntryAndPruneApplications(chromeEntry.id, a));

    // The pair is the first and last index of the inserted range: D is appended after three
    // workspaces, at index 3. takeFirst() also removes the record, so a second call on the same
    // spy reads the next signal.
    EXPECT_EQ(aboutToInsert.takeFirst(), arguments({3, 3}));
    EXPECT_EQ(sizesAtAboutToInsert, std::vector<std::size_t>{3});
    EXPECT_EQ(inserted.takeFirst(), arguments({3, 3}));
    EXPECT_EQ(moved.takeFirst(), arguments({2, 0}));
    EXPECT_EQ(removed.takeFirst(), arguments({2}));
    EXPECT_EQ(entriesAboutToBeInserted.count(), 2);
    // The values are workspace, first row and last row. The clone enters the empty C at row 0, and
    // the imported application follows at row 1.
    EXPECT_EQ(entriesInserted.takeFirst(), arguments({0, 0, 0}));
    EXPECT_EQ(entriesInserted.takeFirst(), arguments({0, 1, 1}));
    // In workspace 1 the entry goes from row 0 to row 1. The last value is the row it ends up in.
    // QAbstractItemModel::beginMoveRows counts differently for a move down within one parent and
    // would want 2 here, so a list model has to convert it.
    EXPECT_EQ(entryMoved.takeFirst(), arguments({1, 0, 1}));
    EXPECT_EQ(entryRemoved.takeFirst(), arguments({1, 1}));
}

// ---- Workspaces ----

struct NameCase {
    const char* name;
    std::string input;
    std::optional<std::string> expected;  // none: refused
};

class WorkspaceNameTest : public WorkspaceOperationTest, public ::testing::WithParamInterface<NameCase> {};

// Creating and renaming share the rules for names, so both get the same input. A name that is
// blank after trimming is refused by both, with the list and the toast left alone.
TEST_P(WorkspaceNameTest, CreateAndRenameTrimThenCutToTwentyCharacters) {
    // A toast is set beforehand to tell the two outcomes apart: a change that succeeds clears it,
    // a refused one leaves it showing.
    store->setToast(Toast::done("shown"));
    auto created = store->workspaces().createWorkspace(GetParam().input, WorkspaceAccent::mint);
    auto renamed = store->workspaces().renameWorkspace(b, GetParam().input);
    if (!GetParam().expected) {
        EXPECT_FALSE(created);
        EXPECT_FALSE(renamed);
        EXPECT_EQ(workspaceNames(), (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(store->toastMessage(), "shown");
        return;
    }
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, *GetParam().expected);
    // A new workspace goes to the end of the list and becomes the selected one.
    EXPECT_EQ(store->workspaces().workspaces().back().id, created->id);
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), created->id);
    EXPECT_EQ(store->toastMessage(), std::nullopt);
    EXPECT_TRUE(renamed);
    EXPECT_EQ(store->workspaces().workspace(b)->name, *GetParam().expected);
}

// Trimming comes first and is not repeated after the cut. In `spaceAtTwentiethKept`, 19 letters
// and a space make 20 characters, so the name ends in a space. In `graphemes`, a thumb with its
// skin tone is two code points but counts as one character, so the cut neither halves one nor
// counts it twice.
INSTANTIATE_TEST_SUITE_P(
    Names, WorkspaceNameTest,
    ::testing::Values(NameCase{"padded", " \n Team \t\n", "Team"},
                      NameCase{"long", "abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst"},
                      NameCase{"spaceAtTwentiethKept", "abcdefghijklmnopqrs tail", "abcdefghijklmnopqrs "},
                      NameCase{"graphemes", "👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽", "👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"},
                      NameCase{"blank", " \n\t ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceOperationTest, MovingToFront) {
    // The bytes are kept to show that the first call, for the workspace already in front, returns
    // true without a write. The later call for C does change the order and selects C too, while an
    // unknown id gives false.
    auto bytes = fileBytes(file);
    EXPECT_TRUE(store->workspaces().moveWorkspaceToFront(a));  // already first: selects only
    EXPECT_EQ(fileBytes(file), bytes);
    EXPECT_TRUE(store->workspaces().moveWorkspaceToFront(c));
    EXPECT_EQ(workspaceNames(), (std::vector<std::string>{"C", "A", "B"}));
    EXPECT_EQ(store->workspaces().selectedWorkspaceID(), c);
    EXPECT_TRUE(store->workspaces().isFirstWorkspace(c));
    EXPECT_FALSE(store->workspaces().moveWorkspaceToFront(Uuid::random()));
}

struct RemovalCase {
    const char* name;
    int selected;  // index before, -1 for none
    int removed;
    std::optional<std::string> selectedAfter;
};

class WorkspaceRemovalTest : public WorkspaceOperationTest, public ::testing::WithParamInterface<RemovalCase> {};

// Selects one workspace, removes one, and compares the name of the workspace selected afterwards.
// Names are used because the index of a workspace may shift with the removal.
TEST_P(WorkspaceRemovalTest, SelectsTheFollowingWorkspaceOrTheNewLast) {
    auto ids = std::vector<Uuid>{a, b, c};
    if (GetParam().selected >= 0) store->workspaces().selectWorkspace(ids[GetParam().selected]);
    ASSERT_TRUE(store->workspaces().removeWorkspace(ids[GetParam().removed]));
    auto selected = store->workspaces().workspace(store->workspaces().selectedWorkspaceID());
    EXPECT_EQ(selected ? std::optional(selected->name) : std::nullopt, GetParam().selectedAfter);
}

// With A, B, C and B selected, removing index 1 moves C into that place, and C is selected.
// Removing the selected C at index 2 leaves nothing at that index, so the new last one, B, is
// taken. Removing B while A is selected leaves the selection at A.
INSTANTIATE_TEST_SUITE_P(Removals, WorkspaceRemovalTest,
                         ::testing::Values(RemovalCase{"selectedMiddle", 1, 1, "C"},
                                           RemovalCase{"selectedLast", 2, 2, "B"},
                                           RemovalCase{"otherSelected", 0, 1, "A"},
                                           RemovalCase{"firstSelected", 0, 0, "B"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An application stays registered as long as an entry or a clone needs it. Notes goes with B, its
// resolved location included. Chrome loses its entry with A but is kept, because the clone made
// from it still exists although no workspace holds it any more.
TEST_F(WorkspaceOperationTest, RemovingPrunesApplicationsNothingElseUses) {
    EXPECT_FALSE(store->workspaces().removeWorkspace(Uuid::random()));
    ASSERT_TRUE(store->workspaces().removeWorkspace(b));  // Notes was only in B
    EXPECT_EQ(store->applications().availableApplications().size(), 1u);
    EXPECT_FALSE(store->applications().resolvedApplicationURLs().contains(notes.id));
    ASSERT_TRUE(store->workspaces().removeWorkspace(a));  // Chrome stays: the clone's source
    EXPECT_EQ(store->applications().availableApplications().at(0).id, chrome.id);
    EXPECT_FALSE(store->workspaces().removeWorkspace(c));  // the last one stays
}

// ---- Entries ----

struct MoveCase {
    const char* name;
    int dragged;
    int target;
    std::optional<std::string> order;  // none: refused
};

class EntryMoveTest : public WorkspaceOperationTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(EntryMoveTest, LandsAfterAForwardTargetAndBeforeABackwardOne) {
    std::vector<Uuid> ids;
    // The applications are imported one by one, so the starting order in C is certain to be ABCD
    // and the new entry's id can be read from the end of the list each time.
    for (const char* name : {"A", "B", "C", "D"}) {
        ASSERT_EQ(store->applications().importApplications({applicationRecord(name, std::string("com.example.") + name)}, c).first, 1);
        ids.push_back(store->workspaces().workspace(c)->entries.back().id);
    }
    bool moved = store->workspaces().moveWorkspaceEntry(ids[GetParam().dragged], ids[GetParam().target], c);
    std::string order;
    auto workspace = *store->workspaces().workspace(c);
    for (const auto& entry : workspace.entries) order += entry.title;
    EXPECT_EQ(moved, GetParam().order.has_value());
    // A refused move has no expected order of its own, so the starting order is used: refusing
    // must leave the entries where they were.
    EXPECT_EQ(order, GetParam().order.value_or("ABCD"));
}

// The dragged entry takes the index its target had. A dropped on C goes from 0 to 2 and lands
// after it, giving BCAD. D dropped on B goes from 3 to 1 and lands before it, giving ADBC.
// Dropping an entry onto itself returns false.
INSTANTIATE_TEST_SUITE_P(Moves, EntryMoveTest,
                         ::testing::Values(MoveCase{"forward", 0, 2, "BCAD"}, MoveCase{"backward", 3, 1, "ADBC"},
                                           MoveCase{"ontoItself", 1, 1, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceOperationTest, AddingClonesSkipsPresentOnesAndIsAllOrNothing) {
    auto bytes = fileBytes(file);
    EXPECT_TRUE(store->workspaces().addClonesToWorkspace({clone.id}, a));  // already there: nothing written
    EXPECT_EQ(fileBytes(file), bytes);
    // One unknown id among the given ones refuses the whole call, so the known clone is not added
    // either. An empty list is refused as well, unlike a list whose clones are all present
    // already, which counts as a success.
    EXPECT_FALSE(store->workspaces().addClonesToWorkspace({clone.id, Uuid::random()}, c));
    EXPECT_TRUE(store->workspaces().workspace(c)->entries.empty());
    EXPECT_FALSE(store->workspaces().addClonesToWorkspace({}, c));
    // The same id given twice makes one entry: repeats within the call are skipped just like
    // clones the workspace already holds.
    EXPECT_TRUE(store->workspaces().addClonesToWorkspace({clone.id, clone.id}, c));
    ASSERT_EQ(store->workspaces().workspace(c)->entries.size(), 1u);
    auto entry = store->workspaces().workspace(c)->entries[0];
    EXPECT_EQ(entry.kind, WorkspaceEntryKind::clone);
    EXPECT_EQ(entry.symbolName, "globe");
    EXPECT_EQ(entry.subtitle, "");
}

TEST_F(WorkspaceOperationTest, WebsiteClonesAddedOnceAndRefusedWhenUnknown) {
    // The rule is the same as for application clones, all or nothing, but the refusal is told by
    // an error instead of a plain false.
    EXPECT_EQ(store->workspaces().addWebsiteClonesToWorkspace({websiteClone.id, Uuid::random()}, c).error(),
              WebsiteCloneError::profileNotFound);
    EXPECT_TRUE(store->workspaces().workspace(c)->entries.empty());
    ASSERT_TRUE(store->workspaces().addWebsiteClonesToWorkspace({websiteClone.id, websiteClone.id}, c).hasValue());
    ASSERT_EQ(store->workspaces().workspace(c)->entries.size(), 1u);
    EXPECT_EQ(store->workspaces().workspace(c)->entries[0].subtitle, "mail.example.com");
}

TEST_F(WorkspaceOperationTest, NotesAreTrimmedCutAndClearedWhenBlank) {
    // The blanks at both ends go first, then the 70 characters left are cut to 60. Cutting first
    // would let the leading blank use up one of the 60 places, leaving 59 letters.
    ASSERT_TRUE(store->workspaces().updateEntryNote(" " + std::string(70, 'n') + " ", chromeEntry.id, a));
    EXPECT_EQ(store->workspaces().workspace(a)->entries[0].note, std::string(60, 'n'));
    // A blank note is stored as no note at all rather than as an empty string, so there is one way
    // to say that an entry has none.
    ASSERT_TRUE(store->workspaces().updateEntryNote("   ", chromeEntry.id, a));
    EXPECT_EQ(store->workspaces().workspace(a)->entries[0].note, std::nullopt);
    // The entry must belong to the workspace named in the call. Chrome's entry is in A, so asking
    // for it in B is refused.
    EXPECT_FALSE(store->workspaces().updateEntryNote("x", chromeEntry.id, b));
}

// ---- Website entries ----

struct WebsiteRefusal {
    const char* name;
    std::string title;
    std::string address;
    // When false, the test uses a fresh random id, so the place is wrong in addition to whatever
    // the title and address already have wrong.
    bool knownWorkspace;
    WebsiteValidationError expected;
};

class WebsiteRefusalTest : public WorkspaceOperationTest, public ::testing::WithParamInterface<WebsiteRefusal> {};

// Inserting and updating must refuse the same input with the same error. The order of the checks
// shows in the cases with more than one fault, where the error names the first one. The file and
// the published workspaces must be unchanged after both calls.
TEST_P(WebsiteRefusalTest, ChecksNameThenAddressThenPlaceAndWritesNothing) {
    auto bytes = fileBytes(file);
    auto before = published();
    auto workspaceID = GetParam().knownWorkspace ? b : Uuid::random();

    auto inserted = store->workspaces().insertWebsiteEntry(GetParam().title, GetParam().address, std::nullopt,
                                              WebsiteBrowserSelection::systemDefault(), workspaceID);
    auto updated = store->workspaces().updateWebsiteEntry(websiteEntry.id, workspaceID, GetParam().title, GetParam().address,
                                             std::nullopt, WebsiteBrowserSelection::systemDefault());

    ASSERT_FALSE(inserted.hasValue());
    ASSERT_FALSE(updated.hasValue());
    EXPECT_EQ(inserted.error(), WebsiteEntryError(GetParam().expected));
    EXPECT_EQ(updated.error(), WebsiteEntryError(GetParam().expected));
    EXPECT_EQ(published().workspaces, before.workspaces);
    EXPECT_EQ(fileBytes(file), bytes);
}

// The first case has a blank name, a bad address and an unknown workspace, and the name is
// reported. The second has the last two faults, and the address is reported: a bare word such as
// `intranet` is not accepted as one. In the last case just the place is wrong.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WebsiteRefusalTest,
    ::testing::Values(
        WebsiteRefusal{"blankNameBeforeBadAddress", " \n ", "ftp://x", false, WebsiteValidationError::emptyName},
        WebsiteRefusal{"badAddressBeforeUnknownPlace", "Site", "intranet", false, WebsiteValidationError::invalidURL},
        WebsiteRefusal{"otherScheme", "Site", "file:///etc/passwd", true, WebsiteValidationError::invalidURL},
        WebsiteRefusal{"unknownWorkspace", "Site", "example.com", false, WebsiteValidationError::workspaceNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

struct IconCase {
    const char* name;
    // Without a size no icon is passed at all. That gives the same entry as an icon above the
    // limit: one without icon data.
    std::optional<std::size_t> iconSize;
    bool kept;
};

class WebsiteIconTest : public WorkspaceOperationTest, public ::testing::WithParamInterface<IconCase> {};

TEST_P(WebsiteIconTest, IconsAboveTheLimitAreDroppedNotRefused) {
    std::optional<Bytes> icon;
    // The bytes are a mere filling and no image. The icon is judged here by its size, not by what
    // it contains.
    if (GetParam().iconSize) icon = Bytes(*GetParam().iconSize, std::uint8_t{7});
    auto browser = WebsiteBrowserSelection::application("org.example.browser");

    auto inserted = store->workspaces().insertWebsiteEntry("  Wiki \n", " Wiki.Example.ORG/Home?Q=1 ", icon, browser, c);
    ASSERT_TRUE(inserted.hasValue());
    EXPECT_EQ(inserted->title, "Wiki");
    EXPECT_EQ(inserted->subtitle, "wiki.example.org");
    EXPECT_EQ(inserted->websiteURLString, "https://wiki.example.org/Home?Q=1");
    EXPECT_EQ(inserted->websiteIconData, GetParam().kept ? icon : std::nullopt);
    EXPECT_EQ(inserted->websiteBrowserSelection, browser);
    EXPECT_EQ(inserted->symbolName, "safari.fill");
    EXPECT_EQ(inserted->accent, WorkspaceAccent::cyan);
    // A website entry carries its title, address and icon itself, so there is no registered record
    // for it to refer to.
    EXPECT_EQ(inserted->referenceID, std::nullopt);
    EXPECT_EQ(store->workspaces().workspace(c)->entries, std::vector<WorkspaceEntry>{*inserted});
}

// The limit is 512 × 1,024 = 524,288 bytes and is itself allowed; one byte more drops the icon.
// The entry is still added in each case.
INSTANTIATE_TEST_SUITE_P(Icons, WebsiteIconTest,
                         ::testing::Values(IconCase{"none", std::nullopt, false}, IconCase{"atLimit", 524'288, true},
                                           IconCase{"aboveLimit", 524'289, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceOperationTest, EditingAWebsiteKeepsItsPlaceAndNoteAndDropsAnOmittedIcon) {
    ASSERT_TRUE(store->workspaces().updateEntryNote("daily", websiteEntry.id, b));
    // Taken after the note is set and before the icon is added. This copy is the base of the
    // expected entry further down, so the note must be in it and the icon must not.
    auto previous = store->workspaces().workspace(b)->entries[1];
    Bytes icon(16, std::uint8_t{1});
    ASSERT_TRUE(store->workspaces().updateWebsiteEntry(websiteEntry.id, b, "Docs", "docs.example.com", icon,
                                          WebsiteBrowserSelection::systemDefault())
                    .hasValue());
    ASSERT_EQ(store->workspaces().workspace(b)->entries[1].websiteIconData, icon);
    store->setToast(Toast::done("earlier"));

    // An update replaces the icon with what it is given, so passing none clears the one saved just
    // before. The given `http` scheme and the port stay in the address, while the subtitle shows
    // the host without the port.
    auto updated = store->workspaces().updateWebsiteEntry(websiteEntry.id, b, " Manual ", "http://manual.example.net:8080/x",
                                             std::nullopt, WebsiteBrowserSelection::application("org.example.browser"));

    ASSERT_TRUE(updated.hasValue());
    // Starting from the earlier entry and changing five fields makes the comparison cover the rest
    // too: the id and the note, among others, must come through the edit unchanged.
    auto expected = previous;
    expected.title = "Manual";
    expected.subtitle = "manual.example.net";
    expected.websiteURLString = "http://manual.example.net:8080/x";
    expected.websiteIconData = std::nullopt;
    expected.websiteBrowserSelection = WebsiteBrowserSelection::application("org.example.browser");
    EXPECT_EQ(*updated, expected);
    EXPECT_EQ(store->workspaces().workspace(b)->entries[1], expected);
    EXPECT_EQ(store->toastMessage(), std::nullopt);
    // Notes' entry does exist in B, but it is an application entry. It is refused with the same
    // error as an unknown place, not turned into a website.
    EXPECT_EQ(store->workspaces().updateWebsiteEntry(notesEntry.id, b, "Notes", "notes.example.com", std::nullopt,
                                        WebsiteBrowserSelection::systemDefault())
                  .error(),
              WebsiteEntryError(WebsiteValidationError::workspaceNotFound));
}

// ---- Application entries ----

TEST_F(WorkspaceOperationTest, ImportReusesRegistrationsIgnoringCase) {
    auto first = applicationRecord("Maps", "com.example.maps");
    auto second = applicationRecord("Maps 2", "COM.EXAMPLE.MAPS");
    // The pair is the number added and the number skipped. The two identifiers differ in case
    // alone, so the second record counts as already in the workspace: 1 and 1.
    EXPECT_EQ(store->applications().importApplications({first, second}, c), std::make_pair(1, 1));
    EXPECT_EQ(store->toastMessage(), "Added 1, skipped 1 already in this workspace.");
    // Notes, Chrome and one registration for both records make three. The skipped record still
    // updates that registration, which is why its name is now "Maps 2".
    EXPECT_EQ(store->applications().availableApplications().size(), 3u);
    EXPECT_EQ(store->applications().availableApplications().back().name, "Maps 2");

    auto chromeAgain = applicationRecord("Chrome 2", "com.google.chrome");
    // Chrome is registered already but not yet in C, so an entry is added without a new
    // registration. The same import into A, which already holds Chrome, adds nothing and counts
    // one as skipped.
    EXPECT_EQ(store->applications().importApplications({chromeAgain}, c), std::make_pair(1, 0));
    EXPECT_EQ(store->workspaces().workspace(c)->entries.back().referenceID, chrome.id);  // the registration keeps its id
    EXPECT_EQ(store->applications().importApplications({chromeAgain}, a), std::make_pair(0, 1));

    // The toast of the earlier imports is cleared so that the next check means something: an
    // import into an unknown workspace counts nothing and shows nothing.
    store->setToast(std::nullopt);
    EXPECT_EQ(store->applications().importApplications({first}, Uuid::random()), std::make_pair(0, 0));
    EXPECT_EQ(store->toastMessage(), std::nullopt);
}

TEST_F(WorkspaceOperationTest, RelinkFindsTheRegistrationByIdAfterTheDialogCloses) {
    // While the dialog is open, Notes' last entry goes and Notes, registered before
    // Chrome, is dropped: Chrome moves up a place and must still be the one changed.
    auto newChrome = applicationRecord("Chrome Canary", "com.google.chrome");
    // The answer is what the dialog double gives back, and the hook runs while that dialog is
    // open. An index or reference into the list of applications taken before the dialog would no
    // longer fit once Notes has gone.
    access->answer = std::optional(newChrome);
    access->whileOpen = [&] { ASSERT_TRUE(store->workspaces().removeEntryAndPruneApplications(notesEntry.id, b)); };

    auto relinked = store->applications().relocateApplication(chromeEntry.id);

    ASSERT_TRUE(relinked.hasValue());
    EXPECT_TRUE(*relinked);
    ASSERT_EQ(store->applications().availableApplications().size(), 1u);
    // The registration takes the new name but keeps Chrome's id, not that of the chosen record.
    // The entry and the clone refer to this id, so they follow the change without being edited.
    EXPECT_EQ(store->applications().availableApplications()[0].id, chrome.id);
    EXPECT_EQ(store->applications().availableApplications()[0].name, "Chrome Canary");
    EXPECT_EQ(store->workspaces().workspace(a)->entries[0].title, "Chrome Canary");
    EXPECT_EQ(store->workspaces().workspace(a)->entries[0].symbolName, "globe");
}

TEST_F(WorkspaceOperationTest, RelinkOfAnotherKindOrACancelledDialogChangesNothing) {
    auto bytes = fileBytes(file);
    // The relink has three outcomes without a change. An entry that is not an application gives
    // false before any dialog opens. A cancelled dialog also gives false. A failure reported by
    // the dialog is passed on as an error, which the caller can tell from a cancellation.
    EXPECT_FALSE(*store->applications().relocateApplication(cloneEntry.id));
    EXPECT_EQ(access->opened, 0);
    EXPECT_FALSE(*store->applications().relocateApplication(chromeEntry.id));  // cancelled
    EXPECT_EQ(access->opened, 1);
    access->answer = failure("another application");
    EXPECT_FALSE(store->applications().relocateApplication(chromeEntry.id).hasValue());
    EXPECT_EQ(fileBytes(file), bytes);
}

TEST_F(WorkspaceOperationTest, RevealShowsTheApplicationOrSaysItIsUnavailable) {
    store->applications().revealEntryApplicationInFinder(chromeEntry.id);
    EXPECT_EQ(launch->revealed, std::vector<std::filesystem::path>{"/Applications/com.google.chrome.app"});
    EXPECT_EQ(store->toastMessage(), std::nullopt);

    auto unavailable = shippedLocalization().text("toast.application_unavailable"_key, AppLanguage::english);
    // The clone's entry exists but is no application entry, so there is nothing to show in Finder,
    // and the toast says so.
    store->applications().revealEntryApplicationInFinder(cloneEntry.id);
    EXPECT_EQ(store->toastMessage(), unavailable);
    store->setToast(std::nullopt);
    // From here on the resolver no longer finds Notes. The failed attempt must show the toast and
    // also note the id among the unavailable applications, while the list of revealed paths keeps
    // its one item from the first call.
    resolver->missing.insert(notes.id);
    store->applications().revealEntryApplicationInFinder(notesEntry.id);
    EXPECT_EQ(store->toastMessage(), unavailable);
    EXPECT_TRUE(store->applications().unavailableApplicationIDs().contains(notes.id));
    EXPECT_EQ(launch->revealed.size(), 1u);
}

}  // namespace
}  // namespace velmar::app::testing
