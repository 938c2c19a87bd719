// The XML form: an optional prolog (declaration, comments, document type), then one value,
// usually inside <plist>. Text may hold the five predefined entities, character references
// and CDATA sections. Attributes are not looked at.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/plist/PropertyListReading.h"
#include "platform/values/Base64.h"
#include "platform/values/Utf8.h"
#include "platform/values/Try.h"

namespace velmar::plist::reading {

namespace {

// Seconds from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The result counts days, which dateOf multiplies by 86400. Years run from March here, so
    // January and February belong to the year before and a leap day falls at the end of its year.
    year -= month <= 2;
    // Division in C++ cuts toward zero, so 399 is taken off first for a negative year to round the
    // 400-year era down. January of year 0 becomes year -1, era -1, and yearOfEra stays within 0
    // to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 2001-01-01 the year becomes 2000, so era is 5, yearOfEra 0 and dayOfYear 306, giving 5 *
    // 146097 + 306 - 719468 = 11323 days after 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

template <class T>
bool parsedWhole(std::string_view text, T& value, int base = 10) {
    std::from_chars_result result;
    // The floating-point overload of from_chars takes no base, so base has no effect for those
    // types.
    if constexpr (std::is_floating_point_v<T>) {
        result = std::from_chars(text.data(), text.data() + text.size(), value);
    } else {
        result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    }
    // Stopping early counts as failure, so "12a" is refused although from_chars reads 12 from it;
    // so is a number out of T's range.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::optional<std::int64_t> integerOf(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    // The sign is taken off here because the magnitude is parsed as unsigned, for which from_chars
    // accepts none. A second sign, as in "--5", therefore fails below.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // from_chars does not understand a "0x" prefix even in base 16, so it is removed. A bare "0x"
    // is too short for this branch and fails as decimal at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    if (text.empty() || !parsedWhole(text, magnitude, base)) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(magnitude);  // the unsigned range wraps, as it is stored
    // A magnitude of exactly 2^63 is allowed, since it is the lowest int64 value; one more has no
    // negative counterpart.
    if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
    // Subtracting in unsigned arithmetic avoids signed overflow: 5 becomes 2^64 - 5, which
    // converts to -5.
    return static_cast<std::int64_t>(0 - magnitude);
}

std::optional<double> realOf(std::string_view text) {
    text = trimmed(text);
    // from_chars accepts a leading minus but no plus. It also accepts "inf" and "nan", so the
    // value returned need not be finite.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    if (text.empty() || !parsedWhole(text, value)) return std::nullopt;
    return value;
}

// "2001-01-01T00:00:00Z", seconds optionally with a fraction.
std::optional<Timestamp> dateOf(std::string_view text) {
    text = trimmed(text);
    // The shortest form has 20 characters. This length check must come first, as it keeps the
    // fixed indexes here and the substrings below inside the text.
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text.back() != 'Z')
        return std::nullopt;
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    // The seconds start at index 17 and stop before the final "Z", hence size - 18: two characters
    // for "00", four for "00.5".
    if (!parsedWhole(text.substr(0, 4), year) || !parsedWhole(text.substr(5, 2), month) ||
        !parsedWhole(text.substr(8, 2), day) || !parsedWhole(text.substr(11, 2), hour) ||
        !parsedWhole(text.substr(14, 2), minute) || !parsedWhole(text.substr(17, text.size() - 18), second))
        return std::nullopt;
    // Seconds up to but not including 61 leave room for a leap second. The negated form also
    // refuses a NaN, for which both comparisons are false.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || !(second >= 0 && second < 61))
        return std::nullopt;
    const double unixSeconds = static_cast<double>(daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60) +
                               second;
    return Timestamp::fromUnixSeconds(unixSeconds);
}

// Base64 in a property list is usually wrapped and indented, so white space is dropped throughout,
// not just at the ends, before decoding.
std::optional<Bytes> dataOf(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text)
        if (!isSpace(c)) compact.push_back(c);
    return base64::decode(compact);
}

struct Tag {
    // A view into the text being read, so a Tag must not outlive the input bytes.
    std::string_view name;
    bool closing = false;      // </name>
    bool selfClosing = false;  // <name/>
};

// A recursive-descent reader with a single cursor, position_. Methods move it past what they
// accept, and nothing rewinds it after a failure, so a failure has to end the whole read.
class XmlReader {
public:
    // The bytes are viewed, not copied; they and the budget must outlive the reader.
    XmlReader(std::span<const std::uint8_t> data, ValueBudget& budget)
        : text_(reinterpret_cast<const char*>(data.data()), data.size()), budget_(budget) {}

    Expected<Value> document() {
        // The UTF-8 byte-order mark is not white space to isSpace, so skipMarkup would stop at it
        // and tag() would fail.
        if (text_.starts_with("\xef\xbb\xbf")) position_ = 3;
        if (!skipMarkup()) return notAPropertyList();
        auto first = tag();
        if (!first || first->closing) return notAPropertyList();
        // A starting value only; both branches below replace it or return.
        Expected<Value> value = notAPropertyList();
        if (first->name == "plist") {
            if (first->selfClosing) return notAPropertyList();
            if (!skipMarkup()) return notAPropertyList();
            auto inner = tag();
            if (!inner || inner->closing) return notAPropertyList();
            // The local variable hides the method of the same name, hence this->. The <plist>
            // wrapper does not count as a level, so the value inside starts at depth 0 just as a
            // bare one does.
            value = this->value(*inner, 0);
            if (!value) return value;
            // Exactly one value may stand inside <plist>: a second one yields a start tag where
            // closes() needs the end tag.
            if (!skipMarkup() || !closes("plist")) return notAPropertyList();
        } else {
            value = this->value(*first, 0);
            if (!value) return value;
        }
        // After the value only white space and skippable markup may follow, up to the last byte.
        if (!skipMarkup() || position_ != text_.size()) return notAPropertyList();
        return value;
    }

private:
    // Skips white space, comments, processing instructions and the document type; false
    // when one of them is not closed.
    bool skipMarkup() {
        // These pieces may follow one another in any order, so the loop goes on until none of them
        // starts at the cursor. Reaching the end of the text also returns true; the caller's next
        // tag() then fails.
        for (;;) {
            while (position_ < text_.size() && isSpace(text_[position_])) ++position_;
            std::string_view rest = text_.substr(position_);
            if (rest.starts_with("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (rest.starts_with("<?")) {
                if (!skipPast("?>")) return false;
            } else if (rest.starts_with("<!DOCTYPE")) {
                if (!skipDocumentType()) return false;
            } else {
                return true;
            }
        }
    }

    bool skipPast(std::string_view end) {
        auto found = text_.find(end, position_);
        if (found == std::string_view::npos) return false;
        position_ = found + end.size();
        return true;
    }

    // The document type may hold an internal subset in brackets, which may hold ">".
    bool skipDocumentType() {
        // In <!DOCTYPE plist [<!ENTITY a "b">]> the first ">" is met with one bracket open and
        // passed over; the last one ends the document type.
        int brackets = 0;
        for (; position_ < text_.size(); ++position_) {
            char c = text_[position_];
            if (c == '[') ++brackets;
            if (c == ']') --brackets;
            if (c == '>' && brackets <= 0) {
                ++position_;
                return true;
            }
        }
        return false;
    }

    // The tag at the position, which must be "<".
    std::optional<Tag> tag() {
        // The cursor moves only when a whole tag was read; up to then the scan works on its own
        // index.
        if (position_ >= text_.size() || text_[position_] != '<') return std::nullopt;
        std::size_t at = position_ + 1;
        Tag tag;
        if (at < text_.size() && text_[at] == '/') {
            tag.closing = true;
            ++at;
        }
        std::size_t nameStart = at;
        while (at < text_.size() && !isSpace(text_[at]) && text_[at] != '>' && text_[at] != '/') ++at;
        tag.name = text_.substr(nameStart, at - nameStart);
        // Attributes are skipped; quoted values may hold ">".
        char quote = 0;
        for (; at < text_.size(); ++at) {
            char c = text_[at];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        // Here either the text ended before an unquoted ">" or no name followed the "<".
        if (at >= text_.size() || tag.name.empty()) return std::nullopt;
        // Only a slash right before the ">" counts: <array/> closes itself, while in <array a="/">
        // the character before ">" is the quote.
        tag.selfClosing = !tag.closing && text_[at - 1] == '/';
        position_ = at + 1;
        return tag;
    }

    // Consumes the next tag whatever it is, so a caller that gets false cannot try another reading
    // of it.
    bool closes(std::string_view name) {
        auto end = tag();
        return end && end->closing && end->name == name;
    }

    // Character data up to the next tag that is not a CDATA section or a comment, with
    // references resolved.
    std::optional<std::string> characterData() {
        std::string out;
        while (position_ < text_.size()) {
            std::string_view rest = text_.substr(position_);
            if (rest.starts_with("<![CDATA[")) {
                // The opening mark is 9 characters long. What stands between the marks is copied
                // as it is, so "&amp;" in a CDATA section stays five characters.
                auto end = text_.find("]]>", position_ + 9);
                if (end == std::string_view::npos) return std::nullopt;
                out.append(text_.substr(position_ + 9, end - position_ - 9));
                position_ = end + 3;
            } else if (rest.starts_with("<!--")) {
                // A comment adds nothing and does not split the text: "ab<!--x-->cd" reads as
                // "abcd".
                if (!skipPast("-->")) return std::nullopt;
            } else if (rest.front() == '<') {
                // The cursor stays on the "<", so that closes() can read the end tag from there.
                return out;
            } else if (rest.front() == '&') {
                if (!reference(out)) return std::nullopt;
            } else {
                auto next = rest.find_first_of("<&");
                if (next == std::string_view::npos) next = rest.size();
                out.append(rest.substr(0, next));
                position_ += next;
            }
        }
        // The text ran out before any tag, so the element was never closed.
        return std::nullopt;
    }

    bool reference(std::string& out) {
        auto end = text_.find(';', position_);
        // Leaves at most 11 characters between "&" and ";", enough for the longest plain form such
        // as "#x10ffff". A stray "&" with no ";" close behind it is an error, not literal text.
        if (end == std::string_view::npos || end - position_ > 12) return false;
        std::string_view name = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
        static constexpr std::pair<std::string_view, char> predefined[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [entity, character] : predefined) {
            if (name == entity) {
                out.push_back(character);
                return true;
            }
        }
        // Entities declared in a document type are skipped with it, so any other name is refused
        // rather than resolved.
        if (!name.starts_with('#')) return false;
        name.remove_prefix(1);
        int base = 10;
        // "&#x41;" is parsed in base 16 and "&#65;" in base 10; both give code point 65, "A".
        if (name.starts_with('x')) {
            base = 16;
            name.remove_prefix(1);
        }
        std::uint32_t codePoint = 0;
        if (name.empty() || !parsedWhole(name, codePoint, base)) return false;
        // Surrogates and numbers above 0x10ffff are not characters UTF-8 can encode, and XML
        // allows no NUL, not even as a reference.
        if (codePoint == 0 || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) return false;
        utf8::append(out, codePoint);
        return true;
    }

    // The text of an element whose start tag was just read, and its end tag.
    std::optional<std::string> content(const Tag& start) {
        // A self-closing element has no end tag to look for; <string/> is the empty string, and
        // <integer/> fails later because integerOf refuses empty text.
        if (start.selfClosing) return std::string();
        auto text = characterData();
        if (!text || !closes(start.name)) return std::nullopt;
        return text;
    }

    Expected<Value> value(const Tag& start, int depth) {
        // Catches a container that ends where a value is due, such as a <key> followed directly by
        // </dict>.
        if (start.closing) return notAPropertyList();
        // Every value, nested ones included, comes through here and is charged before its content
        // is read, so the budget can stop the recursion. Its own error is passed on, unlike the
        // general one for malformed input.
        if (auto taken = budget_.take(depth); !taken) return unexpected(taken.error());
        if (start.name == "dict") return dictionary(start, depth);
        if (start.name == "array") return array(start, depth);
        if (start.name == "true" || start.name == "false") {
            if (!content(start)) return notAPropertyList();
            return Value(start.name == "true");
        }
        // Text is read before the element name is judged; an unknown name, like a number, date or
        // data that does not parse, ends at the last return. Strings keep their white space, while
        // the other forms trim or drop it.
        auto text = content(start);
        if (!text) return notAPropertyList();
        if (start.name == "string") return Value(std::move(*text));
        if (start.name == "integer") {
            if (auto number = integerOf(*text)) return Value(*number);
        } else if (start.name == "real") {
            if (auto number = realOf(*text)) return Value(*number);
        } else if (start.name == "date") {
            if (auto date = dateOf(*text)) return Value(*date);
        } else if (start.name == "data") {
            if (auto bytes = dataOf(*text)) return Value(std::move(*bytes));
        }
        return notAPropertyList();
    }

    // The start tag of the next element, or no value at the container's end tag.
    Expected<std::optional<Tag>> nextElement(const Tag& container) {
        if (!skipMarkup()) return notAPropertyList();
        auto next = tag();
        // Stray text between elements fails here, because tag() accepts nothing but a "<".
        if (!next) return notAPropertyList();
        if (next->closing) {
            if (next->name != container.name) return notAPropertyList();
            return std::optional<Tag>();
        }
        return std::optional<Tag>(*next);
    }

    Expected<Value> array(const Tag& start, int depth) {
        Array items;
        if (start.selfClosing) return Value(std::move(items));
        for (;;) {
            auto next = VELMAR_TRY(nextElement(start));
            if (!next) return Value(std::move(items));
            // Items sit one level below their array; the first one that fails abandons the whole
            // array.
            auto item = value(*next, depth + 1);
            if (!item) return item;
            items.push_back(std::move(*item));
        }
    }

    Expected<Value> dictionary(const Tag& start, int depth) {
        Dictionary entries;
        if (start.selfClosing) return Value(std::move(entries));
        for (;;) {
            auto next = VELMAR_TRY(nextElement(start));
            if (!next) return Value(std::move(entries));
            // Entries must alternate between a <key> and a value, and the key's end tag is
            // consumed by content() before the value's tag is sought.
            if (next->name != "key") return notAPropertyList();
            auto key = content(*next);
            if (!key || !skipMarkup()) return notAPropertyList();
            auto valueTag = tag();
            if (!valueTag) return notAPropertyList();
            auto item = value(*valueTag, depth + 1);
            if (!item) return item;
            // A repeated key replaces the earlier value, so the last one in the text wins.
            entries.insert_or_assign(std::move(*key), std::move(*item));
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
    // Held by reference, so what is charged here shows in the caller's budget.
    ValueBudget& budget_;
};

}  // namespace

Expected<Value> readXml(std::span<const std::uint8_t> data, ValueBudget& budget) {
    return XmlReader(data, budget).document();
}

}  // namespace velmar::plist::reading
