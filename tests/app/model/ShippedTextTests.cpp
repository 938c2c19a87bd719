// The localization tables as they ship: both languages agree, and every key the sources
// use is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/model/Bundle.h"
#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"
#include "platform/plist/StringsFile.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;

// Each value is the start of an .lproj folder name, so the spelling has to match the bundle.
const std::string languages[] = {"en", "zh-Hans"};
const std::string tables[] = {"Localizable", "DirectLocalizable", "InfoPlist"};

std::string tablePath(const std::string& language, const std::string& table) {
    return Bundle::compiledIn().path() + "/Contents/Resources/" + language + ".lproj/" + table + ".strings";
}

// Returns an empty table after recording the failure, which lets the caller go on to the next
// table. A caller that compares two tables must therefore rule out empty ones itself.
plist::StringsTable shippedTable(const std::string& language, const std::string& table) {
    auto data = readResourceFile(tablePath(language, table));
    if (!data) {
        ADD_FAILURE() << "missing table " << tablePath(language, table);
        return {};
    }
    auto parsed = plist::parseStrings(*data);
    if (!parsed) {
        ADD_FAILURE() << tablePath(language, table) << ": " << parsed.error().message;
        return {};
    }
    return *parsed;
}

std::set<std::string> keysOf(const plist::StringsTable& table) {
    std::set<std::string> keys;
    for (const auto& [key, value] : table) keys.insert(key);
    return keys;
}

// The directives of a text by argument position, so that positional forms compare with
// their plain order.
std::vector<TextDirective> directivesByPosition(const std::string& text) {
    auto directives = textDirectives(text);
    // A translation written as "%2$@ %1$@" sorts to first argument, then second, the order "%@ %@"
    // has already.
    std::sort(directives.begin(), directives.end(),
              [](const auto& a, const auto& b) { return a.argumentIndex < b.argumentIndex; });
    return directives;
}

TEST(ShippedTables, BothLanguagesHaveTheSameKeysAndPlaceholders) {
    for (const auto& table : tables) {
        auto english = shippedTable("en", table);
        auto chinese = shippedTable("zh-Hans", table);
        // Two tables that both came back empty would agree with each other, so emptiness is
        // checked by itself.
        EXPECT_FALSE(english.empty()) << table;
        EXPECT_EQ(keysOf(english), keysOf(chinese)) << table;
        for (const auto& [key, text] : english) {
            auto other = chinese.find(key);
            // The key comparison above has already reported this key; going on would dereference
            // end().
            if (other == chinese.end()) continue;
            EXPECT_EQ(directivesByPosition(text), directivesByPosition(other->second)) << table << ": " << key;
            EXPECT_FALSE(text.empty()) << key;
            EXPECT_FALSE(other->second.empty()) << key;
        }
    }
}

// Works on the raw text because a parsed table holds one entry for a key, however often the file
// writes it.
TEST(ShippedTables, NoKeyIsWrittenTwice) {
    // The inner group takes an escaped pair as one unit, so in "a\"b" = "c"; the key runs on past
    // the escaped quote and is captured as a\"b. The re delimiter is needed since the pattern
    // itself contains )".
    const std::regex entry(R"re(^\s*"((?:[^"\\]|\\.)*)"\s*=)re");
    for (const auto& language : languages) {
        for (const auto& table : tables) {
            auto data = readResourceFile(tablePath(language, table));
            ASSERT_TRUE(data) << tablePath(language, table);
            std::istringstream lines(textOf(*data));
            std::map<std::string, int> seen;
            std::smatch match;
            for (std::string line; std::getline(lines, line);)
                if (std::regex_search(line, match, entry)) ++seen[match[1]];
            for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << language << "/" << table << ": " << key;
        }
    }
}

TEST(ShippedTables, InterfaceKeysAreDottedLowerSnakeCase) {
    // At least one dot is required: "menu.help" matches, "help" and "menu.Help" don't.
    const std::regex keyShape(R"(^[a-z0-9_]+(\.[a-z0-9_]+)+$)");
    // InfoPlist is left out, as its keys, such as CFBundleName, are fixed by the platform. English
    // alone is enough while the first test holds both languages to the same keys.
    for (const auto& table : {"Localizable", "DirectLocalizable"})
        for (const auto& key : keysOf(shippedTable("en", table)))
            EXPECT_TRUE(std::regex_match(key, keyShape)) << key;
}

TEST(ShippedTables, NameTheApplicationInBothLanguages) {
    for (const auto& language : languages) {
        auto names = shippedTable(language, "InfoPlist");
        // operator[] yields an empty text for an absent name, so absent and empty fail alike.
        EXPECT_FALSE(names["CFBundleDisplayName"].empty()) << language;
        EXPECT_FALSE(names["CFBundleName"].empty()) << language;
    }
}

// Every key written in the application's sources as "…"_key or "…"_directKey.
std::map<std::string, std::set<std::string>> keysUsedInSources() {
    // Group 1 is the key, group 2 picks the table. The closing \b keeps a longer suffix such as
    // _keys from matching.
    const std::regex literal(R"re("((?:[^"\\]|\\.)+)"_(key|directKey)\b)re");
    std::map<std::string, std::set<std::string>> used;  // table -> keys
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELMAR_SOURCE_DIR) / "app")) {
        auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        std::ifstream file(entry.path());
        // Line by line: a key never spans lines, and the matcher recurses once per character,
        // so a whole file's stretch between two quotes could exhaust the stack.
        for (std::string line; std::getline(file, line);)
            for (std::sregex_iterator match(line.begin(), line.end(), literal), end; match != end; ++match)
                used[(*match)[2] == "key" ? "Localizable" : "DirectLocalizable"].insert((*match)[1]);
    }
    return used;
}

TEST(ShippedTables, HoldEveryKeyTheSourcesUse) {
    auto used = keysUsedInSources();
    // The scan finds the keys of the model itself.
    EXPECT_TRUE(used["Localizable"].contains("badge.symbol.briefcase"));
    // Without these two expectations a scan that found nothing would pass, since the loops below
    // would have nothing to check.
    EXPECT_TRUE(used["DirectLocalizable"].contains("clone_agreement.required"));
    for (const auto& [table, keys] : used) {
        for (const auto& language : languages) {
            auto shipped = shippedTable(language, table);
            for (const auto& key : keys) EXPECT_TRUE(shipped.contains(key)) << language << "/" << table << ": " << key;
        }
    }
}

}  // namespace
}  // namespace velmar::app
