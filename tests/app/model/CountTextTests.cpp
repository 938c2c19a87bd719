// Counts and sizes read right in both languages: "1 item" but "2 items" in English, one
// form in Chinese, and sizes with their units from the tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "app/model/ByteCountText.h"
#include "app/model/CountText.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

// The key for exactly one comes first, then the key for other counts.
const CountTextKey entryCount{"workspace.entry_count.one"_key, "workspace.entry_count"_key};

struct CountCase {
    AppLanguage language;
    std::int64_t count;
    std::string expected;
};

class CountTexts : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountTexts, TakeTheFormOfTheCount) {
    const auto& [language, count, expected] = GetParam();
    auto localization = testing::shippedLocalization();
    // The count goes in twice: once to choose the form and once, in braces, as the value written
    // into the text.
    EXPECT_EQ(countText(localization, entryCount, count, language, {count}), expected);
}

// Only exactly 1 takes the English singular. 21 shows that the last digit does not matter, and -1
// that the sign is not dropped before the choice.
INSTANTIATE_TEST_SUITE_P(BothLanguages, CountTexts,
                         ::testing::Values(CountCase{AppLanguage::english, 0, "0 items"},
                                           CountCase{AppLanguage::english, 1, "1 item"},
                                           CountCase{AppLanguage::english, 2, "2 items"},
                                           CountCase{AppLanguage::english, 21, "21 items"},
                                           CountCase{AppLanguage::english, -1, "-1 items"},
                                           CountCase{AppLanguage::simplifiedChinese, 1, "1 个项目"},
                                           CountCase{AppLanguage::simplifiedChinese, 2, "2 个项目"}));

// The list passed to shippedLocalization holds the preferred languages that AppLanguage::system
// resolves against. The count is 1 because that is where the two English forms differ.
TEST(CountTexts, SystemLanguageChoosesTheFormOfTheLanguageItResolvesTo) {
    EXPECT_EQ(countText(testing::shippedLocalization({"en-GB"}), entryCount, 1, AppLanguage::system, {1}), "1 item");
    EXPECT_EQ(countText(testing::shippedLocalization({"zh-Hans-CN"}), entryCount, 1, AppLanguage::system, {1}),
              "1 个项目");
}

struct SizeCase {
    std::uint64_t bytes;
    std::string english;
    std::string chinese;
};

class ByteCountTexts : public ::testing::TestWithParam<SizeCase> {};

// The same byte count is formatted in both languages, so a row fails if either table or the shared
// rounding changes.
TEST_P(ByteCountTexts, UseDecimalUnitsFromTheTables) {
    const auto& [bytes, english, chinese] = GetParam();
    auto localization = testing::shippedLocalization();
    EXPECT_EQ(byteCountText(bytes, localization, AppLanguage::english), english);
    EXPECT_EQ(byteCountText(bytes, localization, AppLanguage::simplifiedChinese), chinese);
}

// Units step by 1000. 999'999 bytes is 999.999 KB, which would round to 1000 KB, so it moves up to
// 1 MB. 1'234'567'890 shows rounding to two decimals. The largest unsigned value is about 18.4 EB
// but reads 9.22 EB, which is the largest signed 64-bit value, so larger counts are held at that
// limit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ByteCountTexts,
    ::testing::Values(SizeCase{0, "0 bytes", "0 字节"}, SizeCase{1, "1 byte", "1 字节"},
                      SizeCase{999, "999 bytes", "999 字节"}, SizeCase{1000, "1 KB", "1 KB"},
                      // Whole kilobytes keep their zeros; only decimals lose them.
                      SizeCase{120'000, "120 KB", "120 KB"}, SizeCase{999'999, "1 MB", "1 MB"},
                      SizeCase{1'500'000, "1.5 MB", "1.5 MB"}, SizeCase{1'234'567'890, "1.23 GB", "1.23 GB"},
                      SizeCase{2'000'000'000'000, "2 TB", "2 TB"},
                      SizeCase{std::numeric_limits<std::uint64_t>::max(), "9.22 EB", "9.22 EB"}));

}  // namespace
}  // namespace velmar::app
