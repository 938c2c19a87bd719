/*
 * Checks the reader and writer of strings tables in UTF-8 and UTF-16, both by round trips and
 * against exact text and bytes. sampleTable is shared by the encoding and file tests, while
 * parseStrings is also given handwritten and broken input. The writer is told which encoding to
 * use, but the reader has to find it from the data alone.
 */
#include <gtest/gtest.h>

#include "platform/plist/StringsFile.h"
#include "tests/support/TestSupport.h"

namespace velmar::plist {
namespace {

// Holds what is easily lost on the way: quotes, backslashes, line breaks, characters that need two
// UTF-16 units, an empty value, and separators and comment marks that are plain text inside
// quotes.
const StringsTable sampleTable = {
    {"CFBundleDisplayName", "分身 2"},
    {"CFBundleName", "Velmar 分身"},
    {"quotes \"and\" backslash \\", "line one\nline two\tafter a tab"},
    {"outside the plane", "😀 𠀀"},
    {"empty", ""},
    {"a = b; c", "/* not a comment */ // nor this"},
};

// UTF-16 with the byte order turned around, mark included.
Bytes swappedPairs(Bytes data) {
    // Writing the bound as i + 1 keeps empty data from wrapping below zero and leaves an odd last
    // byte in place. The mark ff fe becomes fe ff.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    return data;
}

struct EncodingCase {
    const char* name;
    StringsEncoding encoding;
    bool bigEndian;
};

class StringsRoundTripTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(StringsRoundTripTest, ReadsBackWhatWasWritten) {
    Bytes data = serializeStrings(sampleTable, GetParam().encoding);
    // The writer gives little-endian UTF-16, so the big-endian input is made by swapping its
    // output.
    if (GetParam().bigEndian) data = swappedPairs(data);
    auto parsed = parseStrings(data);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, sampleTable);
}

INSTANTIATE_TEST_SUITE_P(Encodings, StringsRoundTripTest,
                         ::testing::Values(EncodingCase{"utf8", StringsEncoding::utf8, false},
                                           EncodingCase{"utf16LittleEndian", StringsEncoding::utf16, false},
                                           EncodingCase{"utf16BigEndian", StringsEncoding::utf16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringsFileTest, WritesSortedEscapedLines) {
    StringsTable table = {{"b", "say \"hi\"\\\n"}, {"a", "中"}};
    // The entries are given as b, a and must come out as a, b. The text also starts directly with
    // a quote, so UTF-8 is written without a mark.
    EXPECT_EQ(textOf(serializeStrings(table)), "\"a\" = \"中\";\n\"b\" = \"say \\\"hi\\\"\\\\\\n\";\n");
}

TEST(StringsFileTest, WritesLittleEndianUtf16WithAMarkAndSurrogatePairs) {
    Bytes expected = {0xff, 0xfe};
    // The emoji becomes the two units D83D DE00, so its bytes are 3d d8 00 de, low byte first
    // within each unit.
    for (char16_t unit : std::u16string(u"\"k\" = \"\U0001F600\u4E2D\";\n")) {
        expected.push_back(static_cast<std::uint8_t>(unit & 0xff));
        expected.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    EXPECT_EQ(serializeStrings({{"k", "😀中"}}, StringsEncoding::utf16), expected);
}

TEST(StringsFileTest, ReadsCommentsEscapesMarksAndBareKeys) {
    const std::string text =
        "\xef\xbb\xbf/* A header comment\n   over two lines */\n"
        "// a line comment\n"
        "\"escaped\" = \"\\U4E2D\\u6587 \\UD83D\\UDE00 \\\"q\\\" \\\\ \\t\\n\\r\";\n"
        "  \"spaced\"\t=\r\n\"value\" /* inline */ ;\n"
        "\"bare\";\n"
        "\"last\"=\"no line break at the end\";";
    auto parsed = parseStrings(bytesOf(text));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, (StringsTable{{"escaped", "中文 😀 \"q\" \\ \t\n\r"},
                                     {"spaced", "value"},
                                     {"bare", "bare"},
                                     {"last", "no line break at the end"}}));
}

TEST(StringsFileTest, ReadsAndWritesFiles) {
    testing::TemporaryFolder folder;
    auto path = folder.path() / "InfoPlist.strings";
    ASSERT_TRUE(writeStringsFileAtomically(path, sampleTable, StringsEncoding::utf16));
    auto read = readStringsFile(path);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, sampleTable);
    EXPECT_FALSE(readStringsFile(folder.path() / "absent.strings"));
}

struct MalformedCase {
    const char* name;
    Bytes data;
};

class MalformedStringsTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedStringsTest, IsRefusedWithAMessage) {
    auto parsed = parseStrings(GetParam().data);
    ASSERT_FALSE(parsed);
    EXPECT_FALSE(parsed.error().message.empty());
}

// In unterminatedString the semicolon belongs to the open string. The surrogate cases cover a high
// half alone, one followed by a letter, and a low half alone, both as escapes and as raw UTF-16;
// oddUtf16 ends in half a unit.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedStringsTest,
    ::testing::Values(MalformedCase{"missingSemicolon", bytesOf("\"a\" = \"b\"\n\"c\" = \"d\";")},
                      MalformedCase{"unterminatedString", bytesOf("\"a\" = \"b;")},
                      MalformedCase{"unterminatedComment", bytesOf("\"a\" = \"b\"; /* open")},
                      MalformedCase{"bareWord", bytesOf("a = \"b\";")},
                      MalformedCase{"missingValue", bytesOf("\"a\" = ;")},
                      MalformedCase{"badEscape", bytesOf("\"a\" = \"\\UZZZZ\";")},
                      MalformedCase{"shortEscape", bytesOf("\"a\" = \"\\U12")},
                      MalformedCase{"loneHighSurrogateEscape", bytesOf("\"a\" = \"\\UD83D\";")},
                      MalformedCase{"highSurrogateThenLetterEscape", bytesOf("\"a\" = \"\\UD83D\\U0041\";")},
                      MalformedCase{"loneLowSurrogateEscape", bytesOf("\"a\" = \"\\UDE00\";")},
                      MalformedCase{"oddUtf16", Bytes{0xff, 0xfe, '"', 0, 'a'}},
                      MalformedCase{"utf16LoneLowSurrogate", Bytes{0xff, 0xfe, 0x00, 0xdc}},
                      MalformedCase{"utf16CutPair", Bytes{0xff, 0xfe, 0x3d, 0xd8}},
                      MalformedCase{"utf16HighThenLetter", Bytes{0xff, 0xfe, 0x3d, 0xd8, 'a', 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringsFileTest, ErrorSaysWhere) {
    auto parsed = parseStrings(bytesOf("\"a\" = \"b\";\n\"c\" \"d\";"));
    ASSERT_FALSE(parsed);
    // Positions count from 0: the first line with its break takes bytes 0 to 10, "c" takes 11 to
    // 13 and the space 14, so the quote found instead of a semicolon is at 15.
    EXPECT_EQ(parsed.error().message, "The table cannot be read at byte 15: expected \";\".");
}

}  // namespace
}  // namespace velmar::plist
