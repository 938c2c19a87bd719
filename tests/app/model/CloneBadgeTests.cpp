/*
 * Covers the badge value from its parts up to the editor. Moving and scaling are checked with
 * tables of steps at and around the bounds, and the JSON form is checked both ways, including the
 * streamed writer against the canonical one. Text is counted in user-perceived characters, and the
 * editor state relies on that counting when it cuts a stored badge text to the length its field
 * allows. Most expectations compare with the standard badge or with the default for a language,
 * which differ in their text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/model/CloneBadge.h"
#include "app/model/CloneBadgeEditorState.h"
#include "app/model/Graphemes.h"
#include "app/model/RecordMembers.h"
#include "platform/values/CanonicalJson.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

using testing::decoded;
using testing::decodingError;
using testing::encoded;
using testing::shippedLocalization;

// The name becomes the suffix of the test's name, so it must be unique and made of letters and
// digits.
struct MoveCase {
    std::string name;
    CloneBadgePosition from;
    BadgeMoveDirection direction;
    CloneBadgePosition expected;
};

class BadgeMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(BadgeMove, TakesOneStepAndStopsAtTheEdges) {
    auto moved = GetParam().from.moved(GetParam().direction);
    EXPECT_DOUBLE_EQ(moved.horizontal, GetParam().expected.horizontal);
    EXPECT_DOUBLE_EQ(moved.vertical, GetParam().expected.vertical);
}

// A step is taken first and clamped afterwards. Up from -2.25 would pass the top limit and lands
// on it, while Down from -0.54 has room for the full 0.06 and gives -0.48. In the last case 3 less
// one step is still above 0 and becomes 0; clamping before the step would have ended one step to
// the left of 0.
INSTANTIATE_TEST_SUITE_P(
    Badge, BadgeMove,
    ::testing::Values(
        MoveCase{"UpToTheTopEdge", {-1, -2.25}, BadgeMoveDirection::up, {-1, -2.2715789473684214}},
        MoveCase{"UpAtTheTopEdge", {-1, -2.2715789473684214}, BadgeMoveDirection::up, {-1, -2.2715789473684214}},
        MoveCase{"RightAtTheRightEdge", {0, -0.5}, BadgeMoveDirection::right, {0, -0.5}},
        MoveCase{"RightToTheRightEdge", {-0.03, -0.5}, BadgeMoveDirection::right, {0, -0.5}},
        MoveCase{"Down", {-1.046, -0.54}, BadgeMoveDirection::down, {-1.046, -0.48}},
        MoveCase{"DownAtTheBottomEdge", {-1, 0}, BadgeMoveDirection::down, {-1, 0}},
        MoveCase{"LeftToTheLeftEdge", {-2.4, -1}, BadgeMoveDirection::left, {-2.431578947368421, -1}},
        MoveCase{"OutOfRangeIsBroughtBack", {3, 4}, BadgeMoveDirection::left, {0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(BadgePosition, ClampsEachOffsetToItsRange) {
    // Both offsets end at 0 on the upper side, but their lower limits differ, so swapping the two
    // axes would fail here.
    EXPECT_EQ((CloneBadgePosition{-9, 9}.clamped()), (CloneBadgePosition{-2.431578947368421, 0}));
    EXPECT_EQ((CloneBadgePosition{1, -9}.clamped()), (CloneBadgePosition{0, -2.2715789473684214}));
    EXPECT_EQ(CloneBadgePosition::standard().clamped(), CloneBadgePosition::standard());
}

struct ScaleCase {
    double from;
    BadgeScaleDirection direction;
    double expected;
};

class BadgeScale : public ::testing::TestWithParam<ScaleCase> {};

// Exact: the result is the double nearest to the tenth.
TEST_P(BadgeScale, StepsByTenthsWithinItsBounds) {
    EXPECT_EQ(CloneBadgeScale{GetParam().from}.adjusted(GetParam().direction).value, GetParam().expected);
}

// Plain arithmetic is not enough: 0.8 - 0.1 gives 0.7000000000000001 in doubles, so the result has
// to be rounded to the tenth. Values between or beyond the steps are brought back too: 0.75 less
// 0.1 is 0.65 and rises to the minimum 0.7, and 9.0 less 0.1 falls to the maximum 1.4.
INSTANTIATE_TEST_SUITE_P(Badge, BadgeScale,
                         ::testing::Values(ScaleCase{0.8, BadgeScaleDirection::decrease, 0.7},
                                           ScaleCase{0.7, BadgeScaleDirection::decrease, 0.7},
                                           ScaleCase{0.75, BadgeScaleDirection::decrease, 0.7},
                                           ScaleCase{1.35, BadgeScaleDirection::increase, 1.4},
                                           ScaleCase{1.4, BadgeScaleDirection::increase, 1.4},
                                           ScaleCase{1.0, BadgeScaleDirection::increase, 1.1},
                                           ScaleCase{1.0, BadgeScaleDirection::decrease, 0.9},
                                           ScaleCase{0.7, BadgeScaleDirection::increase, 0.8},
                                           ScaleCase{9.0, BadgeScaleDirection::decrease, 1.4}));

TEST(BadgeJson, RoundTripsAndWritesTheCaseObject) {
    CloneBadge badge{CloneBadgeContent::symbol("star.fill"), {0.5, 0.25, 1}, {-1, -0.5}, {1.2}};
    // Members are written in alphabetical order, hence blue before green before red. The content
    // is an object with a single key that names the case and holds its value under "_0".
    EXPECT_EQ(encoded(badge),
              R"({"color":{"blue":1,"green":0.25,"red":0.5},"content":{"symbol":{"_0":"star.fill"}},)"
              R"("position":{"horizontal":-1,"vertical":-0.5},"scale":{"value":1.2}})");
    EXPECT_EQ(decoded<CloneBadge>(encoded(badge)), badge);
    EXPECT_EQ(decoded<CloneBadge>(encoded(CloneBadge::standard())), CloneBadge::standard());
}

// The state file streams a badge without building its JSON value: the bytes must be the
// canonical writer's pretty form of that value, for either content and any stored numbers.
TEST(BadgeJson, StreamedTextIsThePrettyFormOfItsValue) {
    // The third badge carries the awkward values: a quote, a slash and non-ASCII text to escape or
    // keep, and a repeating fraction, a negative zero, a tiny number and one just off a tenth to
    // format.
    const CloneBadge badges[] = {
        CloneBadge::standard(),
        {CloneBadgeContent::symbol("star.fill"), {0.5, 0.25, 1}, {-1, -0.5}, {1.2}},
        {CloneBadgeContent::text("a/\"b\" 工作"), {1.0 / 3, -0.0, 1e-7}, {CloneBadgePosition::minimumHorizontal, 0}, {0.7000000000000001}},
    };
    for (const CloneBadge& badge : badges)
        EXPECT_EQ(prettyRecordText(badge).value(), json::writePretty(badge.toJson()).value());
    // The byte 0xff never occurs in valid UTF-8, so there is no text to write and the result is
    // empty instead of broken JSON.
    EXPECT_FALSE(prettyRecordText(CloneBadge{CloneBadgeContent::text("\xff"), {}, {}, {}}));
}

TEST(BadgeJson, RefusesWhatIsNotABadge) {
    // Holds the valid middle part of the object, so that a case below varies only the content
    // before it or the scale after it.
    const std::string rest = R"("color":{"red":0,"green":0,"blue":0},"position":{"horizontal":0,"vertical":0})";
    // Two cases at once and no case at all fail with the same message, because exactly one key
    // must say which content it is.
    EXPECT_EQ(decodingError<CloneBadge>(R"({"content":{"text":{"_0":"a"},"symbol":{"_0":"b"}},)" + rest +
                                        R"(,"scale":{"value":1}})"),
              "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodingError<CloneBadge>(R"({"content":{},)" + rest + R"(,"scale":{"value":1}})"),
              "Invalid number of keys found, expected one.");
    // The first of these lacks the scale, which has no default when decoding; the second has a
    // number where the text belongs.
    EXPECT_TRUE(decodingError<CloneBadge>(R"({"content":{"text":{"_0":"a"}},)" + rest + "}"));
    EXPECT_TRUE(decodingError<CloneBadge>(R"({"content":{"text":{"_0":7}},)" + rest + R"(,"scale":{"value":1}})"));
    // Numbers are taken as stored, and other members ignored.
    EXPECT_EQ(decodingError<CloneBadge>(R"({"content":{"text":{"_0":"a"}},"x":1,)" + rest + R"(,"scale":{"value":9}})"),
              std::nullopt);
}

TEST(BadgeColor, ZeroAndNegativeZeroAreEqualAndHashAlike) {
    BadgeColor positive{0, 0.5, 1};
    BadgeColor negative{-0.0, 0.5, 1};
    EXPECT_EQ(positive, negative);
    // Equal values must hash alike or unordered containers lose them. Negative zero equals zero
    // but has other bits, so hashing the raw bytes would break this.
    EXPECT_EQ(std::hash<BadgeColor>{}(positive), std::hash<BadgeColor>{}(negative));
}

TEST(BadgeSymbols, AreTheSymbolImageNames) {
    EXPECT_EQ(rawValue(CloneBadgeSymbol::building), "building.2.fill");
    EXPECT_EQ(fromRawValue<CloneBadgeSymbol>("gamecontroller.fill"), CloneBadgeSymbol::game);
    EXPECT_EQ(fromRawValue<CloneBadgeSymbol>("circle"), std::nullopt);
    EXPECT_EQ(allCases<CloneBadgeSymbol>().size(), 16u);
}

TEST(DefaultBadge, TakesItsTextFromTheLanguage) {
    auto texts = shippedLocalization();
    auto chinese = CloneBadge::localizedDefault(AppLanguage::simplifiedChinese, texts);
    EXPECT_EQ(chinese, CloneBadge::standard());
    auto english = CloneBadge::localizedDefault(AppLanguage::english, texts);
    // Only the content follows the language; colour, position and scale stay those of the standard
    // badge.
    EXPECT_EQ(english.content, CloneBadgeContent::text("Work"));
    EXPECT_EQ(english.color, BadgeColor::defaultColor());
    EXPECT_EQ(english.position, CloneBadgePosition::standard());
    EXPECT_EQ(english.scale, CloneBadgeScale::standard());
}

// User-perceived characters: the 👍🏽 and the family are one each, as is a flag after an
// emoji (Qt's segmenter alone splits that one), and a letter with its combining accent.
TEST(Graphemes, CountEmojiFlagsAndCombiningMarksOnce) {
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("工作"), 2u);
    EXPECT_EQ(graphemeCount("e\u0301"), 1u);
    EXPECT_EQ(graphemeCount("\U0001F44D\U0001F3FD"), 1u);
    // Zero-width joiners bind the three people into one character.
    EXPECT_EQ(graphemeCount("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1u);
    EXPECT_EQ(graphemeCount("\U0001F44D\U0001F1E8\U0001F1F3"), 2u);
    // Regional indicators pair up from the left: five of them make two flags and one left over,
    // which counts by itself.
    EXPECT_EQ(graphemeCount("\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5\U0001F1E8"), 3u);
    // The accented letter, the family, the flag and the final a make four.
    EXPECT_EQ(graphemeCount("e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F1E8\U0001F1F3a"), 4u);
}

TEST(Graphemes, PrefixNeverSplitsACharacter) {
    std::string text = "e\u0301\U0001F44D\U0001F3FD\U0001F1E8\U0001F1F3x";
    EXPECT_EQ(graphemePrefix(text, 1), "e\u0301");
    EXPECT_EQ(graphemePrefix(text, 2), "e\u0301\U0001F44D\U0001F3FD");
    EXPECT_EQ(graphemePrefix(text, 3), "e\u0301\U0001F44D\U0001F3FD\U0001F1E8\U0001F1F3");
    // Asking for more characters than there are gives the whole text.
    EXPECT_EQ(graphemePrefix(text, 10), text);
    EXPECT_EQ(graphemePrefix(text, 0), "");
}

TEST(BadgeEditorState, FromNoBadgeShowsTheHiddenDefault) {
    auto texts = shippedLocalization();
    auto english = CloneBadgeEditorState::make(std::nullopt, AppLanguage::english, texts);
    EXPECT_FALSE(english.isVisible);
    EXPECT_EQ(english.kind, CloneBadgeKind::text);
    EXPECT_EQ(english.text, "Work");
    // The limit depends on the language, 10 characters in English and 5 in Chinese, and the tests
    // below rely on both.
    EXPECT_EQ(english.maximumTextLength, 10u);
    EXPECT_EQ(english.color, BadgeColor::defaultColor());
    EXPECT_EQ(english.position, CloneBadgePosition::standard());
    EXPECT_EQ(english.scale, CloneBadgeScale::standard());
    EXPECT_EQ(CloneBadgeEditorState::make(std::nullopt, AppLanguage::simplifiedChinese, texts).maximumTextLength, 5u);
    // `system` counts as the language it resolves to.
    EXPECT_EQ(CloneBadgeEditorState::make(std::nullopt, AppLanguage::system, shippedLocalization({"zh-TW"}))
                  .maximumTextLength,
              5u);
}

TEST(BadgeEditorState, KeepsTheFirstCharactersTheFieldAccepts) {
    auto texts = shippedLocalization();
    CloneBadge badge = CloneBadge::standard();
    // Seven ideographs against a limit of five: the last two are dropped.
    badge.content = CloneBadgeContent::text("一二三四五六七");
    badge.position = {-0.5, -0.25};
    auto state = CloneBadgeEditorState::make(badge, AppLanguage::simplifiedChinese, texts);
    EXPECT_TRUE(state.isVisible);
    EXPECT_EQ(state.text, "一二三四五");
    // A text badge has no symbol, so the state offers the briefcase in case the user switches
    // kind.
    EXPECT_EQ(state.symbol, CloneBadgeSymbol::briefcase);
    EXPECT_EQ(state.position, badge.position);
    // The family and eleven letters are twelve characters. The English limit of ten keeps the
    // family and nine letters, so the text ends at i; counting code points would cut it sooner.
    badge.content = CloneBadgeContent::text("\U0001F468\u200D\U0001F469\u200D\U0001F467abcdefghijk");
    EXPECT_EQ(CloneBadgeEditorState::make(badge, AppLanguage::english, texts).text,
              "\U0001F468\u200D\U0001F469\u200D\U0001F467abcdefghi");
}

TEST(BadgeEditorState, FromASymbolBadgeKeepsTheDefaultText) {
    auto texts = shippedLocalization();
    CloneBadge badge = CloneBadge::standard();
    badge.content = CloneBadgeContent::symbol("star.fill");
    auto state = CloneBadgeEditorState::make(badge, AppLanguage::english, texts);
    EXPECT_EQ(state.kind, CloneBadgeKind::symbol);
    EXPECT_EQ(state.symbol, CloneBadgeSymbol::star);
    EXPECT_EQ(state.text, "Work");
    // A name outside the known symbols falls back to the briefcase as well.
    badge.content = CloneBadgeContent::symbol("circle");
    EXPECT_EQ(CloneBadgeEditorState::make(badge, AppLanguage::english, texts).symbol, CloneBadgeSymbol::briefcase);
}

}  // namespace
}  // namespace velmar::app
