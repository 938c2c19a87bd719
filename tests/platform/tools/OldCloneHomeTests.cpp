// A clone made before its program saw the user's real home kept an old home ("UserData/Home")
// where what it saved at the top stayed. What of it goes back to the user before the clone is
// deleted: everything but the program's own names as spelled and the names a save, a backup or
// a lock makes of one. A name that merely begins with an own one, or differs from one in case,
// is the user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/tools/clonesession/CloneOwnName.h"
#include "platform/tools/clonesession/OldCloneHome.h"
#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;

enum class EndsIn { clonesStore, usersHome };

struct OldHomeEntryCase {
    const char* test;
    const char* name;
    EndsIn where;
};

const std::vector<std::string> ownNames{".vimrc", ".vim", ".viminfo"};

class OldHomeEntryTest : public ::testing::TestWithParam<OldHomeEntryCase> {};

TEST_P(OldHomeEntryTest, GoesWhereItsNameSays) {
    const auto& entry = GetParam();
    EXPECT_EQ(tools::isCloneOwnName(entry.name, ownNames), entry.where == EndsIn::clonesStore);

    TemporaryFolder folder;
    const auto store = folder.path() / "UserData/Home", home = folder.path() / "home";
    fsys::create_directories(home);
    writeTextFile(store / entry.name, "saved in the clone\n");
    // A link makes it an old home.
    fsys::create_symlink(home / "notes.txt", store / "notes.txt");
    const auto record = folder.path() / "UserData" / tools::returnedRecordName;
    ASSERT_TRUE(tools::returnOldCloneHome(store, home, ownNames, "Vim 2", record));

    const bool returned = entry.where == EndsIn::usersHome;
    EXPECT_EQ(fsys::exists(home / entry.name), returned);
    EXPECT_EQ(fsys::exists(store / entry.name), !returned);
    EXPECT_TRUE(tools::userEntriesLeftInOldHome(store, ownNames).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, OldHomeEntryTest,
    ::testing::Values(
        // The program's own, as spelled.
        OldHomeEntryCase{"OwnFile", ".vimrc", EndsIn::clonesStore},
        OldHomeEntryCase{"OwnFolder", ".vim", EndsIn::clonesStore},
        // What a save, a backup or a lock makes of an own name.
        OldHomeEntryCase{"Backup", ".vimrc~", EndsIn::clonesStore},
        OldHomeEntryCase{"NumberedBackup", ".vimrc.~2~", EndsIn::clonesStore},
        OldHomeEntryCase{"SavesTemporaryFile", ".viminfo.tmp", EndsIn::clonesStore},
        OldHomeEntryCase{"ViminfosNextTemporaryFile", ".viminfz.tmp", EndsIn::clonesStore},
        OldHomeEntryCase{"Swap", ".vimrc.swp", EndsIn::clonesStore},
        OldHomeEntryCase{"SecondSwap", ".vimrc.swo", EndsIn::clonesStore},
        OldHomeEntryCase{"Lock", ".vimrc.lock", EndsIn::clonesStore},
        OldHomeEntryCase{"EmacsLock", ".#.vimrc", EndsIn::clonesStore},
        OldHomeEntryCase{"EmacsAutoSave", "#.vimrc#", EndsIn::clonesStore},
        OldHomeEntryCase{"MkstempFile", ".vimrc.q7GzR2", EndsIn::clonesStore},
        // Names that merely begin with an own one are the user's.
        OldHomeEntryCase{"LocalSettings", ".vimrc.local", EndsIn::usersHome},
        OldHomeEntryCase{"DropInFolder", ".vimrc.d", EndsIn::usersHome},
        OldHomeEntryCase{"OldCopy", ".vim.old", EndsIn::usersHome},
        OldHomeEntryCase{"LongerName", ".vimrcs", EndsIn::usersHome},
        // Six letters or digits that read as a word or a number are no mkstemp name.
        OldHomeEntryCase{"WordOfSix", ".vimrc.backup", EndsIn::usersHome},
        OldHomeEntryCase{"CapitalisedWordOfSix", ".vimrc.Backup", EndsIn::usersHome},
        OldHomeEntryCase{"NumberOfSix", ".vimrc.201905", EndsIn::usersHome},
        // So are names in another case.
        OldHomeEntryCase{"OtherCase", ".VIM", EndsIn::usersHome},
        OldHomeEntryCase{"OtherCaseBackup", ".VIMRC~", EndsIn::usersHome},
        OldHomeEntryCase{"UsersDocument", "notes (draft).txt", EndsIn::usersHome}),
    [](const auto& info) { return std::string(info.param.test); });

// Through the step the daemon runs before it deletes such a clone (`open --before-deletion`, as
// the user), with the names the clone's program gives: the user's ".vimrc.local", and a folder
// named after the program in another case, go back to the home; the clone's own ".vimrc", its
// backup and the folder of the program's name as spelled stay and go with the clone.
TEST(OldHomeBeforeDeletionTest, KeepsOnlyTheProgramsOwnNames) {
    auto user = testUser();
    ASSERT_TRUE(user) << missingTestUser;
    TemporaryRoot root;
    DesktopSession session(root.path(), *user);
    const auto program = root.path() / "fixtures/velmar-vim-fixture";
    writeTextFile(program, "#!/bin/sh\n# Reads $HOME/.vimrc.\nexec sleep 300\n", 0755);
    ::chmod(program.parent_path().c_str(), 0755);
    const auto clone =
        makeClone(session, "00AA11BB22CC33DD", "Exec=" + program.string() + "\n", fixtureBundleInfo({program}));
    const auto home = session.home();
    const auto old = clone.home();
    writeTextFile(old / ".vimrc", "the clone's settings\n");
    writeTextFile(old / ".vimrc~", "the clone's backup\n");
    writeTextFile(old / ".vimrc.local", "the user's local settings, saved in the clone\n");
    writeTextFile(old / ".Velmar-Vim-Fixture/notes", "the user's, in another case\n");
    writeTextFile(old / ".velmar-vim-fixture/settings", "the clone's, named after its program\n");
    fsys::create_symlink(home / "Documents", old / "Documents");
    chownTree(clone.userData, user->uid, user->gid);

    const auto done = session.run({(buildToolsFolder() / "open").string(), "--before-deletion", clone.bundle.string(), "Vim 2"},
                                  session.environment());
    EXPECT_EQ(done.status, 0) << done.standardOutput << done.standardError;
    EXPECT_EQ(readTextFile(home / ".vimrc.local"), "the user's local settings, saved in the clone\n");
    EXPECT_EQ(readTextFile(home / ".Velmar-Vim-Fixture/notes"), "the user's, in another case\n");
    EXPECT_EQ(readTextFile(old / ".velmar-vim-fixture/settings"), "the clone's, named after its program\n");
    EXPECT_FALSE(fsys::exists(home / ".vimrc"));
    EXPECT_FALSE(fsys::exists(home / ".vimrc~"));
    EXPECT_EQ(readTextFile(old / ".vimrc"), "the clone's settings\n");
    EXPECT_TRUE(fsys::exists(old / ".vimrc~"));
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(old / "Documents")));

    // The deletion that follows leaves the user's file where it went.
    fsys::remove_all(clone.bundle.parent_path());
    EXPECT_EQ(readTextFile(home / ".vimrc.local"), "the user's local settings, saved in the clone\n");
}

}  // namespace
}  // namespace velmar::testing
