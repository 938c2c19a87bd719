// The built-in website quick picks and their order by language.
#include <gtest/gtest.h>

#include "core/WebsitePreset.h"
#include "core/WebsiteURLNormalizer.h"

namespace velmar::core::testing {
namespace {

// The built-in presets are checked for their number, for which one leads in a given language, and
// for addresses that the normalizer leaves as they are. Only the first id is compared, so the
// order of the rest is not fixed here.
class PresetOrderTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(PresetOrderTest, ChineseFirstOnlyForZh) {
    auto presets = WebsitePreset::presets(GetParam().first);
    ASSERT_EQ(presets.size(), 12u);
    EXPECT_EQ(presets.front().id, GetParam().second);
}

// Any of the three lower-case zh codes puts deepseek first, whatever follows the zh; "ZH" and an
// empty code count as other languages.
INSTANTIATE_TEST_SUITE_P(Languages, PresetOrderTest,
                         ::testing::Values(std::pair{"zh-Hans", "deepseek"}, std::pair{"zh_CN", "deepseek"},
                                           std::pair{"zh-Hant", "deepseek"}, std::pair{"en", "chatgpt"},
                                           std::pair{"", "chatgpt"}, std::pair{"ZH", "chatgpt"}));

TEST(WebsitePresetTest, EveryAddressIsAlreadyNormalHttps) {
    for (const auto& preset : WebsitePreset::presets("en")) {
        auto url = WebsiteURLNormalizer::normalizedURL(preset.urlString);
        ASSERT_TRUE(url.has_value()) << preset.id;
        EXPECT_EQ(url->scheme(), "https") << preset.id;
        // A preset with, say, a capital in its host would fail, since normalizing would change it.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), preset.urlString) << preset.id;
    }
}

}  // namespace
}  // namespace velmar::core::testing
