/*
 * Trims Unicode white space from UTF-8 text and lower-cases ASCII capitals. The trim walks inward
 * from each end one encoded character at a time, forwards by decoding and backwards by first
 * finding a lead byte, and it copies nothing: the result points into the caller's text.
 */
#include "helper/protocol/TextNormalization.h"

#include <cstdint>

namespace velmar::protocol {

namespace {

bool isWhiteSpace(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Length of the well-formed sequence that starts at `i`, or 0; its code point in `out`.
std::size_t decodeAt(std::string_view text, std::size_t i, std::uint32_t& out) {
    auto lead = static_cast<unsigned char>(text[i]);
    // A four-byte lead gives 0 too, which ends the trim just as a letter would: no code point
    // isWhiteSpace accepts is above 0x3000, and three bytes hold that.
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    out = length == 1 ? lead : length == 2 ? (lead & 0x1f) : (lead & 0x0f);
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if (!isContinuation(next)) return 0;
        // For E3 80 80 the value goes 0x3, 0xC0, 0x3000, the ideographic space.
        out = (out << 6) | (next & 0x3f);
    }
    return length;
}

// Start of the sequence that ends just before `end`, or `end` when there is none.
std::size_t sequenceStartBefore(std::string_view text, std::size_t end) {
    std::size_t start = end;
    for (std::size_t k = 0; k < 3 && start > 0; ++k) {
        --start;
        if (!isContinuation(static_cast<unsigned char>(text[start]))) return start;
    }
    return end;
}

}  // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::uint32_t c = 0;
        std::size_t length = decodeAt(text, begin, c);
        if (length == 0 || !isWhiteSpace(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = sequenceStartBefore(text, end);
        if (start == end || start < begin) break;
        std::uint32_t c = 0;
        // The sequence must reach exactly to `end`: in "a", space, stray 0x80 the space decodes to
        // length 1 where 2 is needed, so both bytes stay.
        if (decodeAt(text, start, c) != end - start || !isWhiteSpace(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string asciiLowercased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace velmar::protocol
