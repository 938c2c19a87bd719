/*
 * Follows an Exec value from its text to the commands a launch runs. splitExecLine cuts the text
 * into words once, and the other functions take those words, so an argument put in later, such as
 * "a b", stays one word and is not split again. expandExecWords fills the field codes into one
 * command, and expandExecCommands may give several. execFieldCodeProblem and execProgram look at
 * the words with their codes still in place.
 */
#include <gtest/gtest.h>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/ExecLine.h"

namespace velmar::desktop {
namespace {

using Words = std::vector<std::string>;

// An empty pair of quotes is a word of its own, while a line of blanks has no words and gives no
// result, as an unclosed quote does. Quotes may also open in the middle of a word and join what
// touches them.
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
        // Parsing first matters, since value() undoes one layer of escapes and the split the next.
        // The four backslashes in "back" become two, then one; "cost" goes from two to one to none
        // before its $. Before an x the remaining backslash is kept.
        auto entry = DesktopEntryFile::parse(std::string("[Desktop Entry]\nExec=") + c.exec + "\n");
        ASSERT_TRUE(entry);
        EXPECT_EQ(splitExecLine(entry->value("Exec")), c.words) << c.exec;
    }
}

// A word that was only a dropped code, or a file code with no arguments, disappears instead of
// leaving an empty argument. In "--file=%f" the first argument joins the word and the others
// follow as words of their own. "/w" stays before the "--" because it follows the option
// "-workdir".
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
        // Deprecated codes dropped; "%%" is "%"; only the first file code places the arguments.
        {{"app", "%d", "%N", "-v%m", "100%%", "%U", "%F"}, {"x"}, {"app", "-v", "100%", "x"}},
        {{"app", "--file=%f"}, {"a", "b"}, {"app", "--file=a", "b"}},
        {{"flatpak", "run", "org.App", "@@u", "%U", "@@"}, {"https://x"}, {"flatpak", "run", "org.App", "@@u", "https://x", "@@"}},
    };
    for (const auto& c : cases) EXPECT_EQ(expandExecWords(c.words, c.arguments), c.command);
}

// %i becomes two words, "--icon" and the icon's name, or none when the name is empty. A code
// inside a longer word is replaced in place, and a name with a space in it still makes one word.
TEST(ExecLineWords, TheEntrysOwnCodesStandForItsNameIconAndLocation) {
    const ExecFieldValues values{"Geany 编辑器", "geany", "/usr/share/applications/geany.desktop"};
    struct Case {
        Words words;
        ExecFieldValues values;
        Words command;
    } cases[] = {
        // %c no longer vanishes and moves the next argument into the option.
        {{"app", "-caption", "%c", "%U"}, values, {"app", "-caption", "Geany 编辑器", "a"}},
        {{"app", "%i", "%U"}, values, {"app", "--icon", "geany", "a"}},
        {{"app", "%i", "%U"}, {"Geany", "", ""}, {"app", "a"}},
        {{"app", "--desktop-file=%k", "--title=%c!"}, values,
         {"app", "--desktop-file=/usr/share/applications/geany.desktop", "--title=Geany 编辑器!", "a"}},
        {{"app", "%k", "%c"}, {}, {"app", "a"}},
    };
    // The one argument "a" shows where the file code stood; the last case has no such code, so it
    // goes to the end.
    for (const auto& c : cases) EXPECT_EQ(expandExecWords(c.words, {"a"}, c.values), c.command);
}

// Percent signs pair up from the left: "%%%z" is a literal percent sign followed by the unknown
// %z. A single one at the end of a word has no letter after it and passes.
TEST(ExecLineWords, AnUnknownFieldCodeMakesTheLineInvalid) {
    struct Case {
        Words words;
        bool valid;
    } cases[] = {
        {{"app", "%f", "%F", "%u", "%U", "%i", "%c", "%k", "100%%"}, true},
        {{"app", "%d", "%D", "%n", "%N", "%v", "%m"}, true},  // deprecated, dropped
        {{"app", "%x"}, false},
        {{"app", "--size=%s"}, false},
        {{"app", "%%%z"}, false},
        {{"app", "trailing%"}, true},
    };
    // The function returns a message when there is a problem, so an empty result means a valid
    // line.
    for (const auto& c : cases) EXPECT_EQ(!execFieldCodeProblem(c.words), c.valid) << c.words.back();
    EXPECT_EQ(execFieldCodeProblem({"app", "%x"}), "the field code %x is not one of the format's");
}

// Unlike expandExecWords, which puts "one" and "two" into one command for %f, this repeats the
// whole line for each argument, with the words around the code kept. No arguments still give one
// command, without the code. One argument that begins with a dash is enough to keep all of them
// together.
TEST(ExecLineWords, ASingleFileOrUrlCodeStartsOneInstancePerArgument) {
    struct Case {
        Words words;
        Words arguments;
        std::vector<Words> commands;
    } cases[] = {
        {{"l3afpad", "%f"}, {"/a", "/b"}, {{"l3afpad", "/a"}, {"l3afpad", "/b"}}},
        {{"open", "--url=%u", "-x"}, {"a:", "b:"}, {{"open", "--url=a:", "-x"}, {"open", "--url=b:", "-x"}}},
        {{"l3afpad", "%f"}, {"/a"}, {{"l3afpad", "/a"}}},
        {{"l3afpad", "%f"}, {}, {{"l3afpad"}}},
        // A list code takes them all at once.
        {{"geany", "%F"}, {"/a", "/b"}, {{"geany", "/a", "/b"}}},
        // Options (a clone's launch configuration) keep the one command.
        {{"app", "%f"}, {"--profile=x", "/a", "/b"}, {{"app", "--profile=x", "/a", "/b"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(expandExecCommands(c.words, c.arguments, {}), c.commands);
}

// The value of "-u" has to be skipped with it, or X would be taken for the program. The word comes
// back as written, and env with nothing to run gives none.
TEST(ExecLineWords, TheProgramIsTheFirstWordPastAnEnvPrefix) {
    EXPECT_EQ(execProgram({"chromium", "%U"}), "chromium");
    EXPECT_EQ(execProgram({"env", "BAMF_DESKTOP_FILE_HINT=/x.desktop", "/snap/bin/app", "%U"}), "/snap/bin/app");
    EXPECT_EQ(execProgram({"/usr/bin/env", "-u", "X", "A=1", "app"}), "app");
    EXPECT_EQ(execProgram({"env", "A=1"}), std::nullopt);
}

}  // namespace
}  // namespace velmar::desktop
