/*
 * Converts bytes to Base64 text and back, three bytes to four letters, through one alphabet and a
 * reverse table built from it at compile time. Both directions size their result first and then
 * write through a pointer, so the size formulas and the writes must agree.
 */
#include "platform/values/Base64.h"

#include <array>

namespace velmar::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    // Zero is the value of "A", so a byte outside the alphabet needs -1 to be told apart.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr auto decoding = decodingTable();

}  // namespace

std::string encode(const std::uint8_t* data, std::size_t size) {
    // Written in place, four characters a step: payloads of kilobytes go out with every reply.
    std::string out((size + 2) / 3 * 4, '=');
    char* next = out.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, next += 4) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        next[0] = alphabet[(n >> 18) & 63];
        next[1] = alphabet[(n >> 12) & 63];
        next[2] = alphabet[(n >> 6) & 63];
        next[3] = alphabet[n & 63];
    }
    // One or two bytes are left: one fills two letters, two fill three, and the "=" the string was
    // filled with stays in the rest. The single byte 0x4D gives "TQ==".
    if (size - i >= 1) {
        std::uint32_t n = (data[i] << 16) | (size - i == 2 ? data[i + 1] << 8 : 0);
        next[0] = alphabet[(n >> 18) & 63];
        next[1] = alphabet[(n >> 12) & 63];
        if (size - i == 2) next[2] = alphabet[(n >> 6) & 63];
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so the index cannot underflow.
    if (!text.empty() && text.back() == '=') padding = (text[text.size() - 2] == '=') ? 2 : 1;
    Bytes out(text.size() / 4 * 3 - padding);
    std::uint8_t* at = out.data();
    // Every group but the last has four letters of the alphabet; the last may end in "=".
    const std::size_t whole = text.empty() ? 0 : text.size() - 4;
    const auto* letters = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < whole; i += 4) {
        const int a = decoding[letters[i]], b = decoding[letters[i + 1]], c = decoding[letters[i + 2]],
                  d = decoding[letters[i + 3]];
        // A -1 from the table keeps the combined value negative, so one test covers four letters;
        // "=" fails it too.
        if ((a | b | c | d) < 0) return std::nullopt;
        const auto n = static_cast<std::uint32_t>((a << 18) | (b << 12) | (c << 6) | d);
        *at++ = static_cast<std::uint8_t>(n >> 16);
        *at++ = static_cast<std::uint8_t>(n >> 8);
        *at++ = static_cast<std::uint8_t>(n);
    }
    if (text.empty()) return out;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
        const unsigned char c = letters[whole + j];
        int value = 0;
        if (c == '=') {
            // Only the last `padding` places may hold "=": "A=B=" counts one, so the "=" at place
            // 1 is refused, as 1 < 3.
            if (j < 4 - padding) return std::nullopt;
        } else {
            value = decoding[c];
            if (value < 0) return std::nullopt;
        }
        n = (n << 6) | static_cast<std::uint32_t>(value);
    }
    *at++ = static_cast<std::uint8_t>(n >> 16);
    if (padding < 2) *at++ = static_cast<std::uint8_t>(n >> 8);
    if (padding < 1) *at = static_cast<std::uint8_t>(n);
    return out;
}

}  // namespace velmar::base64
