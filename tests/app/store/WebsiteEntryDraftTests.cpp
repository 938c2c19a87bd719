// The website sheets' form: the name following the address, presets and fetched metadata.
#include <gtest/gtest.h>

#include "app/store/WebsiteEntryDraft.h"
#include "core/WebsitePreset.h"

namespace velmar::app::testing {
namespace {

TEST(WebsiteEntryDraftTest, TheNameFollowsTheAddressUntilItIsTheUsers) {
    WebsiteEntryDraft draft;
    draft.setURLString("github.com");
    EXPECT_EQ(draft.name, "GitHub");
    // The empty title leaves the derived name alone, so the icon is all that was found. The last
    // argument is the address the metadata was fetched for.
    draft.applyFetchedMetadata("", bytesOf("icon"), "github.com");
    EXPECT_EQ(draft.metadataFetchResult(), WebsiteMetadataFetchResult::iconOnly);
    auto before = draft;
    draft.setURLString("github.com");
    EXPECT_EQ(draft, before);  // the same text changes nothing
    // No address can be read from this text, so everything derived from the old one goes: name,
    // icon and fetch result. What was typed stays.
    draft.setURLString("words with spaces");
    EXPECT_EQ(draft.name, "");
    EXPECT_EQ(draft.iconData, std::nullopt);
    EXPECT_EQ(draft.metadataFetchResult(), WebsiteMetadataFetchResult::none);
    EXPECT_EQ(draft.normalizeURL(), std::nullopt);
    EXPECT_EQ(draft.urlString, "words with spaces");

    // A name given at construction counts as the user's own, so a later address does not replace
    // it.
    WebsiteEntryDraft own("https://example.com", "Mine", bytesOf("icon"));
    EXPECT_TRUE(own.didUserEditName);
    EXPECT_EQ(own.metadataFetchResult(), WebsiteMetadataFetchResult::iconOnly);
    own.setURLString("my-blog.net");
    EXPECT_EQ(own.name, "Mine");
}

TEST(WebsiteEntryDraftTest, MetadataOfAnOlderAddressIsDroppedAndAnAbsentIconClearsIt) {
    WebsiteEntryDraft draft;
    draft.setURLString("https://example.com");
    draft.applyFetchedMetadata("", bytesOf("old"), "https://elsewhere.com");
    EXPECT_EQ(draft.metadataFetchResult(), WebsiteMetadataFetchResult::none);
    draft.applyFetchedMetadata("", bytesOf("icon"), "https://example.com");
    // A blank title and no icon amount to nothing found: the result becomes `unavailable` and the
    // icon from the fetch before is cleared.
    draft.applyFetchedMetadata("  ", std::nullopt, "https://example.com");
    EXPECT_EQ(draft.iconData, std::nullopt);
    EXPECT_EQ(draft.metadataFetchResult(), WebsiteMetadataFetchResult::unavailable);
}

TEST(WebsiteEntryDraftTest, APresetsNameSurvivesNormalizationOfItsOwnAddress) {
    const auto& claude = core::WebsitePreset::internationalPresets()[1];
    WebsiteEntryDraft draft;
    draft.applyPreset(claude.name, claude.urlString);
    EXPECT_EQ(draft.name, "Claude");
    ASSERT_TRUE(draft.normalizeURL().has_value());
    EXPECT_EQ(draft.name, "Claude");
    EXPECT_EQ(draft.presetName, std::optional<std::string>("Claude"));

    // Normalizing changes this text, at least by trimming it, so it no longer equals the preset's
    // address. The preset is let go and the name is derived again: "Work Mail" becomes "Example".
    draft.applyPreset("Work Mail", "  My-Mail.example.org  ");
    ASSERT_TRUE(draft.normalizeURL().has_value());  // rewritten: the preset no longer holds
    EXPECT_EQ(draft.presetName, std::nullopt);
    EXPECT_EQ(draft.name, "Example");
}

}  // namespace
}  // namespace velmar::app::testing
