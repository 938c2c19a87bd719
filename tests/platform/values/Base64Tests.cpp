/*
 * Checks Base64 in both directions: known pairs fix the alphabet and the padding, random data of
 * many lengths must survive a round trip, and malformed texts must decode to no value. An empty
 * text is not malformed: it decodes to empty data.
 */
#include <gtest/gtest.h>

#include "platform/values/Base64.h"
#include "platform/values/SecureRandom.h"

namespace velmar::base64 {
namespace {

TEST(Base64Test, EncodesTheStandardVectors) {
    // The last pair reaches the two digits that are neither letters nor numbers: the bytes fb ff
    // bf split into the six-bit values 62, 63, 62, 63, which gives "+/+/".
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encode(std::string_view(plain)), encoded);
        auto decoded = decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(textOf(*decoded), plain);
    }
}

TEST(Base64Test, RoundTripsEveryLengthUpToSeventy) {
    for (std::size_t length = 0; length <= 70; ++length) {
        Bytes data = secureRandomBytes(length);
        auto text = encode(data);
        // Each group of three bytes, even a partly filled one, takes four digits: length 0 gives
        // 0, length 4 gives 8 and length 70 gives 96.
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        auto decoded = decode(text);
        ASSERT_TRUE(decoded) << length;
        EXPECT_EQ(*decoded, data) << length;
    }
}

class Base64RefusedTest : public ::testing::TestWithParam<const char*> {};

TEST_P(Base64RefusedTest, GivesNoValue) { EXPECT_FALSE(decode(GetParam())) << GetParam(); }

// Many of these texts have a length that is a multiple of four, such as "Z=g=" and "Zm 9", so a
// check of the length alone would not refuse them.
INSTANTIATE_TEST_SUITE_P(Texts, Base64RefusedTest,
                         ::testing::Values("Zg",          // padding missing
                                           "Zg=",         // padding short
                                           "Zm9vYg",      // padding missing after a full group
                                           "Z===",        // too much padding
                                           "====",        // padding only
                                           "Zg==Zm8=",    // "=" inside
                                           "Zg=a",        // data after padding
                                           "Z=g=",        // "=" between digits
                                           "Zm9v\r\n\r\n",  // line breaks
                                           "Zm 9",        // space inside
                                           "    Zm9v",    // leading spaces
                                           "Zm9-",        // URL-safe alphabet
                                           "Zm9_",        // URL-safe alphabet
                                           "Zm\xc3\xa9"   // non-ASCII
                                           ));

}  // namespace
}  // namespace velmar::base64
