/*
 * Tests the text form of Uuid, its octets and its random values. Accepted texts in either case
 * must come out in upper case and parse again to an equal value, while the refused ones each break
 * the 8-4-4-4-12 pattern of hexadecimal digits. Random values are checked for the version and
 * variant bits and for repeats.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/values/Uuid.h"

namespace velmar {
namespace {

struct AcceptedCase {
    const char* text;
    const char* canonical;
};

class UuidAcceptedTest : public ::testing::TestWithParam<AcceptedCase> {};

// The second parse feeds the canonical text back in, so writing a UUID and reading it again must
// lose nothing.
TEST_P(UuidAcceptedTest, ParsesToTheUpperCaseForm) {
    auto parsed = Uuid::parse(GetParam().text);
    ASSERT_TRUE(parsed) << GetParam().text;
    EXPECT_EQ(parsed->text(), GetParam().canonical);
    EXPECT_EQ(Uuid::parse(parsed->text()), parsed);
}

INSTANTIATE_TEST_SUITE_P(Texts, UuidAcceptedTest,
                         ::testing::Values(AcceptedCase{"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                                                        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                                           AcceptedCase{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                                                        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                                           AcceptedCase{"aBcDeF01-2345-6789-abCD-EF0123456789",
                                                        "ABCDEF01-2345-6789-ABCD-EF0123456789"},
                                           AcceptedCase{"00000000-0000-0000-0000-000000000000",
                                                        "00000000-0000-0000-0000-000000000000"}));

// Each pair of digits is one octet, left to right with no byte swapping: "00112233" gives 00, 11,
// 22, 33.
TEST(UuidTest, OctetsFollowTheTextInOrder) {
    auto parsed = Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
    ASSERT_TRUE(parsed);
    Uuid::Octets expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(parsed->octets(), expected);
}

class UuidRefusedTest : public ::testing::TestWithParam<const char*> {};

// The text is printed on failure because these cases have no names of their own.
TEST_P(UuidRefusedTest, GivesNoValue) { EXPECT_FALSE(Uuid::parse(GetParam())) << GetParam(); }

// Many of these keep the full 36 characters, so a check of the length alone would let them
// through. The misplaced hyphens need a check of positions, and the sign, the space and the line
// break need one of each digit, since lenient number parsers may accept some of them.
INSTANTIATE_TEST_SUITE_P(Texts, UuidRefusedTest,
                         ::testing::Values("",                                        // empty
                                           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F",     // 35 characters
                                           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F00",   // 37 characters
                                           "0F1E2D3C4B5A697887964A5B4C3D2E1F0",       // hyphens missing
                                           "0F1E2D3C4B5A69788796A5B4C3D2E1F0",        // 32 digits only
                                           "0F1E2D3-C4B5A-6978-8796-A5B4C3D2E1F0",    // hyphen one early
                                           "0F1E2D3C-4B5A-69788-796-A5B4C3D2E1F0",    // hyphen one late
                                           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1-0",    // hyphen for a digit
                                           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1G0",    // not hexadecimal
                                           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1 0",    // space inside
                                           "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",  // braces
                                           " 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",   // leading space
                                           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 ",   // trailing space
                                           "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F\n",   // line break
                                           "+F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",    // sign
                                           "0F1E2D3C_4B5A_6978_8796_A5B4C3D2E1F0"));  // wrong separator

// A version 4 UUID has 122 random bits, so a repeat among 64 of them points to a broken generator
// and not to chance.
TEST(UuidTest, RandomUuidsAreVersionFourAndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 64; ++i) {
        Uuid uuid = Uuid::random();
        // The high half of octet 6 is the version.
        EXPECT_EQ(uuid.octets()[6] >> 4, 4);
        // The top two bits of octet 8 must be 10, the standard variant: 0xa7 & 0xc0 gives 0x80,
        // and so does 0xbf.
        EXPECT_EQ(uuid.octets()[8] & 0xc0, 0x80);
        // Index 14 follows 8 digits, a hyphen, 4 digits and a hyphen, so it is the first digit of
        // octet 6.
        EXPECT_EQ(uuid.text()[14], '4');
        // The second member is false when the set already holds an equal UUID.
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

}  // namespace
}  // namespace velmar
