#include <gtest/gtest.h>

#include "tests/platform/tools/ToolTestSupport.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::testing {
namespace {

TEST(LsregisterToolTest, RegistersTheBundleForTheDesktopAndForgetsItAgain) {
    TemporaryRoot root;
    TemporaryFolder home;
    auto bundle = makeScriptBundle(root.path(), "Clone 100%.app", "exit 0\n");
    const std::vector<std::string> environment{"HOME=" + home.path().string(),
                                               "VELMAR_SYSTEM_ROOT=" + root.path().string(), "XDG_DATA_HOME="};
    auto applications = home.path() / ".local/share/applications";

    auto registered = runTool("lsregister", {"-f", bundle.string()}, environment);
    ASSERT_EQ(registered.status, 0) << registered.standardError;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(applications)) entries.push_back(entry.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.front().extension(), ".desktop");
    auto lines = linesOf(readTextFile(entries.front()));
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("[Desktop Entry]"));
    EXPECT_TRUE(has("Type=Application"));
    EXPECT_TRUE(has("Name=Script Fixture"));
    EXPECT_TRUE(has("Exec=env \"VELMAR_SYSTEM_ROOT=" + root.path().string() + "\" \"" +
                    (root.path() / "usr/libexec/velmar/open").string() + "\" -n -a \"" + root.path().string() +
                    "/Clone 100%%.app\""))
        << readTextFile(entries.front());
    EXPECT_TRUE(has("X-Velmar-Bundle-Identifier=com.example.script"));

    std::filesystem::remove_all(bundle);
    auto unregistered = runTool("lsregister", {"-u", bundle.string()}, environment);
    ASSERT_EQ(unregistered.status, 0) << unregistered.standardError;
    EXPECT_TRUE(std::filesystem::is_empty(applications));
}

}  // namespace
}  // namespace velmar::testing
