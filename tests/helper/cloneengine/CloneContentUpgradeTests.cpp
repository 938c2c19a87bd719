/*
 * Checks how two version texts are ordered, through a table of candidate and current versions run
 * by one parameterised test.
 */
#include <gtest/gtest.h>

#include "helper/cloneengine/CloneContentUpgrade.h"

namespace velmar::helper {
namespace {

struct VersionCase {
    const char* candidate;
    const char* current;
    bool newer;
};

class VersionOrderingTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrderingTest, DigitRunsCountByValueAndLettersWithoutCase) {
    const auto& test = GetParam();
    EXPECT_EQ(isNewerVersion(test.candidate, test.current), test.newer) << test.candidate << " vs " << test.current;
}

// Equal versions are not newer: 02 and 2 have the same value, and B equals b. A longer version
// wins once the shared part ties. The 20-digit run is larger than an unsigned 64-bit integer can
// hold, yet must still beat 9.
INSTANTIATE_TEST_SUITE_P(Cases, VersionOrderingTest,
                         ::testing::Values(VersionCase{"1.2.10", "1.2.9", true}, VersionCase{"1.2.9", "1.2.10", false},
                                           VersionCase{"1.2", "1.2", false}, VersionCase{"1.10", "1.9.9", true},
                                           VersionCase{"10.2", "9.9", true}, VersionCase{"2.0.10", "2.0.9", true},
                                           VersionCase{"1.0B", "1.0b", false}, VersionCase{"1.0c", "1.0B", true},
                                           VersionCase{"1.02", "1.2", false}, VersionCase{"1.2.1", "1.2", true},
                                           VersionCase{"1.2", "1.2.1", false},
                                           VersionCase{"99999999999999999999.1", "9.1", true}));

}  // namespace
}  // namespace velmar::helper
