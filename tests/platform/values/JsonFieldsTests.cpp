/*
 * Tests the helpers that read typed values out of a JSON object and write optional ones into it.
 * One table feeds each reader a document that parses but holds a wrong member, and expects
 * FieldError. The other tests read values at the limits of their types, check that null and absent
 * members give no value, and write optionals back through writeCompact.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/values/JsonFields.h"

namespace velmar::json {
namespace {

enum class Colour { red, green };

// An unknown text gives no value instead of throwing; asEnum has to turn that into a FieldError,
// which the unknownEnum case checks.
std::optional<Colour> colourFromWire(const std::string& text) {
    if (text == "red") return Colour::red;
    if (text == "green") return Colour::green;
    return std::nullopt;
}

// The read function returns nothing, because a case is about the exception and not about the
// value.
struct FieldCase {
    const char* name;
    const char* document;
    std::function<void(const Json&)> read;
};

class FieldErrorTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldErrorTest, Throws) {
    auto document = parse(GetParam().document);
    // The document itself must parse. Otherwise a case with broken JSON would say nothing about
    // the reader.
    ASSERT_TRUE(document) << GetParam().document;
    EXPECT_THROW(GetParam().read(*document), FieldError);
}

// These wrappers fix the integer type, so the table can name a plain function for each width.
void readInt32(const Json& o) { readInteger<std::int32_t>(o, "n"); }
void readUInt32(const Json& o) { readInteger<std::uint32_t>(o, "n"); }
void readInt64(const Json& o) { readInteger<std::int64_t>(o, "n"); }

// The integer cases lie one step outside a range: 2147483648 is one more than INT32_MAX,
// 4294967296 is 2^32, and 9223372036854775808 is 2^63, which fits uint64 but not int64. "Zg" is
// base64 without its "==" padding. The optional readers excuse only a missing value: a wrong type
// or a number out of range still throws.
INSTANTIATE_TEST_SUITE_P(
    Readers, FieldErrorTest,
    ::testing::Values(
        FieldCase{"missingString", R"({"other":"x"})", [](const Json& o) { readString(o, "s"); }},
        FieldCase{"nullRequired", R"({"s":null})", [](const Json& o) { readString(o, "s"); }},
        FieldCase{"numberForString", R"({"s":1})", [](const Json& o) { readString(o, "s"); }},
        FieldCase{"stringForBool", R"({"b":"true"})", [](const Json& o) { readBool(o, "b"); }},
        FieldCase{"numberForBool", R"({"b":1})", [](const Json& o) { readBool(o, "b"); }},
        FieldCase{"stringForInteger", R"({"n":"1"})", readInt32},
        FieldCase{"int32Overflow", R"({"n":2147483648})", readInt32},
        FieldCase{"int32Underflow", R"({"n":-2147483649})", readInt32},
        FieldCase{"negativeIntoUnsigned", R"({"n":-1})", readUInt32},
        FieldCase{"uint32Overflow", R"({"n":4294967296})", readUInt32},
        FieldCase{"uint64IntoInt64", R"({"n":9223372036854775808})", readInt64},
        FieldCase{"fractionIntoInteger", R"({"n":1.5})", readInt32},
        FieldCase{"beyondUint64", R"({"n":18446744073709551616})", readInt64},
        FieldCase{"stringForDouble", R"({"d":"1.5"})", [](const Json& o) { readDouble(o, "d"); }},
        FieldCase{"badUuid", R"({"u":"{00112233-4455-6677-8899-AABBCCDDEEFF}"})",
                  [](const Json& o) { readUuid(o, "u"); }},
        FieldCase{"badBase64", R"({"d":"Zg"})", [](const Json& o) { readBytes(o, "d"); }},
        FieldCase{"unknownEnum", R"({"c":"blue"})",
                  [](const Json& o) { asEnum<Colour>(requireMember(o, "c"), "c", colourFromWire); }},
        FieldCase{"enumNotString", R"({"c":0})",
                  [](const Json& o) { asEnum<Colour>(requireMember(o, "c"), "c", colourFromWire); }},
        FieldCase{"wrongTypeOptional", R"({"s":5})", [](const Json& o) { readOptionalString(o, "s"); }},
        FieldCase{"outOfRangeOptional", R"({"n":-5})",
                  [](const Json& o) { readOptionalInteger<std::uint16_t>(o, "n"); }},
        FieldCase{"notAnArray", R"({"a":{}})", [](const Json& o) { readArray(o, "a", asString); }},
        FieldCase{"badArrayElement", R"({"a":["x",2]})", [](const Json& o) { readArray(o, "a", asString); }},
        FieldCase{"notAnObject", R"([1,2])", [](const Json& o) { readString(o, "s"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonFieldsTest, FieldErrorNamesTheMember) {
    auto document = parse(R"({"count":2147483648})");
    ASSERT_TRUE(document);
    try {
        readInteger<std::int32_t>(*document, "count");
        // Reached only when the reader did not throw; without it the test would pass with no error
        // at all.
        FAIL() << "no error";
    } catch (const FieldError& error) {
        // The member's name comes first, then the reason, so whoever reads the message can find
        // the bad field.
        EXPECT_EQ(std::string(error.what()), "count: out of range");
    }
}

TEST(JsonFieldsTest, ReadsValuesAtTheEdgesOfTheirRanges) {
    auto document = parse(R"({
        "min": -2147483648, "max": 2147483647, "umax": 4294967295, "big": 18446744073709551615,
        "d": 3, "t": 786000000.5, "u": "00112233-4455-6677-8899-aabbccddeeff", "bytes": "AP8=",
        "c": "green", "list": ["a", "b"], "unknown": {"ignored": true}
    })");
    ASSERT_TRUE(document);
    const Json& o = *document;
    EXPECT_EQ(readInteger<std::int32_t>(o, "min"), INT32_MIN);
    EXPECT_EQ(readInteger<std::int32_t>(o, "max"), INT32_MAX);
    EXPECT_EQ(readInteger<std::uint32_t>(o, "umax"), UINT32_MAX);
    EXPECT_EQ(readInteger<std::uint64_t>(o, "big"), UINT64_MAX);
    // The document holds the integer 3 here: a double may be written without a fraction.
    EXPECT_EQ(readDouble(o, "d"), 3.0);
    EXPECT_EQ(readTimestamp(o, "t").secondsSinceReferenceDate, 786000000.5);
    // The document has the UUID in lower case; its text form is upper case.
    EXPECT_EQ(readUuid(o, "u").text(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    // "AP8=" stands for the two bytes 00 and ff, so a zero byte must not end the data early.
    EXPECT_EQ(readBytes(o, "bytes"), (Bytes{0x00, 0xff}));
    EXPECT_EQ(asEnum<Colour>(requireMember(o, "c"), "c", colourFromWire), Colour::green);
    EXPECT_EQ(readArray(o, "list", asString), (std::vector<std::string>{"a", "b"}));
}

TEST(JsonFieldsTest, NullAndAbsentOptionalsReadAsNoValue) {
    auto document = parse(R"({"s":null,"n":null,"u":null,"b":null,"d":null,"t":null,"bytes":null})");
    ASSERT_TRUE(document);
    const Json& o = *document;
    EXPECT_EQ(readOptionalString(o, "s"), std::nullopt);
    EXPECT_EQ(readOptionalInteger<int>(o, "n"), std::nullopt);
    EXPECT_EQ(readOptionalUuid(o, "u"), std::nullopt);
    EXPECT_EQ(readOptionalBool(o, "b"), std::nullopt);
    EXPECT_EQ(readOptionalDouble(o, "d"), std::nullopt);
    EXPECT_FALSE(readOptionalTimestamp(o, "t"));
    EXPECT_EQ(readOptionalBytes(o, "bytes"), std::nullopt);
    // Unlike the members above, this one is not in the document at all; both must read the same.
    EXPECT_EQ(readOptionalString(o, "absent"), std::nullopt);
    // The counterpart to the checks above: with a value present, the optional reader must give it.
    EXPECT_EQ(readOptionalString(Json::parse(R"({"s":"x"})"), "s"), "x");
}

TEST(JsonFieldsTest, OptionalsWithoutValueAreLeftOutWhenWriting) {
    Json object = Json::object();
    setOptional(object, "absent", std::optional<std::string>());
    setOptional(object, "uuid", Uuid::parse("00112233-4455-6677-8899-aabbccddeeff"));
    setOptional(object, "data", std::optional<Bytes>(Bytes{0x00, 0xff}));
    setOptional(object, "when", std::optional<Timestamp>(Timestamp{1.5}));
    // "absent" leaves no key behind, not even with null. The members come out sorted by key
    // although uuid was set before data, the bytes are written as base64 and the timestamp as a
    // plain number.
    EXPECT_EQ(*writeCompact(object), R"({"data":"AP8=","uuid":"00112233-4455-6677-8899-AABBCCDDEEFF","when":1.5})");
}

}  // namespace
}  // namespace velmar::json
