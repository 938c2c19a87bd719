/*
 * Checks file operations that start from an open folder descriptor: opening, walking, listing,
 * visiting, reading, atomic writing and removing below it. Most tests build a fresh tree whose
 * links lead to a folder outside it, open a folder once, and pass that descriptor with a relative
 * path. They then compare the errno or the returned value and, after writes and removals, read the
 * outside file again to show it was not touched. Where a descriptor comes back, its inode is
 * compared with that of the expected path. Fixtures are not shared, so a test may change modes or
 * delete parts of its own tree.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeRemoval.h"
#include "tests/support/OpenFolder.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

namespace fsys = std::filesystem;
using testing::readTextFile;
using testing::TemporaryFolder;
using testing::writeTextFile;

using testing::openFolder;

// A tree with a link to a folder outside it and a link to a file outside it, and that
// outside folder: what every walk must leave alone.
struct TreeWithEscapes {
    // Must stay the first member: the two paths below are initialised from it.
    TemporaryFolder scratch;
    fsys::path tree = scratch.path() / "tree";
    fsys::path outside = scratch.path() / "outside";

    // The files are written first because that is what brings "tree/a" and "outside" into being;
    // the links need "tree/a" to exist.
    TreeWithEscapes() {
        writeTextFile(tree / "a/b/file", "inside");
        writeTextFile(outside / "secret", "outside");
        fsys::create_directory_symlink(outside, tree / "a/linkedFolder");
        fsys::create_symlink(outside / "secret", tree / "a/linkedFile");
    }
};

struct BeneathCase {
    const char* name;
    const char* relative;
    int expectedError;  // 0: opens
};

class OpenBeneath : public ::testing::TestWithParam<BeneathCase> {};

// The same read-only open serves files and folders, so a case with error 0 says only that the path
// was reachable, not what kind of entry it is.
TEST_P(OpenBeneath, OpensOnlyWhatLiesBeneathWithoutLinks) {
    TreeWithEscapes fixture;
    auto root = openFolder(fixture.tree);
    auto opened = openBeneath(root.get(), GetParam().relative, O_RDONLY);
    if (GetParam().expectedError == 0) {
        EXPECT_TRUE(opened) << opened.error().message;
    } else {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().systemCode, GetParam().expectedError);
    }
}

// Two refusals are kept apart: ELOOP for a link met anywhere on the path, EXDEV for a path that
// leaves the folder. "a/../../outside/secret" goes into "a", back to the tree and then above it,
// so it is EXDEV although the target exists. An empty path opens the folder itself.
INSTANTIATE_TEST_SUITE_P(Paths, OpenBeneath,
                         ::testing::Values(BeneathCase{"file", "a/b/file", 0}, BeneathCase{"folder", "a/b", 0},
                                           BeneathCase{"itself", "", 0},
                                           BeneathCase{"linkToFolderOnTheWay", "a/linkedFolder/secret", ELOOP},
                                           BeneathCase{"linkAtTheEnd", "a/linkedFile", ELOOP},
                                           BeneathCase{"dotDotOut", "a/../../outside/secret", EXDEV},
                                           BeneathCase{"absolute", "/etc/passwd", EXDEV},
                                           BeneathCase{"descriptorFolder", "../../../proc/self/fd/0", EXDEV}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FolderWalk, LinksAreFollowedOnlyWhileTheyStayBeneath) {
    TreeWithEscapes fixture;
    fsys::create_symlink("b/file", fixture.tree / "a/relative");
    // Resolved from "tree/a", the target climbs to "tree", then to the scratch folder, and reaches
    // the real "outside/secret". Since that file exists, a refusal can't be mistaken for a missing
    // file.
    fsys::create_symlink("../../outside/secret", fixture.tree / "a/climbing");
    auto root = openFolder(fixture.tree);
    auto inside = openBeneath(root.get(), "a/relative", O_RDONLY, 0, WalkFlags::linksBeneath);
    ASSERT_TRUE(inside) << inside.error().message;
    EXPECT_EQ(statFd(inside->get())->inode, statPath(fixture.tree / "a/b/file")->inode);
    // Two of these gave ELOOP in the cases above. With linksBeneath a link is no longer an error
    // in itself, so the refusal becomes EXDEV, for where it leads.
    for (const char* leaving : {"a/climbing", "a/linkedFile", "a/linkedFolder/secret"}) {
        auto refused = openBeneath(root.get(), leaving, O_RDONLY, 0, WalkFlags::linksBeneath);
        ASSERT_FALSE(refused) << leaving;
        EXPECT_EQ(refused.error().systemCode, EXDEV) << leaving;
    }
    // The answer is a plain yes or no: a link that leaves the folder and a name that does not
    // exist both count as no.
    EXPECT_TRUE(leadsToEntryBeneath(root.get(), "a/relative"));
    EXPECT_FALSE(leadsToEntryBeneath(root.get(), "a/climbing"));
    EXPECT_FALSE(leadsToEntryBeneath(root.get(), "a/missing"));
}

TEST(FolderWalk, WritesAndRemovalsBeneathNeverPassALink) {
    TreeWithEscapes fixture;
    auto root = openFolder(fixture.tree);
    EXPECT_FALSE(writeFileBeneath(root.get(), "a/linkedFolder/secret", bytesOf("x"), 0644));
    // Without the star this tests for an error, not for a false value; the starred calls below
    // read the value itself.
    EXPECT_FALSE(removeTreeBeneath(root.get(), "a/linkedFolder/secret"));
    EXPECT_EQ(readTextFile(fixture.outside / "secret"), "outside");
    ASSERT_TRUE(writeFileBeneath(root.get(), "a/b/new", bytesOf("new"), 0600));
    EXPECT_EQ(readTextFile(fixture.tree / "a/b/new"), "new");
    // True means something was removed, false that nothing was there. A missing parent, as in
    // "gone/b", is also false and not an error.
    EXPECT_EQ(*removeTreeBeneath(root.get(), "a/b"), true);
    EXPECT_EQ(*removeTreeBeneath(root.get(), "a/b"), false);
    EXPECT_EQ(*removeTreeBeneath(root.get(), "gone/b"), false);
}

TEST(FolderWalk, InstalledFilesAreReachedFromTheRootThroughRootOwnedFolders) {
    testing::TemporaryRoot root;
    writeTextFile(root.path() / "bin/tool", "tool");
    fsys::create_symlink(root.path() / "bin/tool", root.path() / "bin/link");
    EXPECT_TRUE(openFromRoot(root.path() / "bin/tool", O_RDONLY, WalkFlags::rootOwnedOnly));
    // The link points at the very file that opened above, so it is refused for being a link and
    // not for its target.
    EXPECT_EQ(openFromRoot(root.path() / "bin/link", O_RDONLY, WalkFlags::rootOwnedOnly).error().systemCode, ELOOP);
    ::chmod((root.path() / "bin").c_str(), 0777);
    // The tool itself has not changed; a folder on the way that others can write to is enough to
    // refuse it. The chmod therefore has to come after the two opens above.
    EXPECT_EQ(openFromRoot(root.path() / "bin/tool", O_RDONLY, WalkFlags::rootOwnedOnly).error().systemCode, EPERM);
    EXPECT_EQ(openFromRoot("bin/tool", O_RDONLY, WalkFlags::none).error().systemCode, EINVAL);
}

TEST(FolderWalk, WalksOneComponentAtATimeAndRefusesLinksAndForeignOwners) {
    TreeWithEscapes fixture;
    auto base = openFolder(fixture.scratch.path());
    auto walked = walkFolders(base.get(), fixture.scratch.path(), {"tree", "a", "b"}, WalkFlags::none);
    ASSERT_TRUE(walked) << walked.error().message;
    EXPECT_EQ(statFd(walked->get())->inode, statPath(fixture.tree / "a/b")->inode);

    // Tells which stage refused: opening a component, or checking a folder that had already been
    // opened.
    WalkFailure failedAt{};
    auto throughLink = walkFolders(base.get(), fixture.scratch.path(), {"tree", "a", "linkedFolder"}, WalkFlags::none,
                                   {}, &failedAt);
    ASSERT_FALSE(throughLink);
    EXPECT_EQ(failedAt, WalkFailure::opening);
    EXPECT_NE(throughLink.error().message.find("tree/a/linkedFolder"), std::string::npos);

    ::chmod(fixture.tree.c_str(), 0777);
    auto writable = walkFolders(base.get(), fixture.scratch.path(), {"tree"}, WalkFlags::rootOwnedOnly, {}, &failedAt);
    ASSERT_FALSE(writable);
    EXPECT_EQ(failedAt, WalkFailure::checking);
    EXPECT_EQ(writable.error().systemCode, EPERM);

    std::vector<bool> made;
    // "tree" is still 0777 from the step above, yet the walk passes through it, because
    // createMissing alone does not ask for the ownership check. It already exists, so its step
    // reports made as false.
    auto created = walkFolders(base.get(), fixture.scratch.path(), {"tree", "new", "deeper"}, WalkFlags::createMissing,
                               [&](const WalkStep& step) -> Status {
                                   made.push_back(step.made);
                                   return {};
                               });
    ASSERT_TRUE(created);
    EXPECT_EQ(made, (std::vector<bool>{false, true, true}));
    // No mode was given, so this pins the default for folders the walk makes.
    EXPECT_EQ(statPath(fixture.tree / "new/deeper")->permissions(), 0700u);
}

TEST(FolderWalk, TreeVisitNeverFollowsLinksAndCanStop) {
    TreeWithEscapes fixture;
    auto root = openFolder(fixture.tree);
    std::set<std::string> seen;
    // The callback answers enter for links too, yet nothing below "a/linkedFolder" may appear in
    // the set. The empty string is the visited folder itself.
    auto visited = visitTree(root.get(), WalkFlags::sameDevice, [&](const TreeEntry& entry) -> Expected<Visit> {
        seen.insert(entry.relative);
        return Visit::enter;
    });
    ASSERT_TRUE(visited);
    EXPECT_TRUE(*visited);
    EXPECT_EQ(seen, (std::set<std::string>{"", "a", "a/b", "a/b/file", "a/linkedFile", "a/linkedFolder"}));

    int count = 0;
    // Stopping at the second entry is not an error: the call succeeds and its value is false,
    // where a complete visit gives true.
    auto stopped = visitTree(root.get(), WalkFlags::none, [&](const TreeEntry&) -> Expected<Visit> {
        return ++count == 2 ? Visit::stop : Visit::enter;
    });
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped);
}

TEST(FolderWalk, RemovalTakesLinksNotTargetsAndStopsAtAMount) {
    TreeWithEscapes fixture;
    auto base = openFolder(fixture.scratch.path());
    auto removed = removeTreeAt(base.get(), "tree");
    ASSERT_TRUE(removed) << removed.error().error.message;
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(fsys::exists(fixture.tree));
    EXPECT_EQ(readTextFile(fixture.outside / "secret"), "outside");
    // Removing a name that is already gone succeeds with the value false.
    EXPECT_FALSE(*removeTreeAt(base.get(), "tree"));

    const auto mounted = fixture.scratch.path() / "holder/volume";
    writeTextFile(fixture.scratch.path() / "holder/plain", "x");
    fsys::create_directories(mounted);
    // Mounting needs privileges the test run may lack. The checks above have run by then, so only
    // the part about crossing volumes is skipped.
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a volume here";
    writeTextFile(mounted / "kept", "on another volume");
    auto crossing = removeTreeAt(base.get(), "holder");
    EXPECT_FALSE(crossing);
    // The checks after the mount are EXPECT and not ASSERT, since ASSERT would leave the test
    // early and skip the unmount at the end, with the volume still mounted inside the scratch
    // folder.
    if (!crossing) {
        EXPECT_EQ(crossing.error().error.systemCode, EXDEV);
    }
    // Has to be read before the unmount, which takes the volume's file out of sight.
    EXPECT_EQ(readTextFile(mounted / "kept"), "on another volume");
    ::umount2(mounted.c_str(), MNT_DETACH);
}

// Enough long names to fill the listing's buffer several times over: every entry comes back
// once, with its type, and the folder's descriptor stays where it was for the next listing.
TEST(FolderWalk, ListingReturnsEveryEntryOnceAcrossManyReads) {
    TemporaryFolder scratch;
    const auto folder = scratch.path() / "many";
    std::set<std::string> expected;
    for (int index = 0; index < 1500; ++index) {
        // Names are 41 to 44 characters long, which makes 64,890 characters of names over the 1500
        // files.
        auto name = std::string(40, 'n') + std::to_string(index);
        writeTextFile(folder / name, "");
        expected.insert(name);
    }
    fsys::create_directory(folder / "sub");
    fsys::create_symlink("sub", folder / "link");
    auto opened = openFolder(folder);
    // Both passes use one descriptor. If the first left its read position at the end, the second
    // would come back empty.
    for (int pass = 0; pass < 2; ++pass) {
        auto entries = listFolder(opened.get());
        ASSERT_TRUE(entries) << entries.error().message;
        std::set<std::string> files;
        for (const auto& entry : *entries) {
            if (entry.name == "sub") {
                EXPECT_EQ(entry.type, DT_DIR);
            } else if (entry.name == "link") {
                EXPECT_EQ(entry.type, DT_LNK);
            } else {
                EXPECT_EQ(entry.type, DT_REG) << entry.name;
                EXPECT_TRUE(files.insert(entry.name).second) << entry.name << " listed twice";
            }
        }
        // The size covers the 1500 files plus "sub" and "link", 1502 in all, so "." and ".." must
        // not be listed. The set comparison then shows that no file is missing.
        EXPECT_EQ(entries->size(), expected.size() + 2);
        EXPECT_EQ(files, expected);
    }
}

// Flushed or not, an atomic write takes the name in one step and leaves no temporary file.
class AtomicWrite : public ::testing::TestWithParam<WriteDurability> {};

// Runs once flushed and once unflushed. Writing through the link would change "outside/secret";
// replacing the name leaves that file alone and turns "linkedFile" into a regular file with the
// mode given.
TEST_P(AtomicWrite, ReplacesALinkInsteadOfWritingThroughIt) {
    TreeWithEscapes fixture;
    auto folder = openFolder(fixture.tree / "a");
    ASSERT_TRUE(writeFileAtomicallyAt(folder.get(), "linkedFile", bytesOf("new"), 0640, std::nullopt, GetParam()));
    EXPECT_EQ(readTextFile(fixture.outside / "secret"), "outside");
    EXPECT_FALSE(fsys::is_symlink(fixture.tree / "a/linkedFile"));
    EXPECT_EQ(readTextFile(fixture.tree / "a/linkedFile"), "new");
    EXPECT_EQ(statPath(fixture.tree / "a/linkedFile")->permissions(), 0640u);
    ASSERT_TRUE(writeFileBeneath(folder.get(), "b/file", bytesOf("replaced"), 0600, GetParam()));
    EXPECT_EQ(readTextFile(fixture.tree / "a/b/file"), "replaced");
    std::set<std::string> names;
    // A temporary file left beside the target would show up as a second name here.
    for (const auto& entry : fsys::directory_iterator(fixture.tree / "a/b")) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"file"});
}

INSTANTIATE_TEST_SUITE_P(Durabilities, AtomicWrite,
                         ::testing::Values(WriteDurability::flushed, WriteDurability::unflushed));

TEST(FolderWalk, ReadsBeneathAFolderOnlyRegularFilesWithinTheirLimit) {
    TreeWithEscapes fixture;
    auto folder = openFolder(fixture.tree / "a");
    // "inside" is 6 bytes, so a limit of 6 still reads it and a limit of 5 gives EFBIG: the limit
    // is inclusive.
    auto read = readFileBeneath(folder.get(), "b/file", 6);
    ASSERT_TRUE(read);
    EXPECT_EQ(textOf(*read), "inside");
    EXPECT_EQ(readFileBeneath(folder.get(), "b/file", 5).error().systemCode, EFBIG);
    // "b" is a folder, which is refused as EINVAL before its size could matter.
    EXPECT_EQ(readFileBeneath(folder.get(), "b", 5).error().systemCode, EINVAL);
}

TEST(FolderWalk, GivenPathsThroughADescriptorStayBeneathIt) {
    TreeWithEscapes fixture;
    auto tree = openFolder(fixture.tree);
    // The descriptor number is written into the path, so the string is of use only while "tree"
    // stays open and only in this process.
    const auto anchored = descriptorPath(tree.get(), "a/b/file");
    EXPECT_EQ(anchored, "/proc/self/fd/" + std::to_string(tree.get()) + "/a/b/file");
    auto parsed = parseDescriptorPath(anchored);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->fd, tree.get());
    EXPECT_EQ(parsed->relative, "a/b/file");
    EXPECT_FALSE(parseDescriptorPath("/proc/self/fd/x/y"));

    EXPECT_TRUE(openGivenPath(anchored, O_RDONLY));
    // Opened as an ordinary path, this string would follow the link to the outside file. Here the
    // part after the descriptor must resolve beneath it.
    EXPECT_FALSE(openGivenPath(descriptorPath(tree.get(), "a/linkedFolder/secret"), O_RDONLY));
    auto parent = openGivenParent(descriptorPath(tree.get(), "a/linkedFolder/new"));
    EXPECT_FALSE(parent);
    // Gives back the opened parent and the last name as a pair. "new" does not exist and need not:
    // only "a/b" is opened.
    auto inside = openGivenParent(descriptorPath(tree.get(), "a/b/new"));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->second, "new");
    EXPECT_EQ(statFd(inside->first.get())->inode, statPath(fixture.tree / "a/b")->inode);
}

}  // namespace
}  // namespace velmar::fs
