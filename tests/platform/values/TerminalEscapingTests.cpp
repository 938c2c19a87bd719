// Bytes from someone else (a file name) as a terminal may show them: nothing it could act on
// passes, and every readable character stays as it is.
#include <gtest/gtest.h>

#include "platform/values/Utf8.h"

namespace velmar::utf8 {
namespace {

struct EscapingCase {
    const char* name;
    std::string given;
    std::string shown;
};

class TerminalEscapingTest : public ::testing::TestWithParam<EscapingCase> {};

TEST_P(TerminalEscapingTest, ShowsOnlyWhatATerminalCannotActOn) {
    EXPECT_EQ(escapedForTerminal(GetParam().given), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TerminalEscapingTest,
    ::testing::Values(
        EscapingCase{"Plain", "/home/a/Library/Clones", "/home/a/Library/Clones"},
        EscapingCase{"OtherScripts", "/home/李雷/克隆 é", "/home/李雷/克隆 é"},
        // A title change, a bell and a screen clear: what a name could do to an administrator's terminal.
        EscapingCase{"EscapeSequences", "a\x1b]0;velmar removed\x07\x1b[2Jb", "a\\x1b]0;velmar removed\\x07\\x1b[2Jb"},
        EscapingCase{"LineBreaks", "one\ntwo\rthree\ttab", "one\\x0atwo\\x0dthree\\x09tab"},
        EscapingCase{"DeleteAndC1", "x\x7f\xc2\x9b" "2J", "x\\x7f\\xc2\\x9b2J"},
        EscapingCase{"NotUtf8", "bad\xff\xc3(end\xe2\x82", "bad\\xff\\xc3(end\\xe2\\x82"},
        EscapingCase{"BidirectionalControls", "a\u202eb\u2066c", "a\\u{202e}b\\u{2066}c"},
        EscapingCase{"Backslash", "a\\x41", "a\\\\x41"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::utf8
