#include <gtest/gtest.h>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/ExecLine.h"

namespace velmar::desktop {
namespace {

using Words = std::vector<std::string>;

TEST(ExecLineWords, SplitsByTheFormatsQuotingRules) {
    struct Case {
        const char* exec;  // as the file holds it, before the string escapes are undone
        std::optional<Words> words;
    } cases[] = {
        {"editor  --new-window\t%U", Words{"editor", "--new-window", "%U"}},
        {R"("/opt/My Apps/run" -x "a b")", Words{"/opt/My Apps/run", "-x", "a b"}},
        // Inside quotes a backslash keeps " ` $ \ (written doubled in the file).
        {R"(run "say \\"hi\\"" "cost \\$5" "back\\\\slash")", Words{"run", "say \"hi\"", "cost $5", "back\\slash"}},
        {R"(run "other \\x")", Words{"run", "other \\x"}},
        {R"(run ab"c d"e)", Words{"run", "abc de"}},
        {R"(run "")", Words{"run", ""}},
        {R"(run "unclosed)", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto entry = DesktopEntryFile::parse(std::string("[Desktop Entry]\nExec=") + c.exec + "\n");
        ASSERT_TRUE(entry);
        EXPECT_EQ(splitExecLine(entry->value("Exec")), c.words) << c.exec;
    }
}

TEST(ExecLineWords, LaunchArgumentsGoWhereTheFileCodeStood) {
    struct Case {
        Words words;
        Words arguments;
        Words command;
    } cases[] = {
        {{"app", "--flag", "%U", "--after"}, {"a b", "-z"}, {"app", "--flag", "a b", "-z", "--after"}},
        {{"app", "%f"}, {"one", "two"}, {"app", "one", "two"}},
        {{"app", "%U"}, {}, {"app"}},
        // No code: after the other words.
        {{"app", "-x"}, {"--user-data-dir=/d"}, {"app", "-x", "--user-data-dir=/d"}},
        // Options (with their values) before a "--" that guards the code; addresses after it.
        {{"telegram", "--", "%u"}, {"-workdir", "/w", "-noupdate"}, {"telegram", "-workdir", "/w", "-noupdate", "--"}},
        {{"telegram", "--", "%u"}, {"tg://x"}, {"telegram", "--", "tg://x"}},
        // Other codes dropped; "%%" is "%"; only the first file code places the arguments.
        {{"app", "%i", "%c", "%k", "100%%", "%U", "%F"}, {"x"}, {"app", "100%", "x"}},
        {{"app", "--file=%f"}, {"a", "b"}, {"app", "--file=a", "b"}},
        {{"flatpak", "run", "org.App", "@@u", "%U", "@@"}, {"https://x"}, {"flatpak", "run", "org.App", "@@u", "https://x", "@@"}},
    };
    for (const auto& c : cases) EXPECT_EQ(expandExecWords(c.words, c.arguments), c.command);
}

TEST(ExecLineWords, TheProgramIsTheFirstWordPastAnEnvPrefix) {
    EXPECT_EQ(execProgram({"chromium", "%U"}), "chromium");
    EXPECT_EQ(execProgram({"env", "BAMF_DESKTOP_FILE_HINT=/x.desktop", "/snap/bin/app", "%U"}), "/snap/bin/app");
    EXPECT_EQ(execProgram({"/usr/bin/env", "-u", "X", "A=1", "app"}), "app");
    EXPECT_EQ(execProgram({"env", "A=1"}), std::nullopt);
}

}  // namespace
}  // namespace velmar::desktop
