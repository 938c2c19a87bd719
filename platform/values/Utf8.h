#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 one character at a time: well-formed means no overlong forms, no surrogates and
// nothing past U+10FFFF.
namespace velmar::utf8 {

// The character at `at`, which then moves past it; none (and `at` unchanged) when the bytes
// there are not a well-formed character.
std::optional<char32_t> next(std::string_view text, std::size_t& at);

// Appends the encoding of a character (which must be a Unicode scalar value).
void append(std::string& out, char32_t character);

bool isValid(std::string_view text);

// The text with every byte that does not begin a well-formed character replaced by U+FFFD;
// well-formed text comes back unchanged.
std::string repaired(std::string_view text);

// The text as a terminal may show it, for bytes that come from someone else (a file name): a
// control character (C0, DEL, C1) and a byte that does not begin a well-formed character as
// "\xHH" of each of its bytes, a bidirectional embedding, override or isolate as "\u{HHHH}",
// a backslash as "\\"; every other character as it is.
std::string escapedForTerminal(std::string_view text);

}  // namespace velmar::utf8
