/*
 * Runs a table of formats through formatText, which fills directives such as %@, %lld and %.2f
 * from a list of typed arguments, and compares the text that comes back. A directive that cannot
 * be filled is expected to stay as written, not to fail. Two more tests cover textDirectives,
 * which lists what a format asks for, and escapedForFormat, which lets a text pass through a
 * format unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "app/model/TextFormat.h"

namespace velmar::app {
namespace {

struct FormatCase {
    // The generator at the end of the suite makes this a part of the test's name, so it must be
    // unique and made of letters and digits.
    std::string name;
    std::string format;
    TextArguments arguments;
    std::string expected;
};

class Formatting : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formatting, FillsInTheArguments) {
    EXPECT_EQ(formatText(GetParam().format, GetParam().arguments), GetParam().expected);
}

// 1.25 is exact in binary, so %.1f meets a tie and goes to the even digit, 1.2. Under %d, -2.9 is
// cut towards zero to -2.
INSTANTIATE_TEST_SUITE_P(
    Text, Formatting,
    ::testing::Values(
        FormatCase{"Text", "%@ Clone", {"Notes"}, "Notes Clone"},
        FormatCase{"LongInteger", "%lld items", {std::int64_t{-42}}, "-42 items"},
        FormatCase{"LargestUnsigned", "%llu", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
        FormatCase{"Integer", "%d of %d", {3, 7}, "3 of 7"},
        FormatCase{"FixedDecimals", "%.1f GB", {1.25}, "1.2 GB"},
        FormatCase{"DefaultPrecision", "%f", {0.5}, "0.500000"},
        FormatCase{"EmptyPrecisionIsZero", "%.f", {2.6}, "3"},
        FormatCase{"PercentSign", "100%% of %@", {"it"}, "100% of it"},
        FormatCase{"Positional", "%2$@ → %1$@", {"a", "b"}, "b → a"},
        FormatCase{"PositionalNumbers", "%2$lld/%1$.2f", {0.5, 9}, "9/0.50"},
        FormatCase{"NumberForText", "%@", {12}, "12"},
        FormatCase{"FractionForText", "%@", {1.5}, "1.5"},
        FormatCase{"TextForNumber", "%lld files", {"many"}, "many files"},
        FormatCase{"FractionForInteger", "%d", {-2.9}, "-2"},
        FormatCase{"IntegerForDecimal", "%.2f", {3}, "3.00"},
        FormatCase{"MissingArgumentStays", "%@ and %@", {"one"}, "one and %@"},
        FormatCase{"PositionPastTheArgumentsStays", "%3$@", {"a"}, "%3$@"},
        FormatCase{"PositionZeroStays", "%0$@", {"a"}, "%0$@"},
        FormatCase{"UnknownDirectiveStays", "%s %x %@", {"a"}, "%s %x a"},
        FormatCase{"TrailingPercentStays", "50%", {"a"}, "50%"},
        FormatCase{"PercentBeforeSpaceStays", "% of %@", {"a"}, "% of a"},
        FormatCase{"HugePrecisionStays", "%.999f", {1.0}, "%.999f"},
        FormatCase{"HugePositionStays", "%99999999999$@", {"a"}, "%99999999999$@"},
        FormatCase{"ExtraArgumentsIgnored", "plain", {"a", 1}, "plain"},
        FormatCase{"Utf8Untouched", "“%@”—完成", {"分身"}, "“分身”—完成"}),
    [](const auto& info) { return info.param.name; });

TEST(TextDirectives, ListArgumentPositionsAndConversions) {
    // Positions count from zero: %2$ gives 1 and %1$ gives 0. Numbered directives do not advance
    // the running count, so %lld still takes argument 0. Neither %% nor the unknown %s is listed.
    std::vector<TextDirective> expected{{1, TextConversion::text, std::nullopt},
                                        {0, TextConversion::decimal, 2},
                                        {0, TextConversion::integer, std::nullopt}};
    EXPECT_EQ(textDirectives("%2$@ %1$.2f %% %lld %s"), expected);
}

TEST(EscapedForFormat, ReadsAsItselfInAFormat) {
    // Unescaped, the %@ and %1$@ in here would take the x meant for the directive appended after
    // the name.
    std::string name = "100% %@ %1$@";
    EXPECT_EQ(formatText(escapedForFormat(name) + " %@", {"x"}), name + " x");
}

}  // namespace
}  // namespace velmar::app
