/*
 * Checks the property list reader and writer against one sample tree, malformed input, costly
 * input and exact limits, then against files on disk. The sample exists twice, as XML text and as
 * the tree built by expectedSample, and the two must be changed together. Binary input comes from
 * libplist through binaryOf, or is put together byte by byte where libplist would not produce such
 * a list. The parameterised suites take their inputs from tables, so a new case is one more entry.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>

#include "platform/fs/FileOps.h"
#include "platform/plist/PropertyList.h"
#include "tests/platform/plist/CostlyPropertyLists.h"
#include "tests/support/ProcessorTime.h"
#include "tests/support/TestSupport.h"

namespace velmar::plist {
namespace {

// Several values are picked for what a careless reader would lose. Large is 2^53 + 1, which a
// double cannot hold, so integers must not pass through floating point. Built lies 1 minute 40
// seconds after the start of 2001, the zero point of Timestamp, and so reads as 100.
const std::string sampleXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Sample</string>
	<key>CFBundleIdentifier</key>
	<string>com.example.sample</string>
	<key>CFBundleDisplayName</key>
	<string>示例 &amp; 样本 😀</string>
	<key>LSUIElement</key>
	<true/>
	<key>NSHighResolutionCapable</key>
	<false/>
	<key>Count</key>
	<integer>-42</integer>
	<key>Large</key>
	<integer>9007199254740993</integer>
	<key>Ratio</key>
	<real>0.25</real>
	<key>Built</key>
	<date>2001-01-01T00:01:40Z</date>
	<key>Blob</key>
	<data>AP8Q</data>
	<key>CFBundleURLTypes</key>
	<array>
		<dict>
			<key>CFBundleURLSchemes</key>
			<array>
				<string>sample</string>
			</array>
		</dict>
	</array>
</dict>
</plist>
)";

Value expectedSample() {
    return Value(Dictionary{
        {"CFBundleExecutable", "Sample"},
        {"CFBundleIdentifier", "com.example.sample"},
        {"CFBundleDisplayName", "示例 & 样本 😀"},
        {"LSUIElement", true},
        {"NSHighResolutionCapable", false},
        {"Count", -42},
        {"Large", std::int64_t{9007199254740993}},
        {"Ratio", 0.25},
        {"Built", Timestamp{100}},
        {"Blob", Bytes{0x00, 0xff, 0x10}},
        {"CFBundleURLTypes", Array{Dictionary{{"CFBundleURLSchemes", Array{"sample"}}}}},
    });
}

// The binary form of an XML property list, made by the library itself.
Bytes binaryOf(const std::string& xml) {
    // Starts as null so that the check below can tell whether libplist built a tree.
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns Bytes.
    EXPECT_NE(root, nullptr);
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    // The buffer belongs to libplist, so its bytes are copied out before it is freed.
    Bytes out(binary, binary + length);
    plist_to_bin_free(binary);
    plist_free(root);
    return out;
}

TEST(PropertyListTest, ReadsXmlAndBinaryFormsToTheSameTree) {
    auto fromXml = parse(bytesOf(sampleXml));
    ASSERT_TRUE(fromXml) << fromXml.error().message;
    EXPECT_EQ(*fromXml, expectedSample());

    Bytes binary = binaryOf(sampleXml);
    ASSERT_GE(binary.size(), 8u);
    // Proves that the input really is in binary form; otherwise the second parse could repeat the
    // XML path unnoticed.
    EXPECT_EQ(textOf(Bytes(binary.begin(), binary.begin() + 8)), "bplist00");
    auto fromBinary = parse(binary);
    ASSERT_TRUE(fromBinary) << fromBinary.error().message;
    EXPECT_EQ(*fromBinary, expectedSample());
}

TEST(PropertyListTest, AccessorsGiveValuesOnlyOfTheirOwnType) {
    Value sample = expectedSample();
    EXPECT_EQ(sample.string("CFBundleExecutable"), "Sample");
    EXPECT_EQ(sample.boolean("LSUIElement"), true);
    EXPECT_EQ(sample.boolean("NSHighResolutionCapable"), false);
    EXPECT_EQ(sample.integer("Count"), -42);
    // A value of another type gives nullopt, just as a missing key does: Count is not turned into
    // the text -42, nor Ratio into true.
    EXPECT_EQ(sample.string("Count"), std::nullopt);
    EXPECT_EQ(sample.integer("CFBundleExecutable"), std::nullopt);
    EXPECT_EQ(sample.boolean("Ratio"), std::nullopt);
    EXPECT_EQ(sample.string("Missing"), std::nullopt);
    EXPECT_EQ(sample.find("Missing"), nullptr);

    // find gives a pointer into the tree, so sample has to outlive types and first.
    const Value* types = sample.find("CFBundleURLTypes");
    ASSERT_NE(types, nullptr);
    ASSERT_NE(types->as<Array>(), nullptr);
    const Value& first = types->as<Array>()->front();
    EXPECT_TRUE(first.isDictionary());
    EXPECT_EQ(first.find("CFBundleURLSchemes")->as<Array>()->front(), Value("sample"));

    // Dictionary access on anything else finds nothing.
    EXPECT_EQ(Value("text").find("CFBundleExecutable"), nullptr);
    EXPECT_EQ(Value(Array{}).string("x"), std::nullopt);
}

TEST(PropertyListTest, XmlWriteReadsBackAndKeepsSignedIntegers) {
    Value tree = expectedSample();
    tree.as<Dictionary>()->insert_or_assign("Empty", Array{});
    // INT64_MIN has no positive counterpart in 64 bits, so a writer that negates the number before
    // printing it would fail here.
    tree.as<Dictionary>()->insert_or_assign("Nested", Dictionary{{"Deep", Dictionary{{"Min", std::int64_t{INT64_MIN}}}}});
    auto xml = toXml(tree);
    ASSERT_TRUE(xml) << xml.error().message;
    // The text is searched as well as read back, since a mistake shared by writer and reader would
    // survive the round trip.
    EXPECT_NE(xml->find("<integer>-42</integer>"), std::string::npos) << *xml;
    EXPECT_NE(xml->find("<date>2001-01-01T00:01:40Z</date>"), std::string::npos) << *xml;
    EXPECT_NE(xml->find("示例 &amp; 样本 😀"), std::string::npos) << *xml;
    auto back = parse(bytesOf(*xml));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, tree);
}

TEST(PropertyListTest, RefusesValuesThePropertyListCannotHold) {
    // Both numbers sit inside a container, so the refusal must travel up from the element to the
    // whole call.
    EXPECT_FALSE(toXml(Value(Dictionary{{"n", std::numeric_limits<double>::quiet_NaN()}})));
    EXPECT_FALSE(toXml(Value(Array{std::numeric_limits<double>::infinity()})));
}

class MalformedPropertyListTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedPropertyListTest, IsRefusedWithAMessage) {
    auto parsed = parse(bytesOf(GetParam()));
    ASSERT_FALSE(parsed);
    EXPECT_FALSE(parsed.error().message.empty());
}

// In order: no input, plain text, XML cut off inside a string, a binary header followed by zeros,
// and a binary list of 12 bytes. The fourth has room for the 32-byte trailer, but that trailer
// gives zero objects and zero-width offsets; the fifth is too short to hold a trailer at all.
INSTANTIATE_TEST_SUITE_P(Inputs, MalformedPropertyListTest,
                         ::testing::Values(std::string(), std::string("not a property list"),
                                           std::string(R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key><string>b)"),
                                           std::string("bplist00") + std::string(40, '\0'),
                                           std::string("bplist00\xff\xff\xff\xff", 12)));

TEST(PropertyListTest, ReadsTheRestOfWhatXmlAllows) {
    // The DOCTYPE has a > inside the quoted entity and another at the entity's end, so skipping to
    // the first > would stop too early. The pieces of one string are joined around CDATA,
    // character references and the comment, which adds nothing. Spaces around a number and line
    // breaks within data are ignored, 0x1F reads as 31, and of two equal keys the later one wins.
    const std::string xml = "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- a comment -->\n"
                            "<!DOCTYPE plist [ <!ENTITY unused \"x>y\"> ]>\n"
                            "<plist version=\"1.0\"><dict>"
                            "<key>a&lt;b</key><string>x<![CDATA[<&>]]>y<!-- gone -->&#x263A;&#65;</string>"
                            "<key>hex</key><integer> 0x1F </integer>"
                            "<key>empty</key><string/>"
                            "<key>none</key><array/>"
                            "<key>lines</key><data>\n\tAP8Q\n</data>"
                            "<key>when</key><date>2001-01-02T00:00:00.5Z</date>"
                            "<key>dup</key><true/><key>dup</key><false></false>"
                            "</dict></plist>";
    auto parsed = parse(bytesOf(xml));
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, Value(Dictionary{{"a<b", "x<&>y\u263a" "A"},
                                        {"hex", 31},
                                        {"empty", ""},
                                        {"none", Array{}},
                                        {"lines", Bytes{0x00, 0xff, 0x10}},
                                        {"when", Timestamp{86400.5}},
                                        {"dup", false}}));
}

// One text of 100,000 bytes, named by an array 200 times.
Bytes repeatedTextBinaryList() {
    // Marker 0x5f is a text whose length follows as an integer; 0x12 announces four bytes, and 00
    // 01 86 a0 is 100,000.
    Bytes text = {0x5f, 0x12, 0x00, 0x01, 0x86, 0xa0};
    text.insert(text.end(), 100'000, 'x');
    // An array with its count in one byte, then 200 references to object 1, the text. Read in
    // full, some 100 KB of input would become 20,000,000 bytes of text.
    Bytes array = {0xaf, 0x10, 200};
    array.insert(array.end(), 200, 1);
    std::vector<Bytes> objects{array, text};
    Bytes out = bytesOf("bplist00");
    // The offset table starts at 8 + 203 + 100,006 = 100,217, too far for the one-byte offsets of
    // binaryPropertyList, so offsets here take four bytes, highest first.
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), object.begin(), object.end());
    }
    const auto tableStart = static_cast<std::uint32_t>(out.size());
    for (auto offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(offset >> shift));
    Bytes trailer(32, 0);
    // Byte 6 is the offset width, byte 7 the reference width, and byte 15 the low byte of the
    // object count. The top object's index stays 0, which is the array.
    trailer[6] = 4;
    trailer[7] = 1;
    trailer[15] = 2;
    for (int i = 0; i < 4; ++i) trailer[28 + i] = static_cast<std::uint8_t>(tableStart >> (24 - 8 * i));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// The message is compared exactly, so a case passes only when the intended limit refuses it.
struct CostlyCase {
    const char* name;
    Bytes data;
    std::string message;
};

class CostlyPropertyListTest : public ::testing::TestWithParam<CostlyCase> {};

// Inputs that cost far more than their size are refused while they are read: none costs more
// than reading the largest list the limits accept.
TEST_P(CostlyPropertyListTest, IsRefusedWithinItsLimits) {
    const ReadLimits limits{.maximumBytes = 4 << 20, .maximumValues = 100'000};
    // Holds the result outside the timed lambda, so that only the parsing is measured and the
    // error can still be examined.
    std::optional<Expected<Value>> parsed;
    const auto refused = testing::threadProcessorTime([&] { parsed = parse(GetParam().data, limits); });
    ASSERT_FALSE(*parsed);
    EXPECT_EQ(parsed->error().message, GetParam().message);
    // 99,999 values and their array make exactly 100,000, in about 700 KB, so the value limit is
    // reached long before the byte limit.
    const Bytes largestAccepted = bytesOf(testing::manyValuesXml(limits.maximumValues - 1));  // and its array
    const auto accepted = testing::threadProcessorTime([&] { EXPECT_TRUE(parse(largestAccepted, limits)); });
    // The bound is relative, measured on the same machine in the same run, so it does not depend
    // on processor speed.
    EXPECT_LT(refused, 2 * accepted) << "processor time, against the largest list accepted";
}

// Each input stays below the limits it is not meant to hit: 200,000 nested arrays take 3,000,015
// bytes, under the 4,194,304 allowed. The self-containing array has one element, a reference to
// object 0, which is the array itself. The last input is one byte over the size limit.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CostlyPropertyListTest,
    ::testing::Values(
        CostlyCase{"DeeplyNestedXml", bytesOf(testing::nestedArraysXml(200'000)), "The property list is nested too deeply."},
        CostlyCase{"SelfContainingBinaryArray", testing::binaryPropertyList({{0xa1, 0}}), "The property list is nested too deeply."},
        CostlyCase{"DoublingBinaryArrays", testing::doublingBinaryPropertyList(), "The property list holds too many values."},
        CostlyCase{"ManyXmlValues",
                   bytesOf(testing::manyValuesXml(200'000)),
                   "The property list holds too many values."},
        CostlyCase{"OneTextNamedManyTimes", repeatedTextBinaryList(),
                   "The property list holds too much text or data."},
        CostlyCase{"LargerThanAllowed", Bytes((4 << 20) + 1, ' '), "The property list is too large."}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case sets a single limit and leaves the others at their defaults.
struct LimitCase {
    const char* name;
    std::string xml;
    ReadLimits limits;
    bool accepted;
};

class PropertyListLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The limits are inclusive, and the binary form of a list counts as its XML form does.
TEST_P(PropertyListLimitTest, HoldForBothForms) {
    const auto& limits = GetParam().limits;
    EXPECT_EQ(static_cast<bool>(parse(bytesOf(GetParam().xml), limits)), GetParam().accepted);
    EXPECT_EQ(static_cast<bool>(parse(binaryOf(GetParam().xml), limits)), GetParam().accepted);
}

// Counts as depth two but as three values, since the arrays are values too.
const std::string threeDeep = "<plist><array><array><true/></array></array></plist>";

INSTANTIATE_TEST_SUITE_P(
    Limits, PropertyListLimitTest,
    ::testing::Values(LimitCase{"DepthAtTheLimit", threeDeep, {.maximumDepth = 2}, true},
                      LimitCase{"DepthOverTheLimit", threeDeep, {.maximumDepth = 1}, false},
                      LimitCase{"ValuesAtTheLimit", threeDeep, {.maximumValues = 3}, true},
                      LimitCase{"ValuesOverTheLimit", threeDeep, {.maximumValues = 2}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyListTest, WritesAtomicallyWithTheGivenMode) {
    testing::TemporaryFolder folder;
    auto path = folder.path() / "Info.plist";
    // The old file has another mode, so the 0600 found later must come from the argument and not
    // from the file replaced.
    testing::writeTextFile(path, "old contents", 0644);
    auto before = fs::statPath(path);
    ASSERT_TRUE(before);

    ASSERT_TRUE(writeXmlFileAtomically(path, expectedSample(), 0600));

    auto read = readFile(path);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, expectedSample());
    auto after = fs::statPath(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->permissions(), 0600u);
    EXPECT_NE(after->inode, before->inode) << "the file was rewritten in place, not replaced";
    // The folder must hold nothing else, so a temporary file left behind by the write would show
    // up here.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Info.plist"});
}

TEST(PropertyListTest, ReportsAMissingFolderOrFile) {
    testing::TemporaryFolder folder;
    EXPECT_FALSE(writeXmlFileAtomically(folder.path() / "missing" / "Info.plist", expectedSample()));
    // The writer must not create the parent folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
    auto read = readFile(folder.path() / "absent.plist");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().systemCode, ENOENT);
}

}  // namespace
}  // namespace velmar::plist
