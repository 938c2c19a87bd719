// A clone's program sees the user's real home at its real path: every file and folder there is
// the user's own, so saves, renames, moves, deletions, the trash and new files behave exactly as
// outside a clone. Only what the program keeps in the home itself is the clone's: its programs
// are pointed at the clone's store for those names, whatever the user's entry is (a dotfile
// manager's link, a file the user renames or replaces meanwhile), and nothing is made for them
// in the user's home. Each case starts a real clone as the daemon does and runs its commands
// inside its session, as the user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "tests/platform/tools/CloneRealHomeFixture.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

// What the user's home holds once a case ran in the clone.
struct RealHomeCase {
    const char* name;
    std::function<void(CloneRealHome&)> before;
    const char* script;
    std::function<void(const fsys::path& home)> check;
};

class EveryChangeIsTheUsers : public CloneRealHome, public ::testing::WithParamInterface<RealHomeCase> {};

TEST_P(EveryChangeIsTheUsers, AsOutsideAClone) {
    if (GetParam().before) GetParam().before(*this);
    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto ran = inClone(running, GetParam().script);
    EXPECT_EQ(ran.status, 0) << ran.standardError << ran.standardOutput;
    GetParam().check(home);
    end(running);
    GetParam().check(home);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EveryChangeIsTheUsers,
    ::testing::Values(
        RealHomeCase{"AnAtomicSaveAtTheTop", [](auto& test) { test.userFile("x.txt", "old\n"); },
                     "printf 'new\\n' > ~/.x.txt.new && mv ~/.x.txt.new ~/x.txt",
                     [](const fsys::path& home) {
                         EXPECT_FALSE(fsys::is_symlink(home / "x.txt"));
                         EXPECT_EQ(contentsOf(home / "x.txt"), "new\n");
                     }},
        RealHomeCase{"AnAtomicSaveInDocuments", [](auto& test) { test.userFile("Documents/y.txt", "old\n"); },
                     "printf 'new\\n' > ~/Documents/.y.txt.new && mv ~/Documents/.y.txt.new ~/Documents/y.txt",
                     [](const fsys::path& home) { EXPECT_EQ(contentsOf(home / "Documents/y.txt"), "new\n"); }},
        RealHomeCase{"AnInPlaceEditOfTheShellsSettings", [](auto& test) { test.userFile(".bashrc", "old\n"); },
                     "sed -i s/old/new/ ~/.bashrc",
                     [](const fsys::path& home) { EXPECT_EQ(contentsOf(home / ".bashrc"), "new\n"); }},
        RealHomeCase{"AMoveIntoDocuments", [](auto& test) { test.userFile("move-me.txt", "mine\n"); },
                     "mv ~/move-me.txt ~/Documents/",
                     [](const fsys::path& home) {
                         EXPECT_FALSE(fsys::exists(fsys::symlink_status(home / "move-me.txt")));
                         EXPECT_FALSE(fsys::is_symlink(home / "Documents/move-me.txt"));
                         EXPECT_EQ(contentsOf(home / "Documents/move-me.txt"), "mine\n");
                     }},
        RealHomeCase{"ARemoval", [](auto& test) { test.userFile("remove-me.txt", "x\n"); }, "rm ~/remove-me.txt",
                     [](const fsys::path& home) { EXPECT_FALSE(fsys::exists(fsys::symlink_status(home / "remove-me.txt"))); }},
        RealHomeCase{"TrashingWithoutATrashYet", [](auto& test) { test.userFile("Documents/trash-me.txt", "x\n"); },
                     "gio trash ~/Documents/trash-me.txt",
                     [](const fsys::path& home) {
                         EXPECT_FALSE(fsys::exists(home / "Documents/trash-me.txt"));
                         EXPECT_EQ(contentsOf(home / ".local/share/Trash/files/trash-me.txt"), "x\n");
                         EXPECT_TRUE(fsys::exists(home / ".local/share/Trash/info/trash-me.txt.trashinfo"));
                     }},
        RealHomeCase{"TrashingIntoTheUsersTrash",
                     [](auto& test) {
                         test.userFile("trash-me.txt", "x\n");
                         test.userFile(".local/share/Trash/files/earlier.txt", "earlier\n");
                     },
                     "gio trash ~/trash-me.txt",
                     [](const fsys::path& home) {
                         EXPECT_EQ(contentsOf(home / ".local/share/Trash/files/trash-me.txt"), "x\n");
                         EXPECT_EQ(contentsOf(home / ".local/share/Trash/files/earlier.txt"), "earlier\n");
                     }},
        RealHomeCase{"ANewFileOfTheClonesIsTheUsersAtOnce", nullptr, "echo made > ~/made-in-clone.txt",
                     [](const fsys::path& home) { EXPECT_EQ(contentsOf(home / "made-in-clone.txt"), "made\n"); }},
        RealHomeCase{"TheOwnFolderIsTheClonesWhereTheUserHasOne",
                     [](auto& test) { test.userFile(".velmar-home-fixture/settings", "the user's\n"); },
                     "test \"$(cat ~/.velmar-home-fixture/settings 2>/dev/null)\" = '' && mkdir -p ~/.velmar-home-fixture && "
                     "echo clone > ~/.velmar-home-fixture/settings",
                     [](const fsys::path& home) {
                         EXPECT_EQ(contentsOf(home / ".velmar-home-fixture/settings"), "the user's\n");
                     }},
        RealHomeCase{"TheOwnFileIsTheClonesWhereTheUserHasOne",
                     [](auto& test) { test.userFile(".velmar-home-fixturerc", "the user's\n"); },
                     "test ! -e ~/.velmar-home-fixturerc && echo clone > ~/.velmar-home-fixturerc",
                     [](const fsys::path& home) { EXPECT_EQ(contentsOf(home / ".velmar-home-fixturerc"), "the user's\n"); }},
        RealHomeCase{"TheOwnFileSavedByRenameIsTheClones",
                     [](auto& test) { test.userFile(".velmar-home-fixturerc", "the user's\n"); },
                     "printf 'clone\\n' > ~/.velmar-home-fixturerc.tmp && mv ~/.velmar-home-fixturerc.tmp ~/.velmar-home-fixturerc && "
                     "test \"$(cat ~/.velmar-home-fixturerc)\" = clone",
                     [](const fsys::path& home) {
                         EXPECT_EQ(contentsOf(home / ".velmar-home-fixturerc"), "the user's\n");
                         EXPECT_FALSE(fsys::exists(home / ".velmar-home-fixturerc.tmp"));
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneRealHome, TheHomeAndWorkingFolderAreTheUsersAndTheUsersFilesAreSeenAtOnce) {
    const pid_t running = start();
    ASSERT_GT(running, 0);
    EXPECT_EQ(variableIn(environmentOf(running), "HOME"), home.string());
    EXPECT_EQ(fsys::read_symlink("/proc/" + std::to_string(running) + "/cwd"), home);
    userFile("made-by-user.txt", "while it runs\n");
    auto read = inClone(running, "cat ~/made-by-user.txt; pwd");
    EXPECT_EQ(read.standardOutput, "while it runs\n" + home.string() + "\n") << read.standardError;
    end(running);
}

// Where neither has it yet, the folder named after the program is the clone's from its first
// run: nothing shows in the user's home, while it runs nor after.
TEST_F(CloneRealHome, TheOwnFolderTheUserLacksIsTheClonesAndLeavesNothingBehind) {
    const auto before = homeBefore();
    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto wrote = inClone(running, "mkdir ~/.velmar-home-fixture && echo clone > ~/.velmar-home-fixture/settings");
    EXPECT_EQ(wrote.status, 0) << wrote.standardError;
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(home / ".velmar-home-fixture")));
    end(running);
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixture/settings"), "clone\n");
    expectTheHomeAsItWas(before);

    // Started again, it has what it made.
    const pid_t again = start();
    ASSERT_GT(again, 0);
    EXPECT_EQ(inClone(again, "cat ~/.velmar-home-fixture/settings").standardOutput, "clone\n");
    end(again);
    expectTheHomeAsItWas(before);
}

// A file the program saves as programs do (a new file renamed over the old one) is the clone's,
// and there at its next start; the user's own stays as it was.
TEST_F(CloneRealHome, AnOwnFileSavedByRenameIsThereAtTheNextStart) {
    userFile(".velmar-home-fixturerc", "the user's\n");
    const auto before = homeBefore();
    const std::string save = "printf \"$(cat ~/.velmar-home-fixturerc 2>/dev/null)+\" > ~/.velmar-home-fixturerc.tmp && "
                             "mv ~/.velmar-home-fixturerc.tmp ~/.velmar-home-fixturerc && cat ~/.velmar-home-fixturerc";
    for (const char* expected : {"+", "++"}) {
        const pid_t running = start();
        ASSERT_GT(running, 0);
        auto saved = inClone(running, save);
        EXPECT_EQ(saved.standardOutput, expected) << saved.standardError;
        end(running);
        expectTheHomeAsItWas(before);
    }
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixturerc"), "++");
}

struct DotfileLink {
    const char* name;
    bool absolute;
};

class ADotfileManagersLink : public CloneRealHome, public ::testing::WithParamInterface<DotfileLink> {};

// A dotfile manager (GNU Stow, yadm) leaves the program's folder as a link into a folder of the
// home. The clone starts, with its own folder (which it had from before), which it meets by the
// link and where the link leads alike (the folder bound over in the clone's session alone), and
// the user's link and what it leads to stay as they were.
TEST_P(ADotfileManagersLink, LeavesTheClonesOwnFolderTheClones) {
    userFile("dotfiles/fixture/settings", "the user's\n");
    const fsys::path target = GetParam().absolute ? home / "dotfiles/fixture" : fsys::path("dotfiles/fixture");
    fsys::create_symlink(target, home / ".velmar-home-fixture");
    ASSERT_EQ(::lchown((home / ".velmar-home-fixture").c_str(), session->user().uid, session->user().gid), 0);
    writeTextFile(clone.home() / ".velmar-home-fixture/settings", "the clone's\n");
    chownTree(clone.userData, session->user().uid, session->user().gid);
    const auto before = homeBefore();

    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto worked = inClone(running, "cat ~/.velmar-home-fixture/settings ~/dotfiles/fixture/settings && "
                                   "echo again > ~/.velmar-home-fixture/settings");
    EXPECT_EQ(worked.standardOutput, "the clone's\nthe clone's\n") << worked.standardError;
    const auto mounts = contentsOf("/proc/" + std::to_string(running) + "/mountinfo");
    EXPECT_NE(mounts.find(" " + (home / "dotfiles/fixture").string() + " "), std::string::npos) << mounts;
    EXPECT_EQ(contentsOf(home / "dotfiles/fixture/settings"), "the user's\n");
    end(running);
    expectTheHomeAsItWas(before);
    EXPECT_EQ(fsys::read_symlink(home / ".velmar-home-fixture"), target);
    EXPECT_EQ(contentsOf(home / "dotfiles/fixture/settings"), "the user's\n");
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixture/settings"), "again\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ADotfileManagersLink,
                         ::testing::Values(DotfileLink{"Relative", false}, DotfileLink{"Absolute", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Real programs of the system, each editing the clone's own file as it edits any file (a rename
// by the system call itself, a backup, a lock, an in-place edit through a temporary file, a child
// with a cleared environment, an archive of the home): the edit lands in the clone's store, the
// user's file of that name stays as it was, and nothing of the edit is left in the user's home.
struct RealProgramEdit {
    const char* name;
    const char* script;  // turns the clone's "the clone's" into "clone"
};

class ARealProgramsEdit : public CloneRealHome, public ::testing::WithParamInterface<RealProgramEdit> {};

TEST_P(ARealProgramsEdit, IsOfTheClonesOwnFileAlone) {
    userFile(".velmar-home-fixturerc", "the user's\n");
    writeTextFile(clone.home() / ".velmar-home-fixturerc", "the clone's\n");
    chownTree(clone.userData, session->user().uid, session->user().gid);
    const auto before = homeBefore();
    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto edited = inClone(running, GetParam().script);
    EXPECT_EQ(edited.status, 0) << edited.standardError << edited.standardOutput;
    end(running);
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixturerc"), "clone\n");
    EXPECT_EQ(contentsOf(home / ".velmar-home-fixturerc"), "the user's\n");
    expectTheHomeAsItWas(before, true);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ARealProgramsEdit,
    ::testing::Values(
        RealProgramEdit{"EmacsRenamesByTheSystemCall",
                        "emacs --batch -Q --eval '(progn (write-region \"clone\\n\" nil \"~/.velmar-home-fixturerc.new\") "
                        "(rename-file \"~/.velmar-home-fixturerc.new\" \"~/.velmar-home-fixturerc\" t))'"},
        RealProgramEdit{"EmacsSavesWithABackupAndALock",
                        "emacs --batch -Q --eval '(progn (setq make-backup-files t create-lockfiles t) "
                        "(find-file \"~/.velmar-home-fixturerc\") (erase-buffer) (insert \"clone\\n\") (save-buffer))'"},
        RealProgramEdit{"VimWritesWithABackup",
                        "vim -N -u NONE -i NONE -es -c 'set backup writebackup' -c 'call setline(1, \"clone\")' -c wq "
                        "~/.velmar-home-fixturerc"},
        RealProgramEdit{"SedInPlace", "sed -i 's/.*/clone/' ~/.velmar-home-fixturerc"},
        RealProgramEdit{"PerlInPlace", "perl -pi -e 's/.*/clone/' ~/.velmar-home-fixturerc"},
        RealProgramEdit{"PythonReplaces",
                        "/usr/bin/python3 -c \"import os, pathlib; p = pathlib.Path.home() / '.velmar-home-fixturerc'; "
                        "t = p.with_name(p.name + '.tmp'); t.write_text('clone\\n'); os.replace(t, p)\""},
        RealProgramEdit{"AChildWithAClearedEnvironment", "env -i /bin/sed -i 's/.*/clone/' \"$HOME/.velmar-home-fixturerc\""},
        RealProgramEdit{"TarReadsWhatTheHomeLists",
                        "test \"$(ls -A ~ | grep -cx .velmar-home-fixturerc)\" = 1 && "
                        "tar -C ~ -cf - .velmar-home-fixturerc | tar -xOf - | grep -qx \"the clone's\" && "
                        "echo clone > ~/.velmar-home-fixturerc"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlantedLink {
    const char* name;
    const char* target;  // "@" stands for another user's home
};

class ALinkOutOfTheHome : public CloneRealHome, public ::testing::WithParamInterface<PlantedLink> {};

// A link the user plants where an own entry goes (to a system folder, to another user's home)
// is never followed by the clone's own entry, and nothing is bound anywhere for it.
TEST_P(ALinkOutOfTheHome, IsNeitherFollowedNorBoundOver) {
    std::string target = GetParam().target;
    if (target == "@") {
        auto other = secondTestUser();
        ASSERT_TRUE(other);
        target = other->home;
    }
    writeTextFile(clone.home() / ".velmar-home-fixture/settings", "clone\n");
    chownTree(clone.userData, session->user().uid, session->user().gid);
    fsys::create_symlink(target, home / ".velmar-home-fixture");
    (void)!::lchown((home / ".velmar-home-fixture").c_str(), session->user().uid, session->user().gid);

    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto worked = inClone(running, "cat ~/.velmar-home-fixture/settings && echo again > ~/.velmar-home-fixture/settings");
    EXPECT_EQ(worked.standardOutput, "clone\n") << worked.standardError;
    const auto mounts = contentsOf("/proc/" + std::to_string(running) + "/mountinfo");
    EXPECT_EQ(mounts.find(target + " "), std::string::npos) << mounts;
    EXPECT_EQ(mounts.find(home.string() + "/"), std::string::npos) << mounts;
    end(running);
    EXPECT_FALSE(fsys::exists(fsys::path(target) / "settings"));
    EXPECT_EQ(fsys::read_symlink(home / ".velmar-home-fixture"), target);
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixture/settings"), "again\n");
}

INSTANTIATE_TEST_SUITE_P(Targets, ALinkOutOfTheHome,
                         ::testing::Values(PlantedLink{"ToASystemFolder", "/etc"},
                                           PlantedLink{"ToAnotherUsersHome", "@"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder the user and the clone both have is bound over the user's too, for a program the
// library does not reach (a statically linked one, one that ignores the loader's list as a
// set-user-ID one does); and a child started with a cleared environment is pointed all the same.
TEST_F(CloneRealHome, AFolderBothHaveIsBoundForWhatThePointingMisses) {
    userFile(".velmar-home-fixture/settings", "the user's\n");
    userFile(".velmar-home-fixturerc", "the user's\n");
    writeTextFile(clone.home() / ".velmar-home-fixture/settings", "the clone's\n");
    writeTextFile(clone.home() / ".velmar-home-fixturerc", "the clone's\n");
    chownTree(clone.userData, session->user().uid, session->user().gid);
    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto unpointed = session->runBeside(running, {VELMAR_STATIC_PATH_PROBE, "read", (home / ".velmar-home-fixture/settings").string()},
                                        environmentOf(running));
    EXPECT_EQ(unpointed.standardOutput, "the clone's\n") << unpointed.standardError;
    auto cleared = inClone(running, "env -i LD_PRELOAD= /bin/cat " + (home / ".velmar-home-fixturerc").string());
    EXPECT_EQ(cleared.standardOutput, "the clone's\n") << cleared.standardError;
    end(running);
    EXPECT_EQ(contentsOf(home / ".velmar-home-fixture/settings"), "the user's\n");
}

struct EndingOrder {
    const char* name;
    bool firstEndsFirst;
};

class TwoClonesOfOneProgram : public CloneRealHome, public ::testing::WithParamInterface<EndingOrder> {};

// Two clones of one program run at once, each with its own entries, whichever ends first; the
// user's home holds nothing of either.
TEST_P(TwoClonesOfOneProgram, EachKeepTheirOwn) {
    userFile(".velmar-home-fixturerc", "the user's\n");
    const auto other = makeClone(*session, "00AA11BB22CC33EE", "Exec=" + program.string() + "\n", fixtureBundleInfo({program}));
    const auto before = homeBefore();
    const pid_t first = start(clone);
    const pid_t second = start(other);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    const std::string write = "mkdir -p ~/.velmar-home-fixture && echo $1 > ~/.velmar-home-fixture/settings && "
                              "echo $1 > ~/.velmar-home-fixturerc.tmp && mv ~/.velmar-home-fixturerc.tmp ~/.velmar-home-fixturerc";
    const std::string read = "cat ~/.velmar-home-fixture/settings ~/.velmar-home-fixturerc";
    EXPECT_EQ(inClone(first, "set -- one; " + write).status, 0);
    EXPECT_EQ(inClone(second, "set -- two; " + write).status, 0);
    const auto [ending, staying] = GetParam().firstEndsFirst ? std::pair(first, second) : std::pair(second, first);
    end(ending, ending == first ? clone : other);
    EXPECT_EQ(inClone(staying, read).standardOutput, staying == first ? "one\none\n" : "two\ntwo\n");
    end(staying, staying == first ? clone : other);
    expectTheHomeAsItWas(before);
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixturerc"), "one\n");
    EXPECT_EQ(contentsOf(other.home() / ".velmar-home-fixturerc"), "two\n");
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoClonesOfOneProgram,
                         ::testing::Values(EndingOrder{"TheFirstEndsFirst", true}, EndingOrder{"TheSecondEndsFirst", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UsersChange {
    const char* name;
    const char* change;  // run as the user, outside the clone, in the home
    const char* entry;   // what of the user's is where once the clone wrote again
    const char* expected;
};

class AChangeTheUserMakesWhileTheCloneRuns : public CloneRealHome, public ::testing::WithParamInterface<UsersChange> {};

// The user renames, deletes or replaces their own entry while the clone runs (their own program
// saving it, say): the clone goes on with its own, writes none of it into the user's home, and
// what it had stays.
TEST_P(AChangeTheUserMakesWhileTheCloneRuns, NeverMakesTheCloneWriteIntoTheHome) {
    userFile(".velmar-home-fixturerc", "the user's\n");
    userFile(".velmar-home-fixture/settings", "the user's\n");
    writeTextFile(clone.home() / ".velmar-home-fixture/settings", "the clone's\n");
    writeTextFile(clone.home() / ".velmar-home-fixturerc", "the clone's\n");
    chownTree(clone.userData, session->user().uid, session->user().gid);
    homeBefore();
    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto changed = session->run({"/bin/sh", "-c", std::string("cd ~ && ") + GetParam().change}, session->environment());
    ASSERT_EQ(changed.status, 0) << changed.standardError;
    const auto before = TreeSnapshot::of(home);

    auto wrote = inClone(running,
                         "cat ~/.velmar-home-fixturerc ~/.velmar-home-fixture/settings && "
                         "echo again > ~/.velmar-home-fixturerc.tmp && mv ~/.velmar-home-fixturerc.tmp ~/.velmar-home-fixturerc && "
                         "echo again > ~/.velmar-home-fixture/settings");
    EXPECT_EQ(wrote.standardOutput, "the clone's\nthe clone's\n") << wrote.standardError;
    expectTheHomeAsItWas(before);
    end(running);
    expectTheHomeAsItWas(before);
    EXPECT_EQ(contentsOf(home / GetParam().entry), GetParam().expected);
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixturerc"), "again\n");
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixture/settings"), "again\n");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AChangeTheUserMakesWhileTheCloneRuns,
    ::testing::Values(UsersChange{"RenamingTheFile", "mv .velmar-home-fixturerc renamed-rc", "renamed-rc", "the user's\n"},
                      UsersChange{"DeletingTheFile", "rm .velmar-home-fixturerc", ".velmar-home-fixturerc", ""},
                      UsersChange{"ReplacingTheFileByRename",
                                  "echo newer > .rc.new && mv .rc.new .velmar-home-fixturerc", ".velmar-home-fixturerc",
                                  "newer\n"},
                      UsersChange{"RenamingTheFolder", "mv .velmar-home-fixture renamed-folder", "renamed-folder/settings",
                                  "the user's\n"},
                      UsersChange{"DeletingTheFolder", "rm -r .velmar-home-fixture", ".velmar-home-fixture/settings", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SessionEnd {
    const char* name;
    // How the start fails, or none: the whole session is killed once it runs.
    const char* failure;
};

class AnEndOfTheSession : public CloneRealHome, public ::testing::WithParamInterface<SessionEnd> {};

// However the session ends, a kill of all of it at once or a start that failed, the user's home
// holds nothing it made.
TEST_P(AnEndOfTheSession, LeavesNothingInTheHome) {
    userFile(".velmar-home-fixturerc", "the user's\n");
    userFile(".velmar-home-fixture/settings", "the user's\n");
    const std::string failure = GetParam().failure;
    if (failure == "a bind refused") {
        // The clone's own folder is no longer the user's: root refuses to bind it.
        writeTextFile(clone.home() / ".velmar-home-fixture/settings", "the clone's\n");
        chownTree(clone.userData, session->user().uid, session->user().gid);
        ASSERT_EQ(::chown((clone.home() / ".velmar-home-fixture").c_str(), 0, 0), 0);
    } else if (failure == "the program missing") {
        fsys::remove(program);
    }
    const auto before = homeBefore();
    if (failure.empty()) {
        const pid_t running = start();
        ASSERT_GT(running, 0);
        ASSERT_EQ(inClone(running, "mkdir -p ~/.velmar-home-fixture && echo x > ~/.velmar-home-fixture/made").status, 0);
        for (pid_t pid : sessionOf(clone)) ::kill(pid, SIGKILL);
        EXPECT_TRUE(eventually([&] { return sessionOf(clone).empty(); }));
    } else {
        auto opened = openClone(*session, clone);
        EXPECT_NE(opened.status, 0) << failure;
        EXPECT_TRUE(eventually([&] { return sessionOf(clone).empty(); }));
    }
    expectTheHomeAsItWas(before);
}

INSTANTIATE_TEST_SUITE_P(Ends, AnEndOfTheSession,
                         ::testing::Values(SessionEnd{"AKillOfTheWholeSession", ""},
                                           SessionEnd{"AStartWhoseBindIsRefused", "a bind refused"},
                                           SessionEnd{"AStartWhoseProgramIsMissing", "the program missing"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clone's folder holds nothing of the user's: removing it, as deleting the clone does,
// leaves every file of the home outside it as it was.
TEST_F(CloneRealHome, ADeletedCloneLeavesEveryFileOfTheUsers) {
    userFile("notes.txt", "notes\n");
    userFile(".velmar-home-fixture/settings", "the user's\n");
    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto worked = inClone(running,
                          "echo saved > ~/saved.txt && printf 'edited\\n' > ~/.n && mv ~/.n ~/notes.txt && "
                          "mkdir -p ~/.velmar-home-fixture && echo own > ~/.velmar-home-fixture/settings && gio trash ~/saved.txt");
    ASSERT_EQ(worked.status, 0) << worked.standardError;
    end(running);
    const auto before = TreeSnapshot::of(home);
    fsys::remove_all(clone.bundle.parent_path());
    auto changes = TreeSnapshot::of(home).changesSince(before);
    std::erase_if(changes, [](const TreeChange& change) { return change.path.starts_with("Library"); });
    for (const auto& change : changes) ADD_FAILURE() << change.path << ": " << change.description;
    EXPECT_EQ(contentsOf(home / "notes.txt"), "edited\n");
    EXPECT_EQ(contentsOf(home / ".local/share/Trash/files/saved.txt"), "saved\n");
}

// A clone made before its program saw the real home kept a home of links, where what the
// clone's program saved at its top stayed: it goes back to the user at the next start, under its
// own name where that is free and under a name saying which clone it came from where not, and
// the old home keeps only the clone's own entries.
TEST_F(CloneRealHome, AnOldHomeOfLinksGoesBackToTheUser) {
    userFile("clash.txt", "the user's\n");
    userFile("linked.txt", "linked\n");
    const auto old = clone.home();
    writeTextFile(old / "stranded.txt", "saved in the clone\n");
    writeTextFile(old / "clash.txt", "the clone's version\n");
    writeTextFile(old / "Project/plan.txt", "a folder\n");
    writeTextFile(old / ".velmar-home-fixture/settings", "the clone's own\n");
    fsys::create_symlink(home / "linked.txt", old / "linked.txt");
    fsys::create_symlink(clone.userData / ".config", old / ".config");
    chownTree(clone.userData, session->user().uid, session->user().gid);

    const pid_t running = start();
    ASSERT_GT(running, 0);
    EXPECT_EQ(contentsOf(home / "stranded.txt"), "saved in the clone\n");
    EXPECT_EQ(contentsOf(home / "clash.txt"), "the user's\n");
    EXPECT_EQ(contentsOf(home / "clash (from Fixture).txt"), "the clone's version\n");
    EXPECT_EQ(contentsOf(home / "Project/plan.txt"), "a folder\n");
    EXPECT_EQ(contentsOf(home / "linked.txt"), "linked\n");
    // The old home keeps only what is the clone's own (the folders named after its program), which
    // its program sees.
    for (const auto& entry : fsys::directory_iterator(old)) {
        EXPECT_FALSE(fsys::is_symlink(entry.path())) << entry.path();
        EXPECT_TRUE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
    for (const char* gone : {"stranded.txt", "clash.txt", "Project", "linked.txt", ".config"})
        EXPECT_FALSE(fsys::exists(fsys::symlink_status(old / gone))) << gone;
    EXPECT_EQ(inClone(running, "cat ~/.velmar-home-fixture/settings").standardOutput, "the clone's own\n");
    // Recorded for the application to tell once.
    EXPECT_TRUE(fsys::exists(clone.userData / ".velmar-returned-to-home"));
    end(running);
}

}  // namespace
}  // namespace velmar::testing
