/*
 * Compares what writeCompact and writePretty give for one awkward document with golden files byte
 * for byte, then parses those files back to the same value. The parser is tested on loose white
 * space, broken text, and its limits on depth and on the number of values. A table of values that
 * JSON cannot hold must be refused by both writers with an error instead of output. The golden
 * tests share sampleDocument, so a change to it needs new fixture files as well.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/values/CanonicalJson.h"
#include "tests/support/ProcessorTime.h"

namespace velmar::json {
namespace {

// Binary mode keeps line ends as they are, since the tests compare bytes. A missing file fails the
// test but does not stop it: the caller then gets an empty string.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(VELMAR_FIXTURES_DIR) + "/json/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Members are added out of order on purpose: the writer must sort them.
Json sampleDocument() {
    Json document;
    document["zeta"] = "a/b//c";
    // The two bytes are the UTF-8 form of é, used here as a key and as a value.
    document["\xc3\xa9"] = "\xc3\xa9";
    document["text"] = "引号\"反斜杠\\😀";
    document["controls"] = std::string("\b\f\n\r\t\x01\x1f\x7f");
    // The numbers sit where shortest-digits printing is easily wrong: 5e-324 is the smallest
    // positive double, and 0.1 * 3 * 10 comes to 3.0000000000000004, not 3.
    document["numbers"] = Json::array({0.1, 1.5, 100.0, -0.0, 1e21, 5e-324, std::numeric_limits<double>::max(),
                                       0.1 * 3 * 10, 786000000.123});
    document["alpha"] = {{"none", Json::array()},
                         {"nested", Json::array({1, -2, std::numeric_limits<std::uint64_t>::max(), true, false, nullptr})},
                         {"empty", Json::object()}};
    document["Upper"] = 1;
    return document;
}

TEST(CanonicalJsonTest, CompactFormMatchesTheGoldenBytes) {
    auto written = writeCompact(sampleDocument());
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, readFixture("canonical-compact.json"));
}

TEST(CanonicalJsonTest, PrettyFormMatchesTheGoldenBytes) {
    auto written = writePretty(sampleDocument());
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, readFixture("canonical-pretty.json"));
}

TEST(CanonicalJsonTest, BothFormsReadBackToTheSameValue) {
    for (const auto& name : {"canonical-compact.json", "canonical-pretty.json"}) {
        auto parsed = parse(readFixture(name));
        ASSERT_TRUE(parsed) << name;
        // -0 reads back as an integer zero; compare everything else exactly.
        Json expected = sampleDocument();
        // Index 3 is the -0.0 of sampleDocument. Both sides are set, so the comparison leaves out
        // this element alone.
        expected["numbers"][3] = 0;
        (*parsed)["numbers"][3] = 0;
        EXPECT_EQ(*parsed, expected) << name;
    }
}

TEST(CanonicalJsonTest, ParseAcceptsAnyOrderAndWhiteSpaceAndRefusesBrokenText) {
    auto parsed = parse(" {\n\t\"b\" : [ 1 , 2 ] ,\r\n \"a\":\"x\\/y\" } ");
    ASSERT_TRUE(parsed);
    // The keys come back sorted, and the slash, which the parser reads as a plain "/", is written
    // escaped again.
    EXPECT_EQ(*writeCompact(*parsed), R"({"a":"x\/y","b":[1,2]})");
    // In order: no text, an object left open, a trailing comma, text after the end, a missing
    // comma, single quotes and a leading zero.
    for (const char* broken : {"", "{", "{\"a\":1,}", "{\"a\":1} x", "[1 2]", "'a'", "{\"a\":01}"}) {
        EXPECT_FALSE(parse(broken)) << broken;
    }
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CanonicalJsonTest, ParseRefusesDocumentsNestedPastTheLimitWhileItReads) {
    EXPECT_TRUE(parse(nested(maximumJsonDepth)));
    auto tooDeep = parse(nested(maximumJsonDepth + 1));
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error().message, "The JSON data is nested too deeply.");
    // Objects and arrays both count as levels: object, array, object, array make four, so a limit
    // of 3 must refuse the same text.
    EXPECT_TRUE(parse(R"({"a":[{"b":[1]}]})", 4));
    EXPECT_FALSE(parse(R"({"a":[{"b":[1]}]})", 3));

    // Eight megabytes of "[" stop at the limit, long before the end of the text: they cost a
    // small part of what reading a text of their size does.
    const std::string brackets(8 << 20, '['), text = '"' + std::string((8 << 20) - 2, 's') + '"';
    const auto refused = testing::threadProcessorTime([&] { EXPECT_FALSE(parse(brackets)); });
    const auto read = testing::threadProcessorTime([&] { EXPECT_TRUE(parse(text)); });
    // The factor of ten compares two runs on the same machine, so the test needs no fixed time
    // limit that a slow machine would miss.
    EXPECT_LT(10 * refused, read) << "processor time, against reading a text of the same size";
}

TEST(CanonicalJsonTest, ParseCountsEveryValueAndContainerAgainstTheLimit) {
    EXPECT_TRUE(parse(R"({"a":[1,"x",{}]})", maximumJsonDepth, 5));  // the object, the array and its three
    auto tooMany = parse(R"({"a":[1,"x",{}]})", maximumJsonDepth, 4);
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().message, "The JSON data holds too many values.");
}

struct RefusedCase {
    const char* name;
    Json value;
};

class CanonicalJsonRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CanonicalJsonRefusalTest, BothFormsRefuse) {
    auto compact = writeCompact(GetParam().value);
    auto pretty = writePretty(GetParam().value);
    ASSERT_FALSE(compact);
    ASSERT_FALSE(pretty);
    EXPECT_FALSE(compact.error().message.empty());
}

// Puts the value two levels down, behind a valid 1, so a writer must find it after it has begun
// its output.
Json inObject(Json value) { return Json{{"outer", Json::array({1, std::move(value)})}}; }
Json withKey(std::string key) { return Json{{std::move(key), 1}}; }

// "a\x80" "b" is split because a hexadecimal escape would take the b as another digit. The encoded
// surrogate is U+D800, and the sequence beyond Unicode is U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(
    Values, CanonicalJsonRefusalTest,
    ::testing::Values(RefusedCase{"nan", inObject(std::nan(""))},
                      RefusedCase{"infinity", inObject(std::numeric_limits<double>::infinity())},
                      RefusedCase{"negativeInfinity", -std::numeric_limits<double>::infinity()},
                      RefusedCase{"loneContinuationByte", inObject("a\x80" "b")},
                      RefusedCase{"truncatedSequence", inObject("\xe4\xb8")},
                      RefusedCase{"overlongSlash", inObject("\xc0\xaf")},
                      RefusedCase{"encodedSurrogate", inObject("\xed\xa0\x80")},
                      RefusedCase{"beyondUnicode", inObject("\xf4\x90\x80\x80")},
                      RefusedCase{"invalidByte", inObject("\xff")},
                      RefusedCase{"invalidKey", withKey("k\xfe")},
                      RefusedCase{"binary", Json::binary({1, 2, 3})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::json
