/*
 * Decodes, encodes and cleans up UTF-8 one character at a time. The decoder, next, moves the
 * position only when it succeeds; validation stops at its first failure, while repair and terminal
 * escaping handle one byte themselves and go on from the following one.
 */
#include "platform/values/Utf8.h"

namespace velmar::utf8 {

std::optional<char32_t> next(std::string_view text, std::size_t& at) {
    if (at >= text.size()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte's top bits give the length. A continuation byte (10xxxxxx) or anything from
    // 0xf8 up cannot start a sequence and gives 0.
    const std::size_t length = lead < 0x80              ? 1
                               : (lead & 0xe0) == 0xc0 ? 2
                               : (lead & 0xf0) == 0xe0 ? 3
                               : (lead & 0xf8) == 0xf0 ? 4
                                                        : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    // The mask keeps the lead's payload bits, 0x0f for three bytes. For e2 82 ac: 0x2, then 0x82
    // after the second byte, then 0x20ac.
    char32_t character = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto following = static_cast<unsigned char>(text[at + i]);
        if ((following & 0xc0) != 0x80) return std::nullopt;
        character = (character << 6) | (following & 0x3f);
    }
    // Indexed by length: the smallest character that needs that many bytes. c0 af decodes to 0x2f,
    // below 0x80, and is refused as overlong.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (character < smallest[length] || character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff))
        return std::nullopt;
    at += length;
    return character;
}

// The value is not checked: a surrogate or a number past 0x10ffff would be encoded too. U+FFFD
// becomes ef bf bd.
void append(std::string& out, char32_t character) {
    if (character < 0x80) {
        out.push_back(static_cast<char>(character));
    } else if (character < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (character >> 6)));
        out.push_back(static_cast<char>(0x80 | (character & 0x3f)));
    } else if (character < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (character >> 12)));
        out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (character & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (character >> 18)));
        out.push_back(static_cast<char>(0x80 | ((character >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (character & 0x3f)));
    }
}

bool isValid(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
        } else if (!next(text, at)) {
            return false;
        }
    }
    return true;
}

std::string repaired(std::string_view text) {
    if (isValid(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        if (next(text, at)) {
            out.append(text.substr(start, at - start));
        } else {
            append(out, 0xfffd);
            // Skipping a single byte lets decoding resume at the next possible lead. e2 82
            // followed by "a" gives two replacement characters and then "a".
            ++at;
        }
    }
    return out;
}

std::string escapedForTerminal(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    auto hex = [&](std::string& out, unsigned value, int width) {
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out.push_back(digits[(value >> shift) & 0xf]);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const auto character = next(text, at);
        if (!character) {
            out += "\\x";
            hex(out, static_cast<unsigned char>(text[at++]), 2);
            continue;
        }
        const char32_t c = *character;
        // Covers the C0 controls, DEL and the C1 controls, line breaks and tabs included. Every
        // byte of the sequence is escaped, so U+0085 comes out as \xc2\x85.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            for (std::size_t i = start; i < at; ++i) {
                out += "\\x";
                hex(out, static_cast<unsigned char>(text[i]), 2);
            }
        } else if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)) {
            out += "\\u{";
            hex(out, static_cast<unsigned>(c), 4);
            out += "}";
        } else if (c == '\\') {
            // Doubled so that a backslash in the text cannot be taken for the start of an escape
            // written here.
            out += "\\\\";
        } else {
            out.append(text.substr(start, at - start));
        }
    }
    return out;
}

}  // namespace velmar::utf8
