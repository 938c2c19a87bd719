// Our tools handed a folder the daemon holds open, as "/proc/self/fd/N/...": whatever the
// folders below it turn into, a tool stays beneath that descriptor and never follows a link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>

#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"
#include "tests/platform/tools/ToolTestSupport.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;

// A pinned folder (inherited by the tools, so opened without close-on-exec) holding "sub", a
// link to a canary folder outside, and "tree/escape", a link to the same canary.
struct PinnedFolder {
    // Must stay the first member: members are initialized in declaration order, and the three
    // paths below are built from this folder's path.
    TemporaryFolder scratch;
    fsys::path pinned = scratch.path() / "pinned";
    fsys::path canary = scratch.path() / "canary";
    fsys::path source = scratch.path() / "source";
    fs::UniqueFd pinnedFd;
    fs::UniqueFd sourceFd;

    PinnedFolder() {
        // The canary gets a real App.app so that a tool which followed the link would find
        // something to sign, and would leave a _CodeSignature folder behind as evidence.
        makeScriptBundle(canary, "App.app", "exit 0");
        writeTextFile(canary / "file", "canary");
        // The access list gives the chmod cases something to strip, and canaryState reports its
        // size, so a removal through a link would show in the comparison.
        auto list = posixAccessList();
        ::lsetxattr((canary / "file").c_str(), "system.posix_acl_access", list.data(), list.size(), 0);
        makeScriptBundle(source, "App.app", "exit 0");
        fsys::create_directories(pinned / "tree");
        writeTextFile(pinned / "tree/file", "mine");
        fsys::create_directory_symlink(canary, pinned / "sub");
        fsys::create_directory_symlink(canary, pinned / "tree/escape");
        pinnedFd.reset(::open(pinned.c_str(), O_RDONLY | O_DIRECTORY));
        // Opened on the bundle itself and not on the folder around it, so the descriptor's own
        // path can be handed to ditto as the source.
        sourceFd.reset(::open((source / "App.app").c_str(), O_RDONLY | O_DIRECTORY));
    }
    // The path works in the tool's process because the descriptor is inherited under the same
    // number, and /proc/self there means the tool.
    std::string at(const std::string& relative) const { return fs::descriptorPath(pinnedFd.get(), relative); }

    // Everything in the canary, with what it holds, for a before-and-after comparison.
    std::string canaryState() const {
        std::string state;
        for (const auto& entry : fsys::recursive_directory_iterator(canary)) {
            state += entry.path().string() + " " + std::to_string(fsys::symlink_status(entry).permissions() == fsys::perms::none);
            if (entry.is_regular_file()) state += " " + readTextFile(entry.path());
            char list[256];
            // Gives the attribute's size, or -1 when the entry has none, so stripping the list
            // from "file" changes its line to end in acl=-1.
            ssize_t size = ::lgetxattr(entry.path().c_str(), "system.posix_acl_access", list, sizeof list);
            state += " acl=" + std::to_string(size) + "\n";
        }
        return state;
    }
};

struct ToolCase {
    const char* name;
    const char* tool;
    // A function and not a ready list, because the descriptor numbers in the paths exist only once
    // the test has built its PinnedFolder, long after the table is set up.
    std::function<std::vector<std::string>(const PinnedFolder&)> arguments;
    bool succeeds;  // a run that stays beneath the descriptor may well succeed
};

class ToolBeneathDescriptor : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolBeneathDescriptor, NeverReachesThroughALink) {
    PinnedFolder fixture;
    const auto before = fixture.canaryState();
    auto result = runTool(GetParam().tool, GetParam().arguments(fixture));
    EXPECT_EQ(result.status == 0, GetParam().succeeds) << result.standardError;
    EXPECT_EQ(fixture.canaryState(), before);
    // These two name the traces a followed link would leave: ditto's copy at sub/Copy.app and
    // codesign's signature in sub/App.app.
    EXPECT_FALSE(fsys::exists(fixture.canary / "Copy.app"));
    EXPECT_FALSE(fsys::exists(fixture.canary / "App.app/Contents/_CodeSignature"));
}

// The cases that must fail have the link as a parent in the path, as in sub/file, so the target
// can't be reached without crossing it. The others name the link itself or a tree containing one,
// and must succeed with the canary unchanged.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolBeneathDescriptor,
    ::testing::Values(
        ToolCase{"dittoIntoALinkedParent", "ditto",
                 [](const PinnedFolder& f) {
                     return std::vector<std::string>{"--noqtn", fs::descriptorPath(f.sourceFd.get()), f.at("sub/Copy.app")};
                 },
                 false},
        ToolCase{"dittoOverALink", "ditto",
                 [](const PinnedFolder& f) {
                     // Here the link is the destination itself. If it were followed, the bundle's
                     // Contents would land directly in the canary, which the canaryState
                     // comparison would show.
                     return std::vector<std::string>{fs::descriptorPath(f.sourceFd.get()), f.at("sub")};
                 },
                 true},
        ToolCase{"codesignThroughALinkedParent", "codesign",
                 [](const PinnedFolder& f) {
                     return std::vector<std::string>{"--force", "--sign", "-", f.at("sub/App.app")};
                 },
                 false},
        ToolCase{"chmodThroughALinkedParent", "chmod",
                 [](const PinnedFolder& f) { return std::vector<std::string>{"-RN", f.at("sub/file")}; }, false},
        ToolCase{"chmodOverATreeWithALink", "chmod",
                 [](const PinnedFolder& f) { return std::vector<std::string>{"-RN", f.at("tree")}; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolBeneathDescriptor, DittoCopiesFromTheDescriptorItWasHanded) {
    PinnedFolder fixture;
    auto result = runTool("ditto", {fs::descriptorPath(fixture.sourceFd.get()), fixture.at("Copy.app")});
    ASSERT_EQ(result.status, 0) << result.standardError;
    // The source folder renamed away and a link in its place changes nothing for a descriptor.
    EXPECT_TRUE(fsys::is_regular_file(fixture.pinned / "Copy.app/Contents/Info.plist"));
    // The open descriptor stays with the App.app folder, not with its name, so after this rename
    // /proc/self/fd/N leads to moved/App.app.
    fsys::rename(fixture.source, fixture.scratch.path() / "moved");
    fsys::create_directory_symlink(fixture.canary, fixture.source);
    // A new destination name keeps the first copy from satisfying the checks on this one.
    auto again = runTool("ditto", {fs::descriptorPath(fixture.sourceFd.get()), fixture.at("Again.app")});
    ASSERT_EQ(again.status, 0) << again.standardError;
    EXPECT_TRUE(fsys::is_regular_file(fixture.pinned / "Again.app/Contents/Info.plist"));
    EXPECT_FALSE(fsys::exists(fixture.pinned / "Again.app/file"));
}

TEST(ToolBeneathDescriptor, CodesignSignsAndVerifiesThroughTheDescriptor) {
    PinnedFolder fixture;
    // Puts a real bundle directly in the pinned folder, so its path crosses no link: the
    // counterpart of the case that must fail on sub/App.app.
    fsys::copy(fixture.source / "App.app", fixture.pinned / "App.app", fsys::copy_options::recursive);
    EXPECT_EQ(runTool("codesign", {"--force", "--sign", "-", fixture.at("App.app")}).status, 0);
    auto verified = runTool("codesign", {"--verify", "--deep", "--strict", fixture.at("App.app")});
    EXPECT_EQ(verified.status, 0) << verified.standardError;
}

}  // namespace
}  // namespace velmar::testing
