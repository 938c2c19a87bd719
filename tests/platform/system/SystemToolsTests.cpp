/*
 * Checks which program is run for a tool's logical path: a built-in default, or a replacement from
 * the overrides file. The defaults are read under an empty temporary root. The parameterised test
 * then puts the overrides file in place in various states, builds SystemTools on the same root and
 * looks at two tools, to see when the file is believed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "platform/system/SystemTools.h"
#include "tests/support/TestSupport.h"

namespace velmar {
namespace {

using testing::TemporaryRoot;
using testing::writeTextFile;

TEST(SystemToolsTest, DefaultsPointAtOurProgramsAndDebianOnes) {
    TemporaryRoot root;
    SystemTools tools(root.systemPaths());
    // Programs of our own follow the root, while the Debian ones below keep their absolute /bin
    // paths even under a temporary root.
    const auto ours = root.path() / "usr/libexec/velmar";
    EXPECT_EQ(tools.programFor(tool::ditto), ours / "ditto");
    EXPECT_EQ(tools.programFor(tool::codesign), ours / "codesign");
    EXPECT_EQ(tools.programFor(tool::chmod), ours / "chmod");
    EXPECT_EQ(tools.programFor(tool::launchctl), ours / "launchctl");
    EXPECT_EQ(tools.programFor(tool::open), ours / "open");
    EXPECT_EQ(tools.programFor(tool::lsregister), ours / "lsregister");
    EXPECT_EQ(tools.programFor(tool::chown), "/bin/chown");
    EXPECT_EQ(tools.programFor(tool::ps), "/bin/ps");
    EXPECT_EQ(tools.programFor(tool::kill), "/bin/kill");
    // A path without an entry comes back as it was given.
    EXPECT_EQ(tools.programFor("/usr/bin/unknown"), "/usr/bin/unknown");
}

// One usable entry and one whose value is a number, so a single file shows that the first can
// apply while the second is passed over.
const char overrides[] = R"({"/bin/kill": "/opt/stand-in/kill", "/usr/bin/ditto": 5})";

struct OverrideCase {
    const char* name;
    // Receives the path where the overrides file is expected and leaves there whatever the case
    // calls for, or nothing.
    std::function<void(const std::filesystem::path& file)> prepare;
    bool honoured;
};

class SystemToolsOverrideTest : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(SystemToolsOverrideTest, IsHonouredOnlyFromARootOwnedFileOthersCannotWrite) {
    TemporaryRoot root;
    auto file = root.systemPaths().toolOverridesFile();
    // Runs before SystemTools is built, so the file is already in its final state whenever it is
    // read.
    GetParam().prepare(file);
    SystemTools tools(root.systemPaths());
    EXPECT_EQ(tools.programFor(tool::kill), GetParam().honoured ? "/opt/stand-in/kill" : "/bin/kill");
    // Entries that are not text never replace a default.
    EXPECT_EQ(tools.programFor(tool::ditto), root.path() / "usr/libexec/velmar/ditto");
}

// The accepted files are owned by root because the tests run as root. Mode 0664 adds writing for
// the group and 0646 for others, and either one is enough for a refusal. A refused or unreadable
// file leaves the defaults in force.
INSTANTIATE_TEST_SUITE_P(
    Files, SystemToolsOverrideTest,
    ::testing::Values(
        OverrideCase{"rootOwned", [](const auto& file) { writeTextFile(file, overrides, 0644); }, true},
        OverrideCase{"rootOwnedPrivate", [](const auto& file) { writeTextFile(file, overrides, 0600); }, true},
        OverrideCase{"absent", [](const auto&) {}, false},
        OverrideCase{"groupWritable", [](const auto& file) { writeTextFile(file, overrides, 0664); }, false},
        OverrideCase{"otherWritable", [](const auto& file) { writeTextFile(file, overrides, 0646); }, false},
        OverrideCase{"ownedByAUser",
                     [](const auto& file) {
                         writeTextFile(file, overrides, 0644);
                         // The mode alone would pass, so the owner is what decides this case.
                         ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);  // any account but root
                     },
                     false},
        OverrideCase{"symbolicLink",
                     [](const auto& file) {
                         // The target would be accepted in its own right; the refusal comes from
                         // reaching it through a link.
                         auto real = file.parent_path() / "real.json";
                         writeTextFile(real, overrides, 0644);
                         std::filesystem::create_symlink(real, file);
                     },
                     false},
        OverrideCase{"folder", [](const auto& file) { std::filesystem::create_directories(file); }, false},
        OverrideCase{"malformed", [](const auto& file) { writeTextFile(file, "{\"/bin/kill\": ", 0644); }, false},
        OverrideCase{"notAnObject", [](const auto& file) { writeTextFile(file, "[\"/bin/kill\"]", 0644); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar
