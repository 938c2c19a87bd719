/*
 * Checks how website clone settings are written to JSON and read back, how strictly their
 * enumerations match raw values, and how deep the equality of profiles goes. The JSON tests go
 * through the shared helpers encoded, decoded and decodingError, so they compare whole texts or
 * whole values.
 */
#include <gtest/gtest.h>

#include "app/model/WebsiteClone.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

using testing::decoded;
using testing::decodingError;
using testing::encoded;

TEST(WebsiteIconCustomization, WritesOnlyWhatItHas) {
    WebsiteCloneIconCustomization modeOnly{std::nullopt, CloneIconMode::badge, std::nullopt, std::nullopt};
    EXPECT_EQ(encoded(modeOnly), R"({"mode":"badge"})");
    EXPECT_EQ(decoded<WebsiteCloneIconCustomization>(R"({"mode":"badge"})"), modeOnly);
    // A null member reads the same as an absent one, though the writer leaves such members out.
    EXPECT_EQ(decoded<WebsiteCloneIconCustomization>(R"({"mode":"badge","badge":null,"sourceIconData":null})"),
              modeOnly);

    WebsiteCloneIconCustomization full{bytesOf("icon"), CloneIconMode::custom, CloneBadge::standard(), bytesOf("png")};
    EXPECT_EQ(decoded<WebsiteCloneIconCustomization>(encoded(full)), full);
}

TEST(WebsiteIconCustomization, NeedsItsModeAndRightTypes) {
    // In turn: no mode, a mode in the wrong letter case, a number where encoded bytes belong, and
    // a badge whose content is empty. Optional members may be missing, but a malformed one fails
    // the whole value.
    EXPECT_TRUE(decodingError<WebsiteCloneIconCustomization>(R"({"sourceIconData":"aWNvbg==","customIconPNGData":""})"));
    EXPECT_TRUE(decodingError<WebsiteCloneIconCustomization>(R"({"mode":"Badge"})"));
    EXPECT_TRUE(decodingError<WebsiteCloneIconCustomization>(R"({"mode":"badge","sourceIconData":5})"));
    EXPECT_TRUE(decodingError<WebsiteCloneIconCustomization>(R"({"mode":"badge","badge":{"content":{}}})"));
}

TEST(WebsiteCloneEnumerations, ReadOnlyTheirExactRawValues) {
    EXPECT_EQ(fromRawValue<WebsiteCloneDevicePreset>("phoneLarge"), WebsiteCloneDevicePreset::phoneLarge);
    EXPECT_EQ(fromRawValue<WebsiteCloneDevicePreset>("PhoneLarge"), std::nullopt);
    EXPECT_THROW(rawValueFromJson<WebsiteCloneInstallationState>("Deleting", "installationState"), json::FieldError);
    // The first and last entries pin the ends of the list, so a preset added at either end must be
    // reflected here.
    EXPECT_EQ(allCases<WebsiteCloneDevicePreset>().front(), WebsiteCloneDevicePreset::adaptive);
    EXPECT_EQ(allCases<WebsiteCloneDevicePreset>().back(), WebsiteCloneDevicePreset::padLandscape);
}

TEST(WebsiteCloneProfile, EqualityReachesTheBadgeColour) {
    WebsiteCloneProfile profile{Uuid::random(), "Docs", "https://docs.example", std::nullopt, Timestamp{1}};
    profile.iconCustomization = WebsiteCloneIconCustomization{std::nullopt, CloneIconMode::badge, CloneBadge::standard()};
    WebsiteCloneProfile recoloured = profile;
    // The copy shares the random identifier and all else with the original, so the colour inside
    // the badge inside the customization is the one difference left to find.
    recoloured.iconCustomization->badge->color = {1, 0, 0};
    EXPECT_NE(profile, recoloured);
}

}  // namespace
}  // namespace velmar::app
