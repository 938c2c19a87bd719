/*
 * Reads and writes tables of quoted keys and values, each entry ending in a semicolon. On the way
 * in, the bytes become UTF-8 text, guided by their byte-order mark, and a parser walks that text
 * once from start to end. On the way out, the entries are escaped, joined and encoded as plain
 * UTF-8 or as marked UTF-16. Comments are skipped and not stored, so a file read and written back
 * loses them.
 */
#include "platform/plist/StringsFile.h"

#include <cstdint>

#include "platform/fs/FileOps.h"
#include "platform/values/Utf8.h"
#include "platform/values/Try.h"

namespace velmar::plist {

namespace {

Expected<std::string> utf16ToUtf8(const Bytes& data, std::size_t start, bool bigEndian) {
    if ((data.size() - start) % 2 != 0) return failure("The table has an odd number of UTF-16 bytes.");
    std::string out;
    out.reserve(data.size());
    auto unitAt = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (data[i] << 8) | data[i + 1] : (data[i + 1] << 8) | data[i];
    };
    for (std::size_t i = start; i < data.size(); i += 2) {
        std::uint32_t unit = unitAt(i);
        if (unit >= 0xd800 && unit <= 0xdbff) {
            // A pair takes the bytes i to i + 3. Lone surrogates are refused here, while the
            // binary property-list reader replaces them with U+FFFD.
            if (i + 3 >= data.size()) return failure("The table ends inside a UTF-16 pair.");
            std::uint32_t low = unitAt(i + 2);
            if (low < 0xdc00 || low > 0xdfff) return failure("The table holds a broken UTF-16 pair.");
            unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            i += 2;
        } else if (unit >= 0xdc00 && unit <= 0xdfff) {
            return failure("The table holds a broken UTF-16 pair.");
        }
        utf8::append(out, unit);
    }
    return out;
}

// FF FE marks little-endian and FE FF big-endian UTF-16. A UTF-8 mark is dropped, since the parser
// would stop at it; bytes without a mark are passed on as they are.
Expected<std::string> decodeText(const Bytes& data) {
    if (data.size() >= 2 && data[0] == 0xff && data[1] == 0xfe) return utf16ToUtf8(data, 2, false);
    if (data.size() >= 2 && data[0] == 0xfe && data[1] == 0xff) return utf16ToUtf8(data, 2, true);
    std::size_t start = (data.size() >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf) ? 3 : 0;
    return std::string(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
}

// Holds a view of the text and one position that only moves forward. The reading methods start at
// at_ and on success leave it just after what they read, so the order of calls is the grammar. The
// text must outlive the parser; the table gets its own copies.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Expected<StringsTable> parse() {
        StringsTable table;
        for (;;) {
            if (auto status = skipSpaceAndComments(); !status) return unexpected(status.error());
            // The end of the text is accepted only here, between entries. Elsewhere peek gives a
            // zero character there, which none of the checks below accepts.
            if (at_ >= text_.size()) return table;
            auto key = VELMAR_TRY(quoted());
            if (auto status = skipSpaceAndComments(); !status) return unexpected(status.error());
            std::string value = key;  // "key"; alone means the key is its own value
            if (peek() == '=') {
                ++at_;
                if (auto status = skipSpaceAndComments(); !status) return unexpected(status.error());
                auto parsed = VELMAR_TRY(quoted());
                value = std::move(parsed);
                if (auto status = skipSpaceAndComments(); !status) return unexpected(status.error());
            }
            if (peek() != ';') return error("expected \";\"");
            ++at_;
            // A repeated key keeps its last value.
            table.insert_or_assign(std::move(key), std::move(value));
        }
    }

private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    // The position counts bytes of the decoded text, so for a UTF-16 file it is not a place in the
    // file.
    Unexpected<Error> error(std::string_view what) const {
        return failure("The table cannot be read at byte " + std::to_string(at_) + ": " + std::string(what) + ".");
    }

    Status skipSpaceAndComments() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                auto end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(at_, 2) == "/*") {
                // The search starts past the opening sign so that its star cannot serve in the
                // closing one as well. Comments do not nest.
                auto end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos) return error("unterminated comment");
                at_ = end + 2;
            } else {
                break;
            }
        }
        return {};
    }

    // Reads exactly count digits: 0041 builds 0, 0, 4, then 0x41. On a bad digit at_ already
    // stands past it, so the error names the byte after.
    Expected<std::uint32_t> hexDigits(std::size_t count) {
        if (at_ + count > text_.size()) return error("short escape");
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return error("bad escape");
        }
        return value;
    }

    Expected<std::string> quoted() {
        if (peek() != '"') return error("expected a quoted string");
        ++at_;
        std::string out;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            // This break leaves the loop, not a switch, so a backslash at the very end is reported
            // as an unterminated string.
            if (at_ >= text_.size()) break;
            char escaped = text_[at_++];
            switch (escaped) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case 'r': out.push_back('\r'); break;
                case 'U':
                case 'u': {
                    // Both letters take four digits, so a character above U+FFFF needs two
                    // escapes: d834 then dd1e gives 0x10000 + (0x34 << 10) + 0x11e = 0x1d11e.
                    auto unit = VELMAR_TRY(hexDigits(4));
                    std::uint32_t codePoint = unit;
                    // A surrogate only stands as the first half of a pair; anything else
                    // would become text that is not UTF-8.
                    if (codePoint >= 0xdc00 && codePoint <= 0xdfff) return error("broken surrogate pair");
                    if (codePoint >= 0xd800 && codePoint <= 0xdbff) {
                        if (text_.substr(at_, 2) != "\\U" && text_.substr(at_, 2) != "\\u")
                            return error("broken surrogate pair");
                        at_ += 2;
                        auto low = VELMAR_TRY(hexDigits(4));
                        if (low < 0xdc00 || low > 0xdfff) return error("broken surrogate pair");
                        codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (low - 0xdc00);
                    }
                    utf8::append(out, codePoint);
                    break;
                }
                default: out.push_back(escaped); break;  // \" \\ and anything else literally
            }
        }
        return error("unterminated string");
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The inverse of quoted for these five characters. Other bytes pass through, as quoted reads them
// back unchanged.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

Bytes utf8ToUtf16LittleEndianWithMark(const std::string& text) {
    // The mark makes decodeText choose little-endian, which matches put writing the low byte
    // first.
    Bytes out{0xff, 0xfe};
    auto put = [&](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xff));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t codePoint;
        std::size_t length;
        // The lead byte gives the length and the top bits, and each later byte adds six more: e2
        // 82 ac builds 2, 0x82, then 0x20ac, written as ac 20.
        if (c < 0x80) { codePoint = c; length = 1; }
        else if ((c & 0xe0) == 0xc0) { codePoint = c & 0x1f; length = 2; }
        else if ((c & 0xf0) == 0xe0) { codePoint = c & 0x0f; length = 3; }
        else { codePoint = c & 0x07; length = 4; }
        // The second test stops at the end of the text when the last sequence is cut short.
        for (std::size_t j = 1; j < length && i + j < text.size(); ++j)
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3f);
        i += length;
        if (codePoint >= 0x10000) {
            // 0x1f600 leaves 0xf600, whose upper ten bits 0x3d and lower ten 0x200 give the units
            // 0xd83d and 0xde00.
            codePoint -= 0x10000;
            put(0xd800 + (codePoint >> 10));
            put(0xdc00 + (codePoint & 0x3ff));
        } else {
            put(codePoint);
        }
    }
    return out;
}

}  // namespace

Expected<StringsTable> parseStrings(const Bytes& data) {
    auto text = VELMAR_TRY(decodeText(data));
    // The parser only views text, which therefore has to stay alive until parse returns.
    return Parser(text).parse();
}

Expected<StringsTable> readStringsFile(const std::filesystem::path& path) {
    auto data = VELMAR_TRY(fs::readFile(path));
    return parseStrings(data);
}

Bytes serializeStrings(const StringsTable& table, StringsEncoding encoding) {
    std::string text;
    // Both sides are written even when equal, so an entry read in the short form "OK"; comes out
    // as "OK" = "OK"; in full.
    for (const auto& [key, value] : table) text += "\"" + escaped(key) + "\" = \"" + escaped(value) + "\";\n";
    // The UTF-8 form carries no mark, and decodeText reads unmarked bytes as UTF-8.
    return encoding == StringsEncoding::utf8 ? bytesOf(text) : utf8ToUtf16LittleEndianWithMark(text);
}

Status writeStringsFileAtomically(const std::filesystem::path& path, const StringsTable& table,
                                  StringsEncoding encoding) {
    return fs::writeFileAtomically(path, serializeStrings(table, encoding));
}

}  // namespace velmar::plist
