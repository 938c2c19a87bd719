/*
 * Checks the length and variety of secureRandomBytes; the inequalities rest on chance, as two
 * random 32-byte results agree once in 2^256.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/values/SecureRandom.h"

namespace velmar {
namespace {

TEST(SecureRandomTest, GivesTheRequestedNumberOfDifferentBytes) {
    EXPECT_TRUE(secureRandomBytes(0).empty());
    auto first = secureRandomBytes(32);
    auto second = secureRandomBytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<std::uint8_t>(32, 0));
}

}  // namespace
}  // namespace velmar
