/*
 * Supplies two fixed tables of websites and a combined list ordered by language. The tables are
 * handed out by reference, while presets copies both into a new vector, so a caller may reorder or
 * trim that result without affecting later calls.
 */
#include "core/WebsitePreset.h"

namespace velmar::core {

const std::vector<WebsitePreset>& WebsitePreset::chinesePresets() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<WebsitePreset> presets{
        {"deepseek", "DeepSeek", "https://chat.deepseek.com/"},
        {"doubao", "豆包", "https://www.doubao.com/chat/"},
        {"zhihu", "知乎", "https://www.zhihu.com/"},
        {"weibo", "微博", "https://weibo.com/"},
        {"bilibili", "哔哩哔哩", "https://www.bilibili.com/"},
        {"qqmail", "QQ 邮箱", "https://mail.qq.com/"},
    };
    return presets;
}

const std::vector<WebsitePreset>& WebsitePreset::internationalPresets() {
    static const std::vector<WebsitePreset> presets{
        {"chatgpt", "ChatGPT", "https://chatgpt.com/"},
        {"claude", "Claude", "https://claude.ai/"},
        {"reddit", "Reddit", "https://www.reddit.com/"},
        {"discord", "Discord", "https://discord.com/app"},
        {"gmail", "Gmail", "https://mail.google.com/"},
        {"outlook", "Outlook", "https://outlook.live.com/mail/"},
    };
    return presets;
}

std::vector<WebsitePreset> WebsitePreset::presets(std::string_view languageIdentifier) {
    // A case-sensitive prefix test: "zh", "zh-Hans" and "zh_CN" put the Chinese table first, while
    // "en-US" or an empty identifier puts the international one first.
    bool chineseFirst = languageIdentifier.starts_with("zh");
    const auto& first = chineseFirst ? chinesePresets() : internationalPresets();
    const auto& second = chineseFirst ? internationalPresets() : chinesePresets();
    std::vector<WebsitePreset> all(first);
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

}  // namespace velmar::core
