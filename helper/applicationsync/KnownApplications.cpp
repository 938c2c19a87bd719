/*
 * Maps a desktop file id to a bundle identifier in three steps: an exact match in a fixed table,
 * then the cleaned id itself when it has reverse-DNS form, then the cleaned id behind "desktop.".
 * The result depends on nothing but the id, so the same entry gets the same identifier at every
 * sync. Different ids may share an identifier, as the table's spellings of one program do, so it
 * cannot serve as a unique key for entries.
 */
#include "helper/applicationsync/KnownApplications.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace velmar::helper {

namespace {

// Desktop file ids, without ".desktop", of the programs the system knows by identifier.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> knownPrograms{{
    {"chromium", "org.chromium.chromium"},
    {"chromium-browser", "org.chromium.chromium"},
    {"org.chromium.Chromium", "org.chromium.chromium"},
    {"chromium_chromium", "org.chromium.chromium"},
    {"google-chrome", "com.google.Chrome"},
    {"com.google.Chrome", "com.google.Chrome"},
    {"google-chrome-beta", "com.google.Chrome.beta"},
    {"google-chrome-unstable", "com.google.Chrome.dev"},
    {"google-chrome-canary", "com.google.Chrome.canary"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"com.microsoft.Edge", "com.microsoft.edgemac"},
    {"microsoft-edge-beta", "com.microsoft.edgemac.beta"},
    {"microsoft-edge-dev", "com.microsoft.edgemac.dev"},
    {"microsoft-edge-canary", "com.microsoft.edgemac.canary"},
    {"brave-browser", "com.brave.Browser"},
    {"com.brave.Browser", "com.brave.Browser"},
    {"brave_brave", "com.brave.Browser"},
    {"brave-browser-beta", "com.brave.Browser.beta"},
    {"brave-browser-nightly", "com.brave.Browser.nightly"},
    {"discord", "com.hnc.Discord"},
    {"com.discordapp.Discord", "com.hnc.Discord"},
    {"discord_discord", "com.hnc.Discord"},
    {"org.telegram.desktop", "com.tdesktop.Telegram"},
    {"telegramdesktop", "com.tdesktop.Telegram"},
    {"telegram-desktop", "com.tdesktop.Telegram"},
    {"telegram-desktop_telegram-desktop", "com.tdesktop.Telegram"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"com.slack.Slack", "com.tinyspeck.slackmacgap"},
    {"slack_slack", "com.tinyspeck.slackmacgap"},
    {"signal-desktop", "org.whispersystems.signal-desktop"},
    {"org.signal.Signal", "org.whispersystems.signal-desktop"},
    {"signal-desktop_signal-desktop", "org.whispersystems.signal-desktop"},
    // The simplified Chinese list: WeChat, QQ, WeCom and DingTalk as their Linux packages
    // and Flatpak name them.
    {"wechat", "com.tencent.xinWeChat"},
    {"com.tencent.WeChat", "com.tencent.xinWeChat"},
    {"com.tencent.wechat", "com.tencent.xinWeChat"},
    {"qq", "com.tencent.qq"},
    {"com.qq.QQ", "com.tencent.qq"},
    {"linuxqq", "com.tencent.qq"},
    {"com.qq.weixin.work.deepin", "com.tencent.WeWorkMac"},
    {"com.tencent.wework", "com.tencent.WeWorkMac"},
    {"wework", "com.tencent.WeWorkMac"},
    {"com.alibabainc.dingtalk", "com.alibaba.DingTalkMac"},
    {"dingtalk", "com.alibaba.DingTalkMac"},
    {"com.dingtalk.DingTalk", "com.alibaba.DingTalkMac"},
}};

// "_" is not among them, though desktop file ids often hold it; the caller turns it into "-".
bool isIdentifierCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
}

// At least three dot-separated parts, the first beginning with a letter: "org.gnome.Maps".
bool isReverseDns(std::string_view id) {
    if (id.empty() || std::isalpha(static_cast<unsigned char>(id.front())) == 0) return false;
    std::size_t parts = 1;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (id[i] != '.') continue;
        // An empty part disqualifies the id: "org..Maps" and "org.gnome." both fail.
        if (i == 0 || i + 1 == id.size() || id[i + 1] == '.') return false;
        ++parts;
    }
    // "org.gnome.Maps" has two dots and so three parts; "foo.bar" has two parts and fails.
    return parts >= 3;
}

}  // namespace

std::string bundleIdentifierForDesktopFile(std::string_view desktopFileId) {
    std::string_view id = desktopFileId;
    // Expects the full file name, since one suffix is removed wherever it stands:
    // "org.telegram.desktop.desktop" becomes the table's "org.telegram.desktop", while that id
    // passed without its suffix would shrink to "org.telegram" and miss.
    if (id.ends_with(".desktop")) id.remove_suffix(std::string_view(".desktop").size());
    // Compared before any character is replaced, because keys such as "brave_brave" hold a "_"
    // that the cleaning would turn into "-". Case counts: "Discord" does not match "discord".
    for (const auto& [known, identifier] : knownPrograms)
        if (id == known) return std::string(identifier);
    std::string identifier(id);
    std::ranges::replace_if(identifier, [](char c) { return !isIdentifierCharacter(c); }, '-');
    // Tested after the cleaning, so "org.foo_bar.App" passes as "org.foo-bar.App". "gimp" becomes
    // "desktop.gimp".
    if (isReverseDns(identifier)) return identifier;
    return "desktop." + identifier;
}

}  // namespace velmar::helper
