// The clones' session folders on disk: an old home of a clone (links to the user's entries, a
// stranded save, a clone's version of a name the user also has, a folder, the clone's own entry,
// its ".local") goes back to the user's home and is told; what cannot go back, or cannot while
// the clone runs, is held; the record of a clone's start is taken once; the clone's runtime and
// temporary folders are found and removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>

#include "app/desktop/CloneSessionFolderService.h"
#include "platform/fs/UniqueFd.h"
#include "platform/tools/clonesession/CloneRuntime.h"
#include "platform/tools/clonesession/OldCloneHome.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::app {
namespace {

namespace fsys = std::filesystem;

constexpr char cloneFolder[] = "c00112233445566aa";

void writeFile(const fsys::path& path, const std::string& contents) {
    fsys::create_directories(path.parent_path());
    std::ofstream(path) << contents;
}

std::string contentsOf(const fsys::path& path) {
    std::ifstream stream(path);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<fsys::path> locationsOf(std::vector<HomeEntryReturned> entries) {
    std::vector<fsys::path> locations;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.cloneName, "Notes");
        locations.push_back(entry.location);
    }
    std::ranges::sort(locations);
    return locations;
}

std::vector<std::string> namesIn(const fsys::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fsys::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// A user's home with a clone made before its program saw the real home: its old home holds
// links to the user's entries and the clone's data folders, what the clone's program saved at its
// top, and its own ".java".
class CloneSessionFolderServiceTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    fsys::path home = fsys::path(root.path().toStdString()) / "home";
    fsys::path runtime = fsys::path(root.path().toStdString()) / "run";
    fsys::path temporary = fsys::path(root.path().toStdString()) / "tmp";
    fsys::path clone = home / "Library/Application Support/Velmar/Clones" / cloneFolder;
    fsys::path bundle = clone / "Clone.app";
    fsys::path userData = clone / "UserData";
    fsys::path oldHome = userData / "Home";

    void SetUp() override {
        fsys::create_directories(bundle / "Contents");
        fsys::create_directories(runtime);
        fsys::create_directories(temporary);
        writeFile(home / "clash.txt", "the user's\n");
        writeFile(home / "linked.txt", "linked\n");
        writeFile(userData / ".config/settings", "the clone's\n");
        writeFile(oldHome / "stranded.txt", "saved in the clone\n");
        writeFile(oldHome / "clash.txt", "the clone's version\n");
        writeFile(oldHome / "Project/plan.txt", "a folder\n");
        writeFile(oldHome / ".java/prefs", "the clone's own\n");
        writeFile(oldHome / ".local/notes.txt", "made below .local\n");
        fsys::create_symlink(home / "linked.txt", oldHome / "linked.txt");
        fsys::create_symlink(userData / ".config", oldHome / ".config");
        fsys::create_symlink(userData / ".local/share", oldHome / ".local/share");
    }

    std::vector<std::string> environment(bool withRuntime = true) const {
        std::vector<std::string> variables{"HOME=" + home.string(), "TMPDIR=" + temporary.string(), "PATH=/usr/bin:/bin"};
        if (withRuntime) variables.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        return variables;
    }

    // The clone's runtime folders as its start makes them.
    tools::CloneRuntime startsFolders(bool withRuntime) const {
        auto made = tools::CloneRuntime::prepare(cloneFolder, withRuntime ? std::optional(runtime) : std::nullopt, temporary,
                                                 userData / ".velmar-temporary-folder");
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        return *made;
    }

    std::vector<fsys::path> usersEntriesInTheOldHome() const {
        return {oldHome / ".local/notes.txt", oldHome / "Project", oldHome / "clash.txt", oldHome / "stranded.txt"};
    }
};

TEST_F(CloneSessionFolderServiceTest, TheOldHomesFilesGoBackUnderAFreeNameAndAreToldOnce) {
    CloneSessionFolderService service(environment());
    auto result = service.returnOldHome(bundle, "Notes");

    EXPECT_EQ(locationsOf(result.returned),
              (std::vector<fsys::path>{home / ".local/notes.txt", home / "Project", home / "clash (from Notes).txt",
                                       home / "stranded.txt"}));
    EXPECT_TRUE(result.stillHeld.empty());
    EXPECT_FALSE(result.cloneRuns);
    EXPECT_EQ(result.oldHome, oldHome);
    EXPECT_EQ(contentsOf(home / "stranded.txt"), "saved in the clone\n");
    EXPECT_EQ(contentsOf(home / "clash.txt"), "the user's\n");
    EXPECT_EQ(contentsOf(home / "clash (from Notes).txt"), "the clone's version\n");
    EXPECT_EQ(contentsOf(home / "Project/plan.txt"), "a folder\n");
    EXPECT_EQ(contentsOf(home / ".local/notes.txt"), "made below .local\n");
    EXPECT_EQ(contentsOf(home / "linked.txt"), "linked\n");
    // The old home keeps only the clone's own entry; the links went, never what they named.
    EXPECT_EQ(namesIn(oldHome), std::vector<std::string>{".java"});
    EXPECT_EQ(contentsOf(userData / ".config/settings"), "the clone's\n");

    // Told once.
    auto again = service.returnOldHome(bundle, "Notes");
    EXPECT_TRUE(again.returned.empty());
    EXPECT_TRUE(again.stillHeld.empty());
}

// Every name beside the user's is taken: the clone's version cannot go back, and is held (the
// deletion is refused on it); the rest goes back.
TEST_F(CloneSessionFolderServiceTest, WhatCannotGoBackIsHeld) {
    writeFile(home / "clash (from Notes).txt", "taken\n");
    for (int number = 2; number < 100; ++number)
        writeFile(home / ("clash (from Notes " + std::to_string(number) + ").txt"), "taken\n");
    CloneSessionFolderService service(environment());
    auto result = service.returnOldHome(bundle, "Notes");

    EXPECT_EQ(result.stillHeld, std::vector<fsys::path>{oldHome / "clash.txt"});
    EXPECT_EQ(locationsOf(result.returned),
              (std::vector<fsys::path>{home / ".local/notes.txt", home / "Project", home / "stranded.txt"}));
    EXPECT_EQ(contentsOf(oldHome / "clash.txt"), "the clone's version\n");
    EXPECT_EQ(contentsOf(home / "clash.txt"), "the user's\n");
}

// What cannot go back keeps being held at every later look (the old home's links are gone by
// then), so the deletion stays refused until it has gone back; the items of the clone's own
// trash go into the user's. No file of the user's is lost on the way.
TEST_F(CloneSessionFolderServiceTest, WhatCannotGoBackIsHeldAtEveryLookAndTheOwnTrashGoesBack) {
    writeFile(home / "clash (from Notes).txt", "taken\n");
    for (int number = 2; number < 100; ++number)
        writeFile(home / ("clash (from Notes " + std::to_string(number) + ").txt"), "taken\n");
    writeFile(userData / ".local/share/Trash/files/trashed.txt", "trashed in the clone\n");
    writeFile(userData / ".local/share/Trash/info/trashed.txt.trashinfo", "[Trash Info]\n");
    auto usersFiles = [&] {
        return velmar::testing::TreeSnapshot::of(home).fileHashes(
            [](const std::string& path) { return path.find("velmar-") == std::string::npos; });
    };
    const auto before = usersFiles();
    CloneSessionFolderService service(environment());

    for (int look = 0; look < 2; ++look)
        EXPECT_EQ(service.returnOldHome(bundle, "Notes").stillHeld, std::vector<fsys::path>{oldHome / "clash.txt"}) << look;
    EXPECT_EQ(contentsOf(home / ".local/share/Trash/files/trashed.txt"), "trashed in the clone\n");
    EXPECT_TRUE(fsys::exists(home / ".local/share/Trash/info/trashed.txt.trashinfo"));
    EXPECT_EQ(contentsOf(home / "stranded.txt"), "saved in the clone\n");
    EXPECT_EQ(usersFiles(), before);

    fsys::remove(home / "clash (from Notes 50).txt");
    EXPECT_TRUE(service.returnOldHome(bundle, "Notes").stillHeld.empty());
    EXPECT_EQ(contentsOf(home / "clash (from Notes 50).txt"), "the clone's version\n");
}

// What a clone's start returned itself, it recorded: taken once.
TEST_F(CloneSessionFolderServiceTest, TheRecordOfAClonesStartIsTakenOnce) {
    const auto record = userData / ".velmar-returned-to-home";
    ASSERT_TRUE(tools::returnOldCloneHome(oldHome, home, {".java"}, "Notes", record));
    ASSERT_TRUE(fsys::exists(record));
    CloneSessionFolderService service(environment());

    EXPECT_EQ(locationsOf(service.takeReturnedEntries(bundle, "Notes")),
              (std::vector<fsys::path>{home / ".local/notes.txt", home / "Project", home / "clash (from Notes).txt",
                                       home / "stranded.txt"}));
    EXPECT_FALSE(fsys::exists(record));
    EXPECT_TRUE(service.takeReturnedEntries(bundle, "Notes").empty());
}

class AClonesSessionFolders : public CloneSessionFolderServiceTest, public ::testing::WithParamInterface<bool> {};

// Where the user has a runtime folder, and where the clone's lies in its temporary folder: while
// the clone's keeper holds its lock, its old home is left as it is and what it holds of the
// user's is held; its runtime and temporary folders are found, and removed with what they hold.
TEST_P(AClonesSessionFolders, AreLeftWhileTheCloneRunsAndGoWithIt) {
    const bool withRuntime = GetParam();
    const auto made = startsFolders(withRuntime);
    writeFile(made.temporary / "socket-of-the-program", "");
    CloneSessionFolderService service(environment(withRuntime));
    {
        fs::UniqueFd keeper(::open(made.keeperLock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(keeper);
        ASSERT_EQ(::flock(keeper.get(), LOCK_EX), 0);
        auto result = service.returnOldHome(bundle, "Notes");
        EXPECT_TRUE(result.cloneRuns);
        EXPECT_TRUE(result.returned.empty());
        EXPECT_EQ(result.stillHeld, usersEntriesInTheOldHome());
        EXPECT_TRUE(fsys::is_symlink(oldHome / "linked.txt"));
        EXPECT_FALSE(fsys::exists(home / "stranded.txt"));
    }
    EXPECT_FALSE(service.returnOldHome(bundle, "Notes").cloneRuns);

    auto folders = service.runtimeFoldersOf(bundle);
    std::ranges::sort(folders);
    auto expected = withRuntime ? std::vector<fsys::path>{made.runtime, made.temporary}
                                : std::vector<fsys::path>{made.temporary};
    std::ranges::sort(expected);
    EXPECT_EQ(folders, expected);
    service.removeRuntimeFolders(folders);
    for (const auto& folder : expected) EXPECT_FALSE(fsys::exists(folder)) << folder;
    EXPECT_TRUE(fsys::exists(runtime));
    EXPECT_TRUE(fsys::exists(temporary));
}

INSTANTIATE_TEST_SUITE_P(Runtime, AClonesSessionFolders, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "WithARuntimeFolder" : "WithoutOne"); });

}  // namespace
}  // namespace velmar::app
