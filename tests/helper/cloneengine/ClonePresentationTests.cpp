/*
 * Runs checkCloneDisplayName over a table of names, one test per row. A row says whether the name
 * is accepted; for a refused one the whole failure is compared, so its code, message and field
 * name are fixed too.
 */
#include <gtest/gtest.h>

#include "helper/cloneengine/ClonePresentation.h"

namespace velmar::helper {
namespace {

struct NameCase {
    const char* name;
    std::string displayName;
    bool accepted;
};

class DisplayNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayNameTest, IsAcceptedOnlyWhenItShowsAsItIs) {
    auto checked = checkCloneDisplayName(GetParam().displayName);
    ASSERT_EQ(static_cast<bool>(checked), GetParam().accepted);
    if (checked) return;
    EXPECT_EQ(checked.error(), (protocol::HelperFailure{protocol::HelperErrorCode::invalidRequest,
                                                        "Helper 请求数据无效。", "displayName", std::nullopt}));
}

// Repeats the whole text, so a count of "分" is a count of characters, each three bytes long in
// UTF-8. The row at the limit would fail if the check counted bytes.
std::string repeated(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// The row with the NUL passes its length, 3, because a string built from the bare literal would
// end at "a" and be accepted. Row names become test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Names, DisplayNameTest,
    ::testing::Values(NameCase{"Chinese", "工作分身 2", true},
                      NameCase{"RightToLeftScriptAndMarks", "\u05e9\u05dc\u05d5\u05dd \u200f\u200e😀", true},
                      NameCase{"AtTheLengthLimitInCharacters", repeated("分", maximumDisplayNameLength), true},
                      NameCase{"OverTheLengthLimit", repeated("x", maximumDisplayNameLength + 1), false},
                      NameCase{"LineFeed", "two\nlines", false},
                      NameCase{"Nul", std::string("a\0b", 3), false},
                      NameCase{"Delete", "a\x7f", false},
                      NameCase{"C1Control", "a\u0085b", false},
                      NameCase{"RightToLeftOverride", "abc\u202Egpj.exe", false},
                      NameCase{"LeftToRightEmbedding", "\u202Aabc", false},
                      NameCase{"FirstStrongIsolate", "abc\u2068def\u2069", false},
                      NameCase{"NotUtf8", "caf\xe9", false},
                      NameCase{"EncodedSurrogate", "\xed\xa0\x80", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::helper
