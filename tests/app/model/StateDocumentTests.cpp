/*
 * Checks that application state saved under schemas 1 to 5 loads as the expected current document,
 * that saving gives an exact byte form, and that decoding refuses a document lacking a required
 * member. Small builders make the records, and the expectedFromSchema functions assemble them into
 * the document each fixture file should become. The parameterized test compares those with what
 * JSONWorkspaceRepository loads, saves and loads again. Most later tests leave the disk aside and
 * work on generated or minimal documents. Builders and identifiers are shared, so a change to one
 * can alter several expectations and must still match the fixture files.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/model/PersistedState.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/app/model/StateTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

using testing::fileBytes;
using testing::generatedState;
using testing::stateFixture;
using testing::writeBytes;
using Payload = PersistedWorkspaceEntryPayload;

Uuid id(const char* text) { return *Uuid::parse(text); }

const Uuid notesID = id("1A000000-0000-4000-8000-000000000001");
const Uuid mailID = id("1A000000-0000-4000-8000-000000000002");
const Uuid chatID = id("1A000000-0000-4000-8000-000000000003");
const Uuid workID = id("2B000000-0000-4000-8000-000000000001");

PersistedApplicationRecord notes() {
    return {notesID, "Notes", "com.example.notes", "4.2", ApplicationLocator::launchServices("com.example.notes")};
}
// The bookmark locator sets this record apart from notes() and chat(), so the expected documents
// cover both kinds of locator. Each call builds a new record, which lets
// RepeatedApplicationIdentifiersKeepTheFirst alter its copy freely.
PersistedApplicationRecord mail() {
    return {mailID, "Mail", "com.example.mail", "16.0", ApplicationLocator::securityScopedBookmark(bytesOf("bookmark"))};
}
PersistedApplicationRecord chat() {
    return {chatID, "Chat", "com.example.chat", "2.0.1", ApplicationLocator::launchServices("com.example.chat")};
}

// The text lies outside ASCII, so comparing with schema-5.json byte for byte also settles that a
// save writes it as UTF-8. The negative and fractional numbers must come back exactly, since
// documents are compared for equality.
CloneBadge standardBadge() {
    return {CloneBadgeContent::text("工作"), {0.055, 0.075, 0.13}, {-1.046, -0.54}, {1.0}};
}

// Sets the members that each clone here needs and leaves the others at their defaults. In
// particular sourceApplicationBundleIdentifier stays absent, which the migration tests rely on;
// callers add it where they expect it. The short ID isn't derived from the identifier: some tests
// pass "a" beside a full UUID.
PersistedCloneRecord cloneRecord(const char* identifier, const char* shortID, Uuid source, const char* sourceName,
                                 const char* version, const char* name, CloneInstallationState state, double createdAt) {
    PersistedCloneRecord clone;
    clone.id = id(identifier);
    clone.shortID = shortID;
    clone.bundleIdentifier = std::string("com.ostry.velma.clone.") + shortID;
    clone.sourceApplicationID = source;
    clone.sourceApplicationName = sourceName;
    clone.version = version;
    clone.name = name;
    clone.installationState = state;
    // The fractional times used here, .25, .5 and .75, are exact in binary, so equality after a
    // round trip through text is a fair demand.
    clone.createdAt = Timestamp{createdAt};
    return clone;
}

PersistedWorkspaceEntryRecord docsWebsiteEntry() {
    PersistedWorkspaceEntryRecord website{id("5E000000-0000-4000-8000-000000000002"),
                                          {Payload::Website{"Docs", "https://docs.example.com/start"}}};
    website.websiteIconData = bytesOf("icon");
    website.websiteBrowserBundleIdentifier = "org.example.browser";
    return website;
}

// "Work": Notes with a note, then the Docs website.
PersistedWorkspaceRecord workWorkspace(WorkspaceAccent accent, const char* note) {
    // The order of the entries is part of the expectation. Schema 1 passes indigo and a plain
    // note; schema 5 passes amber and a note with quotes and a line break, which a save has to
    // escape.
    return {workID,
            "Work",
            accent,
            {{id("5E000000-0000-4000-8000-000000000001"), {Payload::Application{notesID}}, note}, docsWebsiteEntry()}};
}

// Schema 1 has no clones, website clones or pending uninstall, so those members keep their
// defaults here.
PersistedStateV5 expectedFromSchema1() {
    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = true;
    state.workspaces = {
        workWorkspace(WorkspaceAccent::indigo, "Morning notes"),
        {id("2B000000-0000-4000-8000-000000000002"),
         "Home",
         WorkspaceAccent::coral,
         {{id("5E000000-0000-4000-8000-000000000003"), {Payload::Application{chatID}}}}}};
    // Mail is expected although no workspace entry refers to it: migration doesn't prune unused
    // applications.
    state.applications = {notes(), mail(), chat()};
    return state;
}

// The three clones cover three outcomes for the source bundle identifier: filled in from Notes,
// kept as the file had it, and left absent because the source isn't registered.
PersistedStateV5 expectedFromSchema2() {
    PersistedStateV5 state;
    state.workspaces = {{workID,
                         "Work",
                         WorkspaceAccent::mint,
                         {{id("5E000000-0000-4000-8000-000000000004"),
                           {Payload::Clone{id("3C000000-0000-4000-8000-000000000001")}}}}}};
    state.applications = {notes(), mail()};
    auto withBadge = cloneRecord("3C000000-0000-4000-8000-000000000001", "3c00000000004000", notesID, "Notes", "4.2",
                                 "Notes · Work", CloneInstallationState::ready, 700000000.25);
    withBadge.sourceApplicationBundleIdentifier = "com.example.notes";  // filled in from the application
    withBadge.badge = standardBadge();
    withBadge.applicationPath = "/Users/ada/Library/Application Support/Velmar/Clones/c3c00000000004000/Clone.app";
    // The clone says 15.9 while the Mail record says 16.0; loading leaves a clone's own version as
    // it was.
    auto custom = cloneRecord("3C000000-0000-4000-8000-000000000002", "3c00000000004001", mailID, "Mail", "15.9",
                              "Mail · Home", CloneInstallationState::updating, 700000100);
    custom.sourceApplicationBundleIdentifier = "com.example.mail.legacy";  // kept although the application differs
    custom.iconMode = CloneIconMode::custom;
    custom.customIconAssetName = "3c000000-0000-4000-8000-000000000002.png";
    custom.pendingEdit = PendingCloneEdit{id("6F000000-0000-4000-8000-000000000001"), "Mail", "Mail · Home",
                                          CloneIconMode::source, CloneIconMode::custom,
                                          ".pending/3c000000-0000-4000-8000-000000000002.png"};
    // The source identifier ends in FF and matches neither application, so there is nothing to
    // fill in from and the member stays absent. The clone itself is kept.
    auto orphan = cloneRecord("3C000000-0000-4000-8000-000000000003", "3c00000000004002",
                              id("1A000000-0000-4000-8000-0000000000FF"), "Gone", "1", "Gone",
                              CloneInstallationState::deleting, 700000200);
    orphan.pendingDeletionMode = protocol::CloneDeletionMode::preserveData;
    state.clones = {withBadge, custom, orphan};
    return state;
}

PersistedStateV5 expectedFromSchema3() {
    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = true;
    PersistedWorkspaceEntryRecord entry{id("5E000000-0000-4000-8000-000000000005"),
                                        {Payload::WebsiteClone{id("4D000000-0000-4000-8000-000000000001")}}};
    entry.websiteIconData = bytesOf("icon");
    state.workspaces = {{workID, "Work", WorkspaceAccent::cyan, {entry}}};
    state.applications = {notes()};
    auto clone = cloneRecord("3C000000-0000-4000-8000-000000000001", "3c00000000004000", notesID, "Notes", "4.2",
                             "Notes", CloneInstallationState::creating, 700000000.25);
    clone.sourceApplicationBundleIdentifier = "com.example.notes";
    state.clones = {clone};
    // The first record has its optional members set, apart from the last one of its icon
    // customization; the second has none of them. Together they show that absent values load as
    // absent.
    state.websiteClones = {
        {id("4D000000-0000-4000-8000-000000000001"), "Docs", "https://docs.example.com", bytesOf("icon"),
         Timestamp{710000000}, WebsiteCloneInstallationState::ready, WebsiteCloneDevicePreset::phoneLarge,
         WebsiteCloneIconCustomization{bytesOf("icon"), CloneIconMode::badge,
                                       CloneBadge{CloneBadgeContent::symbol("star.fill"), {1, 0.8, 0}, {0, 0}, {0.7}},
                                       std::nullopt}},
        {id("4D000000-0000-4000-8000-000000000002"), "Mail", "https://mail.example.com", std::nullopt,
         Timestamp{710000001.5}, WebsiteCloneInstallationState::deleting, std::nullopt, std::nullopt}};
    return state;
}

PersistedStateV5 expectedFromSchema4() {
    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = true;
    state.applications = {chat()};
    // A schema-4 record is not filled in again: its source bundle identifier stays absent.
    auto clone = cloneRecord("3C000000-0000-4000-8000-000000000004", "3c00000000004003", chatID, "Chat", "2.0", "Chat",
                             CloneInstallationState::unavailable, 700000300);
    clone.iconMode = CloneIconMode::source;
    clone.pendingContentUpgrade = PendingCloneContentUpgrade{id("6F000000-0000-4000-8000-000000000002"), "2.0", "2.0.1"};
    clone.pendingRestoration = PendingCloneRestoration{id("6F000000-0000-4000-8000-000000000003")};
    state.clones = {clone};
    state.pendingApplicationUninstall = PendingApplicationUninstall{
        chatID, "com.example.chat", "/Applications/Chat.app", id("6F000000-0000-4000-8000-000000000004"),
        Timestamp{720000000.5}};
    return state;
}

// Serves three tests: the load of schema-5.json, the byte comparison with that same file, and the
// pretty-text comparison. A change here therefore needs the matching change in the fixture, down
// to the byte.
PersistedStateV5 expectedFromSchema5() {
    PersistedStateV5 state;
    state.didCompleteInitialDiscovery = true;
    state.workspaces = {
        workWorkspace(WorkspaceAccent::amber, "Morning \"notes\"\n"),
        {id("2B000000-0000-4000-8000-000000000002"), "Empty", WorkspaceAccent::indigo, {}}};
    state.applications = {notes(), mail()};
    auto clone = cloneRecord("3C000000-0000-4000-8000-000000000001", "3c00000000004000", notesID, "Notes", "4.2",
                             "Notes · Work", CloneInstallationState::ready, 700000000.25);
    clone.sourceApplicationBundleIdentifier = "com.example.notes";
    clone.badge = standardBadge();
    clone.iconMode = CloneIconMode::badge;
    clone.applicationPath = "/Users/ada/Library/Application Support/Velmar/Clones/c3c00000000004000/Clone.app";
    state.clones = {clone};
    state.websiteClones = {{id("4D000000-0000-4000-8000-000000000001"), "Docs", "https://docs.example.com",
                            std::nullopt, Timestamp{710000000.75}, WebsiteCloneInstallationState::ready,
                            WebsiteCloneDevicePreset::adaptive,
                            WebsiteCloneIconCustomization{std::nullopt, CloneIconMode::custom, std::nullopt,
                                                          bytesOf("png")}}};
    state.pendingApplicationUninstall = PendingApplicationUninstall{
        mailID, "com.example.mail", "/Applications/Mail.app", id("6F000000-0000-4000-8000-000000000004"),
        Timestamp{720000000.5}};
    return state;
}

// GoogleTest builds a new fixture object for each parameter, so each schema works in its own
// temporary folder and no run sees another's file.
class StateFixtures : public ::testing::TestWithParam<int> {
protected:
    velmar::testing::TemporaryFolder folder;
};

// Each schema's file, as the application wrote it then, loads as the current document and
// stays as it was on disk until the next save.
TEST_P(StateFixtures, LoadAndMigrateToTheCurrentDocument) {
    const int schema = GetParam();
    // The name keeps v1 for each schema; the version is the schemaVersion member inside the file.
    const auto file = folder.path() / "Velmar/state-v1.json";
    const std::string original = fileBytes(stateFixture("schema-" + std::to_string(schema) + ".json"));
    writeBytes(file, original);
    JSONWorkspaceRepository repository(file);
    auto loaded = repository.load();
    ASSERT_TRUE(loaded) << static_cast<int>(loaded.error().kind);
    // Loading has three outcomes: an error, success without a document, and success with one.
    // Hence the double dereference of loaded below.
    ASSERT_TRUE(loaded->has_value());
    // Schema 3 is compared with expected[2]. The array and the Values list below have to grow
    // together: a parameter of 6 would index past the end.
    const PersistedStateV5 expected[] = {expectedFromSchema1(), expectedFromSchema2(), expectedFromSchema3(),
                                         expectedFromSchema4(), expectedFromSchema5()};
    EXPECT_EQ(**loaded, expected[schema - 1]);
    EXPECT_EQ(fileBytes(file), original);

    // After a save the file is in the current form, whichever schema it began as, and a second
    // load must give the same document.
    ASSERT_TRUE(repository.save(**loaded));
    auto reloaded = repository.load();
    ASSERT_TRUE(reloaded && reloaded->has_value());
    EXPECT_EQ(**reloaded, expected[schema - 1]);
    EXPECT_NE(fileBytes(file).find("\"schemaVersion\" : 5"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Schemas, StateFixtures, ::testing::Values(1, 2, 3, 4, 5));

// The current file's bytes are what a save writes: sorted members, two spaces, " : ",
// escaped slashes, text as UTF-8, no members for absent values.
TEST(StateDocument, CurrentFixtureIsTheSavedByteForm) {
    velmar::testing::TemporaryFolder folder;
    JSONWorkspaceRepository repository(folder.path() / "state-v1.json");
    ASSERT_TRUE(repository.save(expectedFromSchema5()));
    EXPECT_EQ(fileBytes(repository.fileURL()), fileBytes(stateFixture("schema-5.json")));
}

// The saved text is written straight from the records; it must be the canonical writer's
// pretty form of the document's JSON value, whatever members are present.
TEST(StateDocument, SavedTextIsThePrettyFormOfTheJsonValue) {
    // Text written member by member can go wrong where one is left out, at a comma for instance.
    // So this state drops its pending uninstall and has each clone replaced by a minimal one
    // without optional members.
    PersistedStateV5 sparse = generatedState(2, 4, 3);
    sparse.pendingApplicationUninstall.reset();
    for (auto& clone : sparse.clones) clone = cloneRecord("3C000000-0000-4000-8000-000000000001", "a", notesID, "N",
                                                         "1", "A", CloneInstallationState::ready, 1);
    for (const PersistedStateV5& state : {generatedState(3, 8, 12), sparse, expectedFromSchema2(),
                                          expectedFromSchema3(), expectedFromSchema5(), PersistedStateV5{}})
        EXPECT_EQ(state.prettyText().value(), json::writePretty(state.toJson()).value());
    // The byte 0xFF never occurs in UTF-8, so this name can't be written as JSON text. prettyText
    // has to report failure instead of returning a text.
    PersistedStateV5 badText;
    badText.workspaces.push_back({workID, "\xff", WorkspaceAccent::mint, {}});
    EXPECT_FALSE(badText.prettyText());
}

TEST(StateDocument, EncodesAndDecodesToAnEqualDocument) {
    PersistedStateV5 state = generatedState(5, 8, 12);
    EXPECT_EQ(PersistedStateV5::fromJson(json::parse(json::writePretty(state.toJson()).value()).value()), state);
    state.pendingApplicationUninstall.reset();
    EXPECT_FALSE(state.toJson().contains("pendingApplicationUninstall"));
    // A null member reads the same as an absent one, though toJson itself leaves the member out.
    json::Json withNull = state.toJson();
    withNull["pendingApplicationUninstall"] = nullptr;
    EXPECT_EQ(PersistedStateV5::fromJson(withNull), state);
}

TEST(StateDocument, EachSchemaNeedsItsOwnMembers) {
    // Each required member is taken out once and set to null once, on a fresh copy, so a failure
    // points to a single member. For these, null is refused just as absence is, unlike
    // pendingApplicationUninstall, where both are accepted.
    json::Json v5 = generatedState(1, 2, 2).toJson();
    for (const char* member :
         {"schemaVersion", "didCompleteInitialDiscovery", "workspaces", "applications", "clones", "websiteClones"}) {
        json::Json without = v5;
        without.erase(member);
        EXPECT_THROW(PersistedStateV5::fromJson(without), json::FieldError) << member;
        json::Json nulled = v5;
        nulled[member] = nullptr;
        EXPECT_THROW(PersistedStateV5::fromJson(nulled), json::FieldError) << member;
    }
    json::Json wrongType = v5;
    wrongType["clones"] = json::Json::object();
    EXPECT_THROW(PersistedStateV5::fromJson(wrongType), json::FieldError);

    // The same value fails as schema 2, which needs clones, and passes as schema 1, which doesn't.
    // It still carries websiteClones, so the schema 1 reader also has to put up with members it
    // doesn't use.
    json::Json v2 = v5;
    v2.erase("clones");
    EXPECT_THROW(PersistedStateV2::fromJson(v2), json::FieldError);
    EXPECT_NO_THROW(PersistedStateV1::fromJson(v2));
    json::Json v4 = v5;
    v4.erase("pendingApplicationUninstall");
    EXPECT_EQ(PersistedStateV4::fromJson(v4).pendingApplicationUninstall, std::nullopt);
}

TEST(StateMigration, FillsMissingSourceBundleIdentifiersFromRegisteredApplications) {
    PersistedStateV3 old{3, false, {}, {notes(), mail()}, {}, {}};
    // The source is notesID and the source bundle identifier is absent, so migration looks up
    // Notes and copies com.example.notes.
    auto filled = cloneRecord("3C000000-0000-4000-8000-000000000001", "a", notesID, "Notes", "1", "A",
                              CloneInstallationState::ready, 1);
    auto kept = cloneRecord("3C000000-0000-4000-8000-000000000002", "b", mailID, "Mail", "1", "B",
                            CloneInstallationState::ready, 2);
    kept.sourceApplicationBundleIdentifier = "";  // any text counts, also empty
    auto orphan = cloneRecord("3C000000-0000-4000-8000-000000000003", "c", id("1A000000-0000-4000-8000-0000000000FF"),
                              "Gone", "1", "C", CloneInstallationState::ready, 3);
    old.clones = {filled, kept, orphan};
    PersistedStateV4 migrated = old.migratedToV4();
    EXPECT_EQ(migrated.schemaVersion, 4);
    ASSERT_EQ(migrated.clones.size(), 3u);
    EXPECT_EQ(migrated.clones[0].sourceApplicationBundleIdentifier, "com.example.notes");
    EXPECT_EQ(migrated.clones[1].sourceApplicationBundleIdentifier, "");
    EXPECT_EQ(migrated.clones[2].sourceApplicationBundleIdentifier, std::nullopt);
    EXPECT_EQ(migrated.pendingApplicationUninstall, std::nullopt);

    PersistedStateV3 empty{3, true, {}, {}, {}, {}};
    EXPECT_EQ(empty.migratedToV4(), (PersistedStateV4{4, true, {}, {}, {}, {}, std::nullopt}));
}

// An older file whose applications repeat an identifier: the first record decides the
// clones' source bundle identifier, nothing is dropped, nothing fails.
TEST(StateMigration, RepeatedApplicationIdentifiersKeepTheFirst) {
    auto impostor = mail();
    impostor.id = notesID;
    impostor.bundleIdentifier = "com.example.impostor";
    // Listed twice in the old state, so the test also shows that repeated clones aren't merged and
    // that both copies are filled in.
    auto clone = cloneRecord("3C000000-0000-4000-8000-000000000001", "a", notesID, "Notes", "1", "A",
                             CloneInstallationState::ready, 1);
    // The impostor comes last, so that a later record winning would show.
    PersistedStateV2 old{2, true, {}, {notes(), impostor}, {clone, clone}};
    PersistedStateV5 migrated = old.migratedToCurrent();
    ASSERT_EQ(migrated.applications.size(), 2u);
    EXPECT_EQ(migrated.applications[1], impostor);
    ASSERT_EQ(migrated.clones.size(), 2u);
    for (const auto& c : migrated.clones) EXPECT_EQ(c.sourceApplicationBundleIdentifier, "com.example.notes");
}

TEST(StateMigration, KeepsOrderAndDropsNothing) {
    PersistedStateV5 current = generatedState(6, 5, 9);
    // Rebuilds the same content as a schema 4 document. The last migration step changes nothing
    // but the version, so the result has to equal the current state as a whole.
    PersistedStateV4 v4{4,
                        current.didCompleteInitialDiscovery,
                        current.workspaces,
                        current.applications,
                        current.clones,
                        current.websiteClones,
                        current.pendingApplicationUninstall};
    EXPECT_EQ(v4.migratedToCurrent(), current);
    // Schema 3 has no pending uninstall to carry over, so the lists are compared one by one
    // instead of the whole document.
    PersistedStateV3 v3{3, true, current.workspaces, current.applications, current.clones, current.websiteClones};
    PersistedStateV5 fromV3 = v3.migratedToCurrent();
    EXPECT_EQ(fromV3.workspaces, current.workspaces);
    EXPECT_EQ(fromV3.clones, current.clones);  // every record already has its bundle identifier
    EXPECT_EQ(fromV3.websiteClones, current.websiteClones);
    PersistedStateV1 v1{1, false, current.workspaces, current.applications};
    PersistedStateV5 fromV1 = v1.migratedToCurrent();
    EXPECT_EQ(fromV1.schemaVersion, 5);
    EXPECT_EQ(fromV1.applications, current.applications);
    EXPECT_TRUE(fromV1.clones.empty() && fromV1.websiteClones.empty());
    EXPECT_FALSE(fromV1.pendingApplicationUninstall);
}

}  // namespace
}  // namespace velmar::app
