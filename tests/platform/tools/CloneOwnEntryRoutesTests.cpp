// A clone's own entries of the home are its own by every route its programs have to them: each
// family of C-library calls (those the C library resolves inside itself, system calls made
// directly, a child started with a cleared environment) and each spelling of a path, for an own
// file, an own folder, an own folder the user keeps as a dotfile manager's link, and an entry of
// the user's whose name merely begins with an own name, which stays the user's. Each row runs a
// small program of ours as the clone's, inside a real clone's session, and checks both sides: the
// side meant holds what the call did, the other side is as it was.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "tests/platform/tools/CloneRealHomeFixture.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;

constexpr char ownFolder[] = ".velmar-home-fixture";
constexpr char ownFile[] = ".velmar-home-fixturerc";
constexpr char usersEntry[] = ".velmar-home-fixturerc.local";
constexpr char written[] = "written by the clone\n";
const std::string usersScript = "#!/bin/sh\necho \"the user's own\"\n";
const std::string clonesScript = "#!/bin/sh\necho clone\n";

enum class TargetKind { file, folder, linkedFolder, usersEntry };

struct Target {
    const char* name;
    TargetKind kind;
    // The entry acted on, below the home, and whether the store is the side meant.
    std::string entry() const {
        return kind == TargetKind::file ? ownFile : kind == TargetKind::usersEntry ? usersEntry : std::string(ownFolder) + "/settings";
    }
    bool isFolder() const { return kind == TargetKind::folder || kind == TargetKind::linkedFolder; }
    bool storeIsMeant() const { return kind != TargetKind::usersEntry; }
};

struct Spelling {
    const char* name;
    // The path the program names for `entry` (below `home`), its working folder the home.
    std::string (*of)(const fsys::path& home, const std::string& entry);
};

const Spelling spellings[] = {
    {"Absolute", [](const fsys::path& home, const std::string& entry) { return (home / entry).string(); }},
    {"Relative", [](const fsys::path&, const std::string& entry) { return entry; }},
    {"DotSlash", [](const fsys::path&, const std::string& entry) { return ".//" + entry; }},
    {"ThroughASibling", [](const fsys::path&, const std::string& entry) { return "Documents/../" + entry; }},
    {"ThroughAnOwnFolder", [](const fsys::path&, const std::string& entry) { return std::string(ownFolder) + "/../" + entry; }},
    {"DoubleSlash", [](const fsys::path& home, const std::string& entry) { return "/" + (home / entry).string(); }},
    {"DotInThePath",
     [](const fsys::path& home, const std::string& entry) {
         return (home.parent_path() / "." / home.filename() / entry).string();
     }},
    {"DotDotInThePath",
     [](const fsys::path& home, const std::string& entry) {
         return (home.parent_path() / ".." / home.parent_path().filename() / home.filename() / entry).string();
     }},
    {"ProcSelfCwd", [](const fsys::path&, const std::string& entry) { return "/proc/self/cwd/" + entry; }},
    {"ALinkToTheHome", [](const fsys::path&, const std::string& entry) { return "Documents/home-link/" + entry; }},
    {"ADescriptorAbove",
     [](const fsys::path& home, const std::string& entry) {
         return "@" + home.parent_path().string() + "@" + (home.filename() / entry).string();
     }},
};

// What a family of calls does, and so what shows on the side meant.
enum class Effect { writes, reads, size, runs, removes, attribute, mode, lists, makes };

struct Family {
    const char* name;
    Effect effect;
    bool onFolder;  // acts on the own folder, for the folder targets alone
    const char* made = "";
};

const Family families[] = {
    {"open", Effect::writes, false},
    {"fopen", Effect::writes, false},
    {"syscall-openat", Effect::writes, false},
    {"syscall-openat2", Effect::writes, false},
    {"rename", Effect::writes, false},
    {"syscall-renameat2", Effect::writes, false},
    {"mkstemp", Effect::writes, false},
    {"sed-i", Effect::writes, false},
    {"realpath", Effect::writes, false},
    {"cleared-environment", Effect::writes, false},
    {"read", Effect::reads, false},
    {"stat", Effect::size, false},
    {"syscall-statx", Effect::size, false},
    {"exec", Effect::runs, false},
    {"unlink", Effect::removes, false},
    {"syscall-unlink", Effect::removes, false},
    {"xattr", Effect::attribute, false},
    {"chmod", Effect::mode, false},
    {"readdir", Effect::lists, true},
    {"scandir", Effect::lists, true},
    {"glob", Effect::lists, true},
    {"nftw", Effect::lists, true},
    {"chdir", Effect::reads, true},
    {"mkfifo", Effect::makes, true, "probe.fifo"},
    {"socket", Effect::makes, true, "probe.sock"},
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
void PrintTo(const Spelling& spelling, std::ostream* out) { *out << spelling.name; }

std::string attributeOf(const fsys::path& file) {
    char value[256];
    const ssize_t length = ::getxattr(file.c_str(), "user.velmar", value, sizeof value);
    return length < 0 ? std::string() : std::string(value, std::size_t(length));
}

class EveryRouteToAnOwnEntry : public CloneRealHome,
                               public ::testing::WithParamInterface<std::tuple<Target, Spelling>> {
protected:
    const Target& target() const { return std::get<0>(GetParam()); }

    // Each side's own folder: the user's (behind the link, for a dotfile manager's) and the
    // store's.
    fsys::path usersFolder() const { return target().kind == TargetKind::linkedFolder ? home / "dotfiles/fixture" : home / ownFolder; }
    fsys::path storesFolder() const { return clone.home() / ownFolder; }

    void asUsers(const fsys::path& path) { chownTree(path, session->user().uid, session->user().gid); }

    // Both sides as each row begins: the user's entry and the store's of the target, and the
    // folders of both sides holding the same name and one of their own.
    void setBothSides() {
        const auto entry = target().entry();
        for (const auto& [folder, only] : {std::pair(usersFolder(), "user-only"), std::pair(storesFolder(), "clone-only")}) {
            fsys::create_directories(folder);
            for (const auto& inside : fsys::directory_iterator(folder)) fsys::remove_all(inside.path());
            writeTextFile(folder / only, "");
        }
        for (const auto& [side, script] : {std::pair(home, usersScript), std::pair(clone.home(), clonesScript)}) {
            fsys::remove(side / entry);
            writeTextFile(side / entry, script, 0755);
        }
        // What a row may leave at the top of either side goes.
        for (const auto& side : {home, clone.home()})
            for (const auto& inside : fsys::directory_iterator(side))
                if (!topNames.contains(inside.path().filename().string())) fsys::remove_all(inside.path());
        asUsers(home);
        asUsers(clone.userData);
    }

    void SetUp() override {
        CloneRealHome::SetUp();
        if (HasFatalFailure()) return;
        if (target().kind == TargetKind::linkedFolder) {
            fsys::create_directories(home / "dotfiles/fixture");
            fsys::create_symlink("dotfiles/fixture", home / ownFolder);
        }
        fsys::create_directory_symlink(home, home / "Documents/home-link");
        fsys::create_directories(clone.home());
        homeBefore();
        for (const auto& inside : fsys::directory_iterator(home)) topNames.insert(inside.path().filename().string());
        for (const char* name : {ownFolder, ownFile, usersEntry}) topNames.insert(name);
        setBothSides();
    }

    std::set<std::string> topNames;
};

TEST_P(EveryRouteToAnOwnEntry, ReachesTheSideMeantAndLeavesTheOther) {
    const auto& spelling = std::get<1>(GetParam());
    const pid_t running = start();
    ASSERT_GT(running, 0);
    const auto entry = target().entry();
    const auto meant = target().storeIsMeant() ? clone.home() : home;
    const std::string meantScript = target().storeIsMeant() ? clonesScript : usersScript;
    const fsys::path meantFolder = target().storeIsMeant() ? storesFolder() : usersFolder();

    for (const auto& family : families) {
        if (family.onFolder && !target().isFolder()) continue;
        SCOPED_TRACE(family.name);
        setBothSides();
        const auto homeThen = TreeSnapshot::of(home);
        const auto storeThen = TreeSnapshot::of(clone.home());
        const auto path = spelling.of(home, family.onFolder ? std::string(ownFolder) : entry);
        auto ran = session->runBeside(running, {VELMAR_PATH_PROBE, family.name, path, written}, environmentOf(running));
        EXPECT_EQ(ran.status, 0) << family.name << " " << path << ": " << ran.standardError;
        if (ran.status != 0) continue;

        switch (family.effect) {
        case Effect::writes: EXPECT_EQ(contentsOf(meant / entry), written); break;
        case Effect::reads: EXPECT_EQ(ran.standardOutput, meantScript); break;
        case Effect::size: EXPECT_EQ(ran.standardOutput, std::to_string(meantScript.size()) + "\n"); break;
        case Effect::runs: EXPECT_EQ(ran.standardOutput, target().storeIsMeant() ? "clone\n" : "the user's own\n"); break;
        case Effect::removes: EXPECT_FALSE(fsys::exists(fsys::symlink_status(meant / entry))); break;
        case Effect::attribute: EXPECT_EQ(attributeOf(meant / entry), written); break;
        case Effect::mode: EXPECT_EQ(fsys::status(meant / entry).permissions(), fsys::perms::owner_read | fsys::perms::owner_write); break;
        case Effect::lists:
            EXPECT_EQ(ran.standardOutput, target().storeIsMeant() ? "clone-only settings\n" : "settings user-only\n");
            break;
        case Effect::makes: EXPECT_TRUE(fsys::exists(fsys::symlink_status(meantFolder / family.made))); break;
        }
        // The other side is as it was; the side meant changed only where the call acts.
        const auto& [other, otherThen] = target().storeIsMeant() ? std::pair(home, homeThen) : std::pair(clone.home(), storeThen);
        for (const auto& change : TreeSnapshot::of(other).changesSince(otherThen))
            if (change.path != "." && !change.path.starts_with("Library")) ADD_FAILURE() << "the other side's " << change.path << ": " << change.description;
        if (!target().storeIsMeant())
            for (const auto& change : TreeSnapshot::of(home).changesSince(homeThen))
                if (change.path != entry && change.path != "." && !change.path.starts_with("Library") &&
                    !(family.onFolder && change.path.starts_with(std::string(ownFolder) + "/")))
                    ADD_FAILURE() << "the user's " << change.path << ": " << change.description;
    }
    end(running);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryRouteToAnOwnEntry,
    ::testing::Combine(::testing::Values(Target{"AnOwnFile", TargetKind::file}, Target{"AnOwnFolder", TargetKind::folder},
                                         Target{"AnOwnFolderThatIsALink", TargetKind::linkedFolder},
                                         Target{"AUsersEntryBeginningWithAnOwnName", TargetKind::usersEntry}),
                       ::testing::ValuesIn(spellings)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// A listing of the home in a clone shows what the clone reads under each name: the store's own
// entries, not the user's of those names, and the user's others, by every program that lists.
TEST_F(CloneRealHome, AListingOfTheHomeShowsWhatTheCloneReads) {
    userFile(ownFile, "the user's\n");
    userFile(usersEntry, "the user's too\n");
    writeTextFile(clone.home() / ownFolder / "settings", "the clone's\n");
    chownTree(clone.userData, session->user().uid, session->user().gid);
    const pid_t running = start();
    ASSERT_GT(running, 0);
    for (const char* lister : {"ls -A ~", "find ~ -mindepth 1 -maxdepth 1 -printf '%f\\n'",
                               "tar -C ~ --exclude=./Library -cf - . | tar -tf - | cut -d/ -f2"}) {
        SCOPED_TRACE(lister);
        auto listed = inClone(running, std::string(lister) + " | sort -u");
        EXPECT_EQ(listed.status, 0) << listed.standardError;
        const auto names = listed.standardOutput;
        EXPECT_NE(names.find(std::string(ownFolder) + "\n"), std::string::npos) << names;
        EXPECT_NE(names.find(std::string(usersEntry) + "\n"), std::string::npos) << names;
        EXPECT_EQ(names.find(std::string(ownFile) + "\n"), std::string::npos) << names;
    }
    auto raw = session->runBeside(running, {VELMAR_PATH_PROBE, "getdents", home.string()}, environmentOf(running));
    EXPECT_NE(raw.standardOutput.find(std::string(" ") + ownFolder + " "), std::string::npos) << raw.standardOutput;
    EXPECT_EQ(raw.standardOutput.find(std::string(" ") + ownFile + " "), std::string::npos) << raw.standardOutput;
    auto archived = inClone(running, "tar -C ~ -cf - ./" + std::string(ownFolder) + " | tar -xOf -");
    EXPECT_EQ(archived.standardOutput, "the clone's\n");
    end(running);
}

// A path that fits from the home but not from the store fails; it never reaches the user's.
TEST_F(CloneRealHome, APathThatDoesNotFitBelowTheStoreFails) {
    const pid_t running = start();
    ASSERT_GT(running, 0);
    std::string deep = home.string() + "/" + ownFolder;
    while (deep.size() < PATH_MAX - 40) deep += "/folder";
    auto made = session->runBeside(running, {VELMAR_PATH_PROBE, "open", deep + "/file", written}, environmentOf(running));
    EXPECT_NE(made.status, 0);
    EXPECT_NE(made.standardError.find("File name too long"), std::string::npos) << made.standardError;
    end(running);
}

struct UnreachedCase {
    const char* name;
    TargetKind kind;
    bool setGroupId;  // else statically linked
    bool seesTheClones;
};

class AProgramTheLibraryDoesNotReach : public CloneRealHome, public ::testing::WithParamInterface<UnreachedCase> {};

// A statically linked program, and a set-group-ID one (in which the library does nothing, as in
// every program of other privileges), meet the clone's own folders where the kernel binds them,
// over the user's folder or where the user's link leads, and the user's own files.
TEST_P(AProgramTheLibraryDoesNotReach, MeetsTheClonesFoldersWhereBoundAndTheUsersFiles) {
    const Target target{GetParam().name, GetParam().kind};
    if (target.kind == TargetKind::linkedFolder) {
        userFile("dotfiles/fixture/settings", usersScript);
        fsys::create_symlink("dotfiles/fixture", home / ownFolder);
        chownTree(home / ownFolder, session->user().uid, session->user().gid);
    } else {
        userFile(target.entry(), usersScript);
    }
    writeTextFile(clone.home() / target.entry(), clonesScript);
    chownTree(clone.userData, session->user().uid, session->user().gid);
    fsys::path probe = VELMAR_STATIC_PATH_PROBE;
    if (GetParam().setGroupId) {
        // Of a group that grants nothing: the loader's secure mode is all it brings.
        probe = root.path() / "set-group-id-probe";
        fsys::copy_file(VELMAR_PATH_PROBE, probe);
        ASSERT_EQ(::chown(probe.c_str(), 0, 65534), 0);
        ASSERT_EQ(::chmod(probe.c_str(), 02755), 0);
    }
    const pid_t running = start();
    ASSERT_GT(running, 0);
    auto read = session->runBeside(running, {probe.string(), "read", (home / target.entry()).string()}, environmentOf(running));
    EXPECT_EQ(read.standardOutput, GetParam().seesTheClones ? clonesScript : usersScript) << read.standardError;
    end(running);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AProgramTheLibraryDoesNotReach,
    ::testing::Values(UnreachedCase{"StaticInAnOwnFolderBothHave", TargetKind::folder, false, true},
                      UnreachedCase{"StaticInAnOwnFolderThatIsALink", TargetKind::linkedFolder, false, true},
                      UnreachedCase{"StaticOnAnOwnFile", TargetKind::file, false, false},
                      UnreachedCase{"SetGroupIdInAnOwnFolderBothHave", TargetKind::folder, true, true},
                      UnreachedCase{"SetGroupIdOnAnOwnFile", TargetKind::file, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
