/*
 * Reads a signed decimal number by checking the characters first and leaving value and range to
 * std::from_chars.
 */
#include "helper/protocol/BuildNumbers.h"

#include <charconv>
#include <string>

namespace velmar::protocol {

std::optional<std::int64_t> parseBuildNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Tested after the sign is gone, so a lone "-" gives no number; a second sign fails the digit
    // check.
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the most negative 64-bit value still fits.
    std::string signedText = (negative ? "-" : "") + std::string(text);
    std::int64_t number = 0;
    // std::from_chars accepts no leading "+", so "+42" arrives here as "42".
    auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), number);
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return number;
}

}  // namespace velmar::protocol
