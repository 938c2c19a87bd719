/*
 * Runs JSONWorkspaceRepository against real files in a temporary folder and judges it by its
 * results, the exact bytes left on disk and the names left in the folder. Loading has three
 * outcomes here: a state, success with no state when there is no file, or an error that leaves the
 * file alone. Saving either replaces the whole document or leaves the previous one. A repository
 * also remembers a load that found the file unreadable and then refuses to save until a later load
 * or a quarantine lifts that, so the order of calls on one object matters. Failed writes and the
 * clock are injected through the constructor.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "app/model/JSONWorkspaceRepository.h"
#include "tests/app/model/StateTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

using testing::FailingFileWriting;
using testing::fileBytes;
using testing::folderNames;
using testing::generatedState;
using testing::stateFixture;
using testing::writeBytes;
using Kind = WorkspaceRepositoryError::Kind;

// The fixture creates only the outer temporary folder. Tests that expect no side effect rely on
// "Application Support" being absent at the start.
class StateFile : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return temporary.path() / "Application Support/Velmar"; }
    std::filesystem::path file() const { return folder() / "state-v1.json"; }
    // Each call builds a new object that shares only the path with earlier ones, so a refusal to
    // save that one repository remembers does not carry over to the next.
    JSONWorkspaceRepository repository(std::int64_t limit = JSONWorkspaceRepository::defaultMaximumStateByteCount) const {
        return JSONWorkspaceRepository(file(), limit);
    }
    // A previous state on disk, as the last successful save left it.
    std::string savePrevious() {
        // Saved under the default limit by a repository of its own, so the object under test
        // starts without having loaded or saved anything.
        auto previous = repository();
        EXPECT_TRUE(previous.save(generatedState(3, 4, 5)));
        return fileBytes(file());
    }
    // An unexpected success is recorded as a failure and gives a default error, because calling
    // error() on a result that holds a value would not be valid.
    static WorkspaceRepositoryError loadError(JSONWorkspaceRepository& repository) {
        auto loaded = repository.load();
        EXPECT_FALSE(loaded);
        return loaded ? WorkspaceRepositoryError{} : loaded.error();
    }

    velmar::testing::TemporaryFolder temporary;
};

TEST_F(StateFile, NoFileIsTheFirstRunAndCreatesNothing) {
    auto state = repository();
    auto loaded = state.load();
    ASSERT_TRUE(loaded);
    // Success with an empty optional is what tells a first run from a failed load; quarantine
    // answers the same way when there is nothing to move.
    EXPECT_FALSE(loaded->has_value());
    auto aside = state.quarantineCorruptFile();
    ASSERT_TRUE(aside);
    EXPECT_FALSE(aside->has_value());
    // Checks the outermost folder that a save would have to create, so a half-made path would show
    // as well.
    EXPECT_FALSE(std::filesystem::exists(temporary.path() / "Application Support"));
}

TEST_F(StateFile, DefaultLocationIsInTheUsersApplicationSupportFolder) {
    auto location = JSONWorkspaceRepository::defaultFileURL().string();
    EXPECT_TRUE(location.ends_with("/Library/Application Support/Velmar/state-v1.json")) << location;
    // 67'108'864 is 64 * 1024 * 1024 bytes.
    EXPECT_EQ(repository().maximumStateByteCount(), 67'108'864);
}

struct RefusedContent {
    const char* name;
    std::string content;
    WorkspaceRepositoryError error;
};

// The content is written directly, not through save, because save could not produce these
// documents.
class RefusedStateFile : public StateFile, public ::testing::WithParamInterface<RefusedContent> {};

// The file stays as it was, whatever the reason.
TEST_P(RefusedStateFile, GivesItsErrorAndChangesNothing) {
    writeBytes(file(), GetParam().content);
    auto state = repository();
    EXPECT_EQ(loadError(state), GetParam().error);
    EXPECT_EQ(fileBytes(file()), GetParam().content);
    EXPECT_EQ(folderNames(folder()), std::vector<std::string>{"state-v1.json"});
}

// The version is judged before the rest of the document: "workspaces":7 and "clones":"later" have
// the wrong shape, yet those rows must report schemas -1 and 6, not corrupt data. A version that
// is missing, null or a text counts as corrupt, since there is no number to report.
// CurrentWithoutClones passes the version check and fails on the absent "clones" member. The byte
// 0xff never occurs in valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Contents, RefusedStateFile,
    ::testing::Values(
        RefusedContent{"NotJson", "schemaVersion: 5", WorkspaceRepositoryError::corruptData()},
        RefusedContent{"Empty", "", WorkspaceRepositoryError::corruptData()},
        RefusedContent{"Array", "[5]", WorkspaceRepositoryError::corruptData()},
        RefusedContent{"NoSchemaVersion", R"({"workspaces":[]})", WorkspaceRepositoryError::corruptData()},
        RefusedContent{"SchemaVersionText", R"({"schemaVersion":"5"})", WorkspaceRepositoryError::corruptData()},
        RefusedContent{"SchemaVersionNull", R"({"schemaVersion":null})", WorkspaceRepositoryError::corruptData()},
        RefusedContent{"SchemaZero", R"({"schemaVersion":0})", WorkspaceRepositoryError::unsupportedSchema(0)},
        RefusedContent{"SchemaNegative", R"({"schemaVersion":-1,"workspaces":7})",
                       WorkspaceRepositoryError::unsupportedSchema(-1)},
        RefusedContent{"SchemaBeyondCurrent", R"({"schemaVersion":6,"clones":"later"})",
                       WorkspaceRepositoryError::unsupportedSchema(6)},
        RefusedContent{"CurrentWithoutClones",
                       R"({"schemaVersion":5,"didCompleteInitialDiscovery":true,"workspaces":[],"applications":[],)"
                       R"("websiteClones":[]})",
                       WorkspaceRepositoryError::corruptData()},
        RefusedContent{"InvalidUtf8", "{\"schemaVersion\":1,\"x\":\"\xff\"}", WorkspaceRepositoryError::corruptData()}),
    [](const auto& info) { return info.param.name; });

TEST_F(StateFile, UnsupportedSchemaCarriesItsVersion) {
    // Equality covers the version as well as the kind; without that the schema rows above would
    // pass with a wrong number.
    EXPECT_EQ(WorkspaceRepositoryError::unsupportedSchema(6), WorkspaceRepositoryError::unsupportedSchema(6));
    EXPECT_NE(WorkspaceRepositoryError::unsupportedSchema(6), WorkspaceRepositoryError::unsupportedSchema(7));
    EXPECT_NE(WorkspaceRepositoryError::corruptData(), WorkspaceRepositoryError::stateTooLarge());
}

// A file of exactly the limit is read; one byte more is refused before any of it is read.
TEST_F(StateFile, SizeLimitOfTheFile) {
    const std::string current = fileBytes(stateFixture("schema-5.json"));
    // Trailing spaces are valid JSON whitespace, so the padding changes the size by 100 bytes and
    // leaves the decoded state alone.
    const std::string padded = current + std::string(100, ' ');
    writeBytes(file(), padded);
    auto atLimit = repository(static_cast<std::int64_t>(padded.size()));
    auto loaded = atLimit.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    // The same file against a limit one byte smaller: only the size comparison can make this load
    // fail.
    auto belowLimit = repository(static_cast<std::int64_t>(padded.size()) - 1);
    EXPECT_EQ(loadError(belowLimit), WorkspaceRepositoryError::stateTooLarge());

    // The real limit, with a sparse file one byte over it: refused by its size alone.
    ASSERT_EQ(::truncate(file().c_str(), 67'108'865), 0);
    // truncate has extended the file to 67'108'864 + 1 bytes, and the added part reads as zeros.
    auto state = repository();
    EXPECT_EQ(loadError(state), WorkspaceRepositoryError::stateTooLarge());
    EXPECT_EQ(std::filesystem::file_size(file()), 67'108'865u);
    // Compares only the original start of the file, which shows that the refused load left it
    // alone without reading the full 64 MiB.
    std::ifstream in(file(), std::ios::binary);
    std::string head(padded.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, padded);
}

TEST_F(StateFile, SavingAnOlderSchemaIsRefusedBeforeAnythingIsCreated) {
    auto state = repository();
    PersistedStateV5 old = generatedState(1, 1, 1);
    // Loading accepts older schemas, but a state handed to save must already carry the current
    // version, 5.
    old.schemaVersion = 4;
    auto saved = state.save(old);
    ASSERT_FALSE(saved);
    // The error of save is a variant of WorkspaceRepositoryError and Error. std::get throws on the
    // other alternative, so the wrong category fails the test too.
    EXPECT_EQ(std::get<WorkspaceRepositoryError>(saved.error()), WorkspaceRepositoryError::unsupportedSchema(4));
    EXPECT_FALSE(std::filesystem::exists(temporary.path() / "Application Support"));
}

TEST_F(StateFile, SaveCreatesTheFolderAndReplacesTheWholeFile) {
    auto state = repository();
    // The larger document goes first: if the second save wrote over it without cutting the file,
    // the old tail would remain and the load would fail.
    ASSERT_TRUE(state.save(generatedState(30, 10, 40)));
    ASSERT_TRUE(state.save(generatedState(1, 1, 1, 7)));
    auto loaded = state.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(**loaded, generatedState(1, 1, 1, 7));
    EXPECT_EQ(folderNames(folder()), std::vector<std::string>{"state-v1.json"});
}

TEST_F(StateFile, AnOversizedDocumentLeavesThePreviousFile) {
    const std::string previous = savePrevious();
    // Ten bytes above the previous size lets the old document fit while the much larger new one
    // does not. The limit thus holds for what is written as well as for what is read.
    auto state = repository(static_cast<std::int64_t>(previous.size()) + 10);
    auto saved = state.save(generatedState(30, 10, 40));
    ASSERT_FALSE(saved);
    EXPECT_EQ(std::get<WorkspaceRepositoryError>(saved.error()), WorkspaceRepositoryError::stateTooLarge());
    EXPECT_EQ(fileBytes(file()), previous);
}

TEST_F(StateFile, AnOlderSchemaStaysOnDiskUntilTheNextSave) {
    writeBytes(file(), fileBytes(stateFixture("schema-3.json")));
    auto state = repository();
    auto loaded = state.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    // Bringing schema 3 up to date happens in memory only; loading alone must not rewrite the
    // file.
    EXPECT_EQ(fileBytes(file()), fileBytes(stateFixture("schema-3.json")));
    ASSERT_TRUE(state.save(**loaded));
    // The space before the colon belongs to the pretty form that save writes, so this search
    // depends on that layout.
    EXPECT_NE(fileBytes(file()).find("\"schemaVersion\" : 5,"), std::string::npos);
}

TEST_F(StateFile, UnknownMembersAreDroppedByTheNextSave) {
    json::Json document = generatedState(1, 1, 1).toJson();
    // The loader must tolerate a member it does not know; the state has no place for it, so it
    // cannot come back in the saved text.
    document["futureSetting"] = {{"a", 1}};
    writeBytes(file(), json::writeCompact(document).value());
    auto state = repository();
    auto loaded = state.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    ASSERT_TRUE(state.save(**loaded));
    EXPECT_EQ(fileBytes(file()).find("futureSetting"), std::string::npos);
}

// arrange receives the document's size so that a row can stop the writing at a point relative to
// its end.
struct WriterFailure {
    const char* name;
    std::function<void(FailingFileWriting&, std::size_t documentSize)> arrange;
};

class FailingStateWriter : public StateFile, public ::testing::WithParamInterface<WriterFailure> {};

// Whatever step of the replacement fails, the previous file is byte for byte what it was
// and no temporary file is left beside it.
TEST_P(FailingStateWriter, LeavesThePreviousFileByteIdentical) {
    const std::string previous = savePrevious();
    const PersistedStateV5 next = generatedState(20, 10, 30, 1);
    // The size must be that of the text save writes, in the same pretty form; otherwise "half" and
    // "all but the last byte" would stop somewhere else.
    const std::size_t size = json::writePretty(next.toJson())->size();
    auto writing = std::make_shared<FailingFileWriting>();
    GetParam().arrange(*writing, size);
    JSONWorkspaceRepository state(file(), JSONWorkspaceRepository::defaultMaximumStateByteCount, writing);
    auto saved = state.save(next);
    ASSERT_FALSE(saved);
    // A failed step of the writing comes back as the Error alternative, while refusals by the
    // repository's own rules are WorkspaceRepositoryError.
    EXPECT_TRUE(std::holds_alternative<Error>(saved.error()));
    EXPECT_EQ(fileBytes(file()), previous);
    EXPECT_EQ(folderNames(folder()), std::vector<std::string>{"state-v1.json"});
}

// The budgets stop the writing before the first byte, after one, midway and one byte short of the
// end. A document of 1001 bytes would stop after 500 in "Half" and after 1000 in
// "AllButTheLastByte". The last two rows fail the flush and the rename instead, where a complete
// temporary file may already exist and has to be removed.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStateWriter,
    ::testing::Values(WriterFailure{"NoByte", [](auto& w, std::size_t) { w.byteBudget = 0; }},
                      WriterFailure{"OneByte", [](auto& w, std::size_t) { w.byteBudget = 1; }},
                      WriterFailure{"Half", [](auto& w, std::size_t size) { w.byteBudget = size / 2; }},
                      WriterFailure{"AllButTheLastByte", [](auto& w, std::size_t size) { w.byteBudget = size - 1; }},
                      WriterFailure{"Flush", [](auto& w, std::size_t) { w.failFlush = true; }},
                      WriterFailure{"Rename", [](auto& w, std::size_t) { w.failRename = true; }}),
    [](const auto& info) { return info.param.name; });

TEST_F(StateFile, QuarantineMovesTheFileAsideWithTruncatedSeconds) {
    writeBytes(file(), "damaged");
    // The fixed clock gives both quarantines the same second. Its .9 tells truncation from
    // rounding, which would name the file 1700000001.
    JSONWorkspaceRepository state(file(), JSONWorkspaceRepository::defaultMaximumStateByteCount,
                                  std::make_shared<SystemFileWriting>(),
                                  [] { return Timestamp::fromUnixSeconds(1'700'000'000.9); });
    EXPECT_EQ(loadError(state), WorkspaceRepositoryError::corruptData());
    auto aside = state.quarantineCorruptFile();
    ASSERT_TRUE(aside && aside->has_value());
    EXPECT_EQ(**aside, folder() / "state-v1.corrupt-1700000000.json");
    EXPECT_EQ(fileBytes(**aside), "damaged");
    // With the file moved away the place is empty, so the load reports a first run again.
    auto loaded = state.load();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());

    // Again within the same second: the first one set aside is never replaced.
    writeBytes(file(), "damaged again");
    auto again = state.quarantineCorruptFile();
    ASSERT_FALSE(again);
    // A plain POSIX rename would silently replace the target. EEXIST shows that the move takes a
    // free name only, and both files keep their content.
    EXPECT_EQ(again.error().systemCode, EEXIST);
    EXPECT_EQ(fileBytes(file()), "damaged again");
    EXPECT_EQ(fileBytes(**aside), "damaged");
}

// A file that is there but cannot be read is never replaced by a save: the store would hold
// an empty state and write it over the user's workspaces.
TEST_F(StateFile, AFolderInPlaceOfTheFileIsUnreadableAndBlocksSaving) {
    // A directory at the file's path exists but cannot be read as a file, which must not be
    // mistaken for a first run.
    std::filesystem::create_directories(file());
    auto state = repository();
    EXPECT_EQ(loadError(state).kind, Kind::unreadable);
    auto saved = state.save(PersistedStateV5{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(std::get<WorkspaceRepositoryError>(saved.error()).kind, Kind::unreadable);
    // The path is now free, so the next refusal comes from what this repository remembers, not
    // from the disk.
    std::filesystem::remove(file());
    // Still refused: only a load that reads the place again lifts it.
    EXPECT_FALSE(state.save(PersistedStateV5{}));
    // Finding no file is a successful load, and that is enough to allow saving again.
    auto loaded = state.load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(state.save(PersistedStateV5{}));
}

// Exit statuses of the unprivileged run below: 0, or the number of the step that failed.
int unreadableFileScenario(const std::filesystem::path& file, const std::string& previous) {
    // Reports by return value instead of test assertions because it may run under another account,
    // from which only the status comes back. Each step builds on the one before, so it stops at
    // the first failure.
    JSONWorkspaceRepository state(file);
    if (::chmod(file.c_str(), 0) != 0) return 1;
    auto loaded = state.load();
    if (loaded || loaded.error().kind != Kind::unreadable || loaded.error().systemCode != EACCES) return 2;
    auto saved = state.save(PersistedStateV5{});
    if (saved || std::get<WorkspaceRepositoryError>(saved.error()).kind != Kind::unreadable) return 3;
    // A fresh repository that never loaded refuses as well.
    JSONWorkspaceRepository fresh(file);
    // There is no remembered load here: save itself has to notice that the existing file is
    // unreadable.
    if (fresh.save(PersistedStateV5{})) return 4;
    // Readable again: saving waits for the load that takes the file in.
    if (::chmod(file.c_str(), 0600) != 0) return 5;
    // File access alone does not lift the refusal, since this object still has not seen the
    // content it would replace.
    if (state.save(PersistedStateV5{})) return 6;
    auto reloaded = state.load();
    if (!reloaded || !reloaded->has_value()) return 7;
    // Comparing is possible only now that the mode is 0600; it shows that the refused saves
    // changed nothing.
    if (fileBytes(file) != previous) return 8;
    if (!state.save(**reloaded)) return 9;
    // Set aside while unreadable: saving starts afresh.
    if (::chmod(file.c_str(), 0) != 0 || state.load()) return 10;
    // Moving a file needs write access to its folder, not read access to the file, so quarantine
    // works at mode 0.
    auto aside = state.quarantineCorruptFile();
    if (!aside || !aside->has_value()) return 11;
    // No load comes in between: a successful quarantine lifts the refusal by itself.
    if (!state.save(PersistedStateV5{})) return 12;
    return 0;
}

TEST_F(StateFile, AFileWithoutReadAccessIsNeverOverwritten) {
    const std::string previous = savePrevious();
    if (::geteuid() != 0) {
        EXPECT_EQ(unreadableFileScenario(file(), previous), 0);
        return;
    }
    // Root reads everything: the scenario runs as the test account.
    auto user = velmar::testing::testUser();
    if (!user) GTEST_SKIP() << "needs the account " << velmar::testing::testUserName;
    // The account must own the file, because only the owner or root may change its mode, and it
    // needs write access to the folder for saving and moving.
    velmar::testing::chownTree(temporary.path(), user->uid, user->gid);
    const auto path = file();
    EXPECT_EQ(velmar::testing::runAsUser(*user, [&] { return unreadableFileScenario(path, previous); }), 0);
}

}  // namespace
}  // namespace velmar::app
