// A clone's program sees the user's real home at its real path: every file and folder there is
// the user's own, so saves, renames, moves, deletions, the trash and new files behave exactly as
// outside a clone. Only what the program keeps in the home itself is the clone's, bound over
// those paths in the mount namespace of the clone's session. Each case starts a real clone as
// the daemon does and runs its commands inside that namespace, as the user.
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

#include "tests/platform/tools/CloneFixtures.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr char programName[] = "velmar-home-fixture";

std::string contentsOf(const fsys::path& file) {
    std::ifstream stream(file);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

class CloneRealHome : public ::testing::Test {
protected:
    void SetUp() override {
        auto user = testUser();
        ASSERT_TRUE(user) << missingTestUser;
        session.emplace(root.path(), *user);
        home = session->home();
        // The clone's program: a script, root's, that names a file it keeps in the home.
        program = root.path() / "fixtures" / programName;
        writeTextFile(program, "#!/bin/sh\n# Keeps its settings in $HOME/.velmar-home-fixturerc.\nexec sleep 300\n", 0755);
        ::chmod(program.parent_path().c_str(), 0755);
        clone = makeClone(*session, "00AA11BB22CC33DD", "Exec=" + program.string() + "\n", fixtureBundleInfo({program}));
        fsys::create_directories(home / "Documents");
        chownTree(home / "Documents", session->user().uid, session->user().gid);
    }

public:
    // A file of the user's, made as the user makes it.
    void userFile(const fsys::path& relative, const std::string& contents) {
        writeTextFile(home / relative, contents);
        chownTree(home / *relative.begin(), session->user().uid, session->user().gid);
    }

protected:
    // Starts the clone as the daemon does; its program's process.
    pid_t start() {
        auto opened = openClone(*session, clone);
        EXPECT_EQ(opened.status, 0) << opened.standardError;
        pid_t found = 0;
        eventually([&] {
            for (pid_t pid : session->processes()) {
                auto words = commandLineOf(pid);
                if (!words.empty() && words.front() == "sleep" &&
                    variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string())
                    found = pid;
            }
            return found != 0;
        });
        return found;
    }

    // Runs a shell script as the user inside the clone's session: its namespace, environment and
    // working folder.
    CommandResult inClone(pid_t program, const std::string& script) {
        return session->runBeside(program, {"/bin/sh", "-c", script}, environmentOf(program));
    }

    // Ends the clone's program and waits for its session, opener included, to be gone.
    void end(pid_t program) {
        ::kill(program, SIGTERM);
        EXPECT_TRUE(eventually([&] {
            return std::ranges::none_of(session->processes(), [&](pid_t pid) {
                auto words = commandLineOf(pid);
                return variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string() ||
                       (words.size() >= 2 && words[1] == "--serve");
            });
        }));
    }

    TemporaryRoot root;
    std::optional<DesktopSession> session;
    fsys::path home;
    fsys::path program;
    FixtureClone clone;
};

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
                     "test \"$(cat ~/.velmar-home-fixture/settings 2>/dev/null)\" = '' && echo clone > "
                     "~/.velmar-home-fixture/settings",
                     [](const fsys::path& home) {
                         EXPECT_EQ(contentsOf(home / ".velmar-home-fixture/settings"), "the user's\n");
                     }},
        RealHomeCase{"TheOwnFileIsTheClonesWhereTheUserHasOne",
                     [](auto& test) { test.userFile(".velmar-home-fixturerc", "the user's\n"); },
                     "test ! -s ~/.velmar-home-fixturerc && echo clone > ~/.velmar-home-fixturerc",
                     [](const fsys::path& home) { EXPECT_EQ(contentsOf(home / ".velmar-home-fixturerc"), "the user's\n"); }}),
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
// run: the user's home shows an empty folder while the clone runs, and nothing once it ended.
TEST_F(CloneRealHome, TheOwnFolderTheUserLacksIsTheClonesAndLeavesNothingBehind) {
    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto wrote = inClone(running, "echo clone > ~/.velmar-home-fixture/settings");
    EXPECT_EQ(wrote.status, 0) << wrote.standardError;
    EXPECT_TRUE(fsys::is_empty(home / ".velmar-home-fixture"));
    end(running);
    EXPECT_TRUE(eventually([&] { return !fsys::exists(fsys::symlink_status(home / ".velmar-home-fixture")); }));
    EXPECT_EQ(contentsOf(clone.home() / ".velmar-home-fixture/settings"), "clone\n");

    // Started again, it has what it made.
    const pid_t again = start();
    ASSERT_GT(again, 0);
    EXPECT_EQ(inClone(again, "cat ~/.velmar-home-fixture/settings").standardOutput, "clone\n");
    end(again);
    EXPECT_TRUE(eventually([&] { return !fsys::exists(fsys::symlink_status(home / ".velmar-home-fixture")); }));
}

struct PlantedLink {
    const char* name;
    const char* target;  // "@" stands for another user's home
};

class APlantedLink : public CloneRealHome, public ::testing::WithParamInterface<PlantedLink> {};

// A link the user plants where an own entry goes mounts nothing anywhere: the start says why.
TEST_P(APlantedLink, MountsNothingOutsideTheHome) {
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
    const auto mountsBefore = contentsOf("/proc/self/mountinfo");

    auto opened = openClone(*session, clone);
    EXPECT_NE(opened.status, 0);
    EXPECT_NE(opened.standardError.find(".velmar-home-fixture"), std::string::npos) << opened.standardError;
    EXPECT_NE(opened.standardError.find("link"), std::string::npos) << opened.standardError;
    EXPECT_EQ(contentsOf("/proc/self/mountinfo"), mountsBefore);
    EXPECT_FALSE(fsys::exists(fsys::path(target) / "settings"));
    // The keeper, which began while the entries were being bound, and its bus end with the start.
    EXPECT_TRUE(eventually([&] {
        return std::ranges::none_of(session->processes(), [&](pid_t pid) {
            return variableIn(environmentOf(pid), "VELMAR_CLONE_DATA") == clone.userData.string();
        });
    }));
}

INSTANTIATE_TEST_SUITE_P(Targets, APlantedLink,
                         ::testing::Values(PlantedLink{"ToASystemFolder", "/etc"},
                                           PlantedLink{"ToAnotherUsersHome", "@"}),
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
                          "echo own > ~/.velmar-home-fixture/settings && gio trash ~/saved.txt");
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
