#include "app/desktop/DesktopEntry.h"

#include <QStandardPaths>
#include <fstream>
#include <unistd.h>
#include <utility>

namespace velmar::app {
namespace {

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The escapes of string values: \s \n \t \r \\ (a list keeps "\;" for its splitting).
std::string unescaped(const std::string& text, bool keepSemicolonEscape) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        char next = text[++i];
        switch (next) {
        case 's': result += ' '; break;
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'r': result += '\r'; break;
        case ';': result += keepSemicolonEscape ? "\\;" : ";"; break;
        default: result += next == '\\' ? "\\" : std::string{'\\', next};
        }
    }
    return result;
}

// Exec's quoting: words split at spaces; inside double quotes a backslash escapes " ` $ \.
std::optional<std::vector<std::string>> execWords(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
                word += exec[++i];
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::exchange(word, {}));
            inWord = false;
        } else if (c == '"') {
            quoted = inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inWord) words.push_back(word);
    if (words.empty()) return std::nullopt;
    return words;
}

}  // namespace

std::vector<std::string> desktopEntryList(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (value[i] == ';') {
            if (!trimmed(item).empty()) items.push_back(trimmed(item));
            item.clear();
        } else {
            item += value[i];
        }
    }
    if (!trimmed(item).empty()) items.push_back(trimmed(item));
    return items;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file) {
    std::ifstream stream(file);
    if (!stream) return std::nullopt;
    DesktopEntry entry;
    std::string line;
    std::optional<std::string> group;
    bool sawMainGroup = false;
    while (std::getline(stream, line)) {
        auto text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        if (text.front() == '[') {
            if (text.back() != ']') return std::nullopt;
            group = text.substr(1, text.size() - 2);
            // The main group comes first and once.
            if (*group == "Desktop Entry") {
                if (sawMainGroup) return std::nullopt;
                sawMainGroup = true;
            } else if (!sawMainGroup) {
                return std::nullopt;
            }
            continue;
        }
        auto equals = text.find('=');
        if (!group || equals == std::string::npos || equals == 0) return std::nullopt;
        if (*group != "Desktop Entry") continue;
        auto key = trimmed(text.substr(0, equals));
        if (entry.values_.contains(key)) return std::nullopt;
        entry.values_[key] = trimmed(text.substr(equals + 1));
    }
    if (!sawMainGroup || entry.value("Type") != "Application" || entry.value("Name").empty() ||
        entry.value("Exec").empty() || entry.value("Hidden") == "true")
        return std::nullopt;
    if (!execWords(entry.value("Exec"))) return std::nullopt;
    auto tryExec = entry.value("TryExec");
    if (!tryExec.empty()) {
        bool found = tryExec.front() == '/' ? ::access(tryExec.c_str(), X_OK) == 0
                                            : !QStandardPaths::findExecutable(QString::fromStdString(tryExec)).isEmpty();
        if (!found) return std::nullopt;
    }
    return entry;
}

std::string DesktopEntry::value(const std::string& key) const {
    auto found = values_.find(key);
    return found == values_.end() ? std::string{} : unescaped(found->second, false);
}

std::vector<std::string> DesktopEntry::listValue(const std::string& key) const {
    auto found = values_.find(key);
    return found == values_.end() ? std::vector<std::string>{} : desktopEntryList(unescaped(found->second, true));
}

std::string DesktopEntry::localizedValue(const std::string& key, const std::string& locale) const {
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding never takes part in the match.
    std::string name = locale, modifier;
    if (auto at = name.find('@'); at != std::string::npos) {
        modifier = name.substr(at + 1);
        name.erase(at);
    }
    if (auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    std::string language = name, country;
    if (auto underscore = name.find('_'); underscore != std::string::npos) {
        country = name.substr(underscore + 1);
        language.erase(underscore);
    }
    std::vector<std::string> candidates;
    if (!country.empty() && !modifier.empty()) candidates.push_back(language + "_" + country + "@" + modifier);
    if (!country.empty()) candidates.push_back(language + "_" + country);
    if (!modifier.empty()) candidates.push_back(language + "@" + modifier);
    candidates.push_back(language);
    if (!language.empty() && language != "C" && language != "POSIX")
        for (const auto& candidate : candidates)
            if (auto found = values_.find(key + "[" + candidate + "]"); found != values_.end() && !found->second.empty())
                return unescaped(found->second, false);
    return value(key);
}

std::optional<std::vector<std::string>> DesktopEntry::commandLine(const QUrl& address) const {
    auto words = execWords(value("Exec"));
    if (!words) return std::nullopt;
    const std::string text = address.toString(QUrl::FullyEncoded).toStdString();
    std::vector<std::string> arguments;
    bool addressPlaced = false;
    for (const auto& word : *words) {
        std::string expanded;
        bool dropped = false;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%' || i + 1 == word.size()) {
                expanded += word[i];
                continue;
            }
            char code = word[++i];
            if (code == '%') {
                expanded += '%';
            } else if (std::string("uUfF").find(code) != std::string::npos) {
                expanded += text;
                addressPlaced = true;
            } else if (word.size() == 2) {
                dropped = true;  // %i %c %k and the deprecated codes stand alone: no argument
            }
        }
        if (!dropped) arguments.push_back(std::move(expanded));
    }
    if (arguments.empty()) return std::nullopt;
    if (!addressPlaced) arguments.push_back(text);
    return arguments;
}

}  // namespace velmar::app
