/*
 * Checks which launch arguments, environment and data folder an application clone gets, chosen by
 * the original's bundle identifier. Identifiers match as a whole and in any letter case, and one
 * that is not listed gives no configuration. The expected values are built from the shared clone
 * folder, whose path contains spaces so that faulty splitting would show.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "helper/protocol/LaunchConfiguration.h"

namespace velmar::protocol {
namespace {

const std::string cloneFolder = "/Users/a b/Library/Application Support/Velmar/Clones/c0123abcd89ab4def";
// Relies on cloneFolder being defined above it, as chromium below relies on this: globals in one
// source file are initialized in order of definition.
const std::string dataRoot = cloneFolder + "/UserData";

struct ConfigurationCase {
    std::string name;
    std::string identifier;
    std::optional<ApplicationCloneLaunchConfiguration> expected;
};

class LaunchConfigurationTable : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(LaunchConfigurationTable, MatchesWholeIdentifiersInAnyLetterCase) {
    EXPECT_EQ(ApplicationCloneLaunchConfiguration::make(GetParam().identifier, cloneFolder), GetParam().expected);
}

const ApplicationCloneLaunchConfiguration chromium{
    {"--user-data-dir=" + dataRoot, "--no-first-run", "--no-default-browser-check"}, {}, dataRoot};

// com.google.chromex and com.hnc.discord.helper extend listed identifiers and com.google shortens
// one; all must be refused, which rules out prefix matching. Discord differs from the rest: its
// folder is passed in the environment, and its data lies in a "discord" subfolder.
INSTANTIATE_TEST_SUITE_P(
    Protocol, LaunchConfigurationTable,
    ::testing::Values(
        ConfigurationCase{"DiscordInCapitals", "COM.HNC.DISCORD",
                          ApplicationCloneLaunchConfiguration{
                              {"--multi-instance"}, {{"DISCORD_USER_DATA_DIR", dataRoot}}, dataRoot + "/discord"}},
        ConfigurationCase{"Telegram", "com.tdesktop.Telegram",
                          ApplicationCloneLaunchConfiguration{{"-workdir", dataRoot, "-noupdate"}, {}, dataRoot}},
        ConfigurationCase{"ChromeCanary", "com.google.Chrome.canary", chromium},
        ConfigurationCase{"Signal", "org.whispersystems.signal-desktop", chromium},
        ConfigurationCase{"Slack", "com.tinyspeck.slackmacgap", chromium},
        ConfigurationCase{"EdgeBeta", "com.microsoft.edgemac.Beta", chromium},
        ConfigurationCase{"ListedWithALetterAppended", "com.google.chromex", std::nullopt},
        ConfigurationCase{"ListedWithAComponentAppended", "com.hnc.discord.helper", std::nullopt},
        ConfigurationCase{"ShorterPrefix", "com.google", std::nullopt},
        ConfigurationCase{"Empty", "", std::nullopt},
        ConfigurationCase{"Unlisted", "com.example.Notes", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(LaunchConfiguration, PathsWithSpacesStayOneArgumentEach) {
    auto telegram = ApplicationCloneLaunchConfiguration::make("com.tdesktop.telegram", cloneFolder);
    ASSERT_TRUE(telegram.has_value());
    // An assertion, because arguments[1] is read next. A path split at its spaces would give more
    // than three.
    ASSERT_EQ(telegram->arguments.size(), 3u);
    EXPECT_EQ(telegram->arguments[1], dataRoot);
}

// Without this, joining "/UserData" could give a double slash and a different configuration for
// the same folder.
TEST(LaunchConfiguration, ATrailingSeparatorOnTheCloneFolderChangesNothing) {
    EXPECT_EQ(ApplicationCloneLaunchConfiguration::make("com.hnc.discord", cloneFolder + "/"),
              ApplicationCloneLaunchConfiguration::make("com.hnc.discord", cloneFolder));
}

}  // namespace
}  // namespace velmar::protocol
