/*
 * Chooses, from a bundle identifier, how a clone is started so that its data stays in its own
 * folder. The identifier is lower-cased once and compared with two single applications, then with
 * a set that shares one form of options.
 */
#include "helper/protocol/LaunchConfiguration.h"

#include <set>

#include "helper/protocol/TextNormalization.h"

namespace velmar::protocol {

namespace {

// Applications that take Chromium's command-line options.
const std::set<std::string, std::less<>>& chromiumStyleIdentifiers() {
    // Entries must be written in lower case, since make looks up a lower-cased identifier.
    static const std::set<std::string, std::less<>> identifiers{
        "com.google.chrome",
        "com.google.chrome.beta",
        "com.google.chrome.dev",
        "com.google.chrome.canary",
        "org.chromium.chromium",
        "com.microsoft.edgemac",
        "com.microsoft.edgemac.beta",
        "com.microsoft.edgemac.dev",
        "com.microsoft.edgemac.canary",
        "com.brave.browser",
        "com.brave.browser.beta",
        "com.brave.browser.nightly",
        "com.alibaba.alimail.standard",
        "com.tinyspeck.slackmacgap",
        "org.whispersystems.signal-desktop",
    };
    return identifiers;
}

}  // namespace

std::optional<ApplicationCloneLaunchConfiguration> ApplicationCloneLaunchConfiguration::make(
    std::string_view sourceBundleIdentifier, const std::filesystem::path& cloneFolder) {
    const std::filesystem::path dataRoot = cloneFolder / "UserData";
    const std::string rootPath = dataRoot.string();
    const std::string identifier = asciiLowercased(sourceBundleIdentifier);

    // The variable names the root, but the data directory is one level below: for "/c" they are
    // "/c/UserData" and "/c/UserData/discord".
    if (identifier == "com.hnc.discord")
        return ApplicationCloneLaunchConfiguration{{"--multi-instance"}, {{"DISCORD_USER_DATA_DIR", rootPath}},
                                                   dataRoot / "discord"};
    // Option and path are two separate arguments here, while the Chromium form joins them with "="
    // in one.
    if (identifier == "com.tdesktop.telegram")
        return ApplicationCloneLaunchConfiguration{{"-workdir", rootPath, "-noupdate"}, {}, dataRoot};
    if (chromiumStyleIdentifiers().contains(identifier))
        return ApplicationCloneLaunchConfiguration{
            {"--user-data-dir=" + rootPath, "--no-first-run", "--no-default-browser-check"}, {}, dataRoot};
    return std::nullopt;
}

}  // namespace velmar::protocol
