#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// NUL-separated entries, the last one's NUL optional, as /proc/PID/cmdline and environ hold them.
inline std::vector<std::string> nulSeparated(std::string_view text) {
    std::vector<std::string> entries;
    while (!text.empty()) {
        auto end = text.find('\0');
        entries.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

// Words each ended by a NUL, as our channels send them; none when the last one lacks its NUL
// (a message cut short).
inline std::optional<std::vector<std::string>> nulEndedWords(std::string_view text) {
    if (!text.empty() && text.back() != '\0') return std::nullopt;
    return nulSeparated(text);
}

}  // namespace velmar
