#pragma once

#include <string>
#include <string_view>

// Keys of the interface texts. Write a key where it is used, as a literal with its table's
// suffix: "workspace.default_name"_key for the default table ("Localizable"),
// "clone_agreement.required"_directKey for "DirectLocalizable". A test reads these
// literals out of the sources and checks that both languages have every one of them.
namespace velmar::app {

enum class TextTable { localizable, directLocalizable };

// File name of a table, without the ".strings" extension.
constexpr std::string_view tableName(TextTable table) {
    return table == TextTable::localizable ? "Localizable" : "DirectLocalizable";
}

struct TextKey {
    std::string_view key;
    TextTable table = TextTable::localizable;

    // A key made at run time (from a raw value, say); the literal forms are preferred.
    constexpr explicit TextKey(std::string_view key, TextTable table = TextTable::localizable)
        : key(key), table(table) {}

    bool operator==(const TextKey&) const = default;
};

inline namespace text_key_literals {

consteval TextKey operator""_key(const char* text, std::size_t size) { return TextKey({text, size}); }

consteval TextKey operator""_directKey(const char* text, std::size_t size) {
    return TextKey({text, size}, TextTable::directLocalizable);
}

}  // namespace text_key_literals

}  // namespace velmar::app
