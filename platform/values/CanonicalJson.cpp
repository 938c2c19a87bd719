/*
 * Writes JSON values as text in a compact or an indented layout, and parses text into values under
 * limits on nesting and count. Writing recurses from a value into its arrays and objects,
 * appending to one shared string, and the first piece that fails ends the whole write. Parsing
 * hands the library's SAX events to a builder that stores each value straight into the result and
 * stops the parser by returning false.
 */
#include "platform/values/CanonicalJson.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/values/Utf8.h"

namespace velmar::json {

bool isValidUtf8(std::string_view text) { return utf8::isValid(text); }

Status appendNumber(std::string& out, double number) {
    // JSON has no form for infinity or NaN, which to_chars would write as words.
    if (!std::isfinite(number)) return failure("JSON number is not finite");
    char buffer[64];
    // Without a precision, to_chars ignores the locale and gives the shortest digits that read
    // back as the same double. A double of 1.0 is written as 1, so parsing it again yields an
    // integer type.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (ec != std::errc()) return failure("JSON number cannot be written");
    out.append(buffer, end);
    return {};
}

namespace {

// The escape of an ASCII character: none for one written as it is, an empty text for a
// control character without a short form (written as \u00XX).
const char* escapeOf(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '/': return "\\/";
        case '\b': return "\\b";
        case '\f': return "\\f";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: return c < 0x20 ? "" : nullptr;
    }
}

}  // namespace

// One pass: runs of plain characters are copied whole, escapes and the UTF-8 check are made
// on the way; nothing is written when the text is not valid UTF-8.
Status appendText(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.reserve(start + text.size() + 2);
    out.push_back('"');
    std::size_t runStart = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            // On success next moves `at` past the whole sequence, which stays in the pending run
            // and is copied later with its neighbours.
            if (!utf8::next(text, at)) {
                out.resize(start);
                return failure("JSON text is not valid UTF-8");
            }
            continue;
        }
        const char* escape = escapeOf(c);
        if (!escape) {
            ++at;
            continue;
        }
        // The pending run must go out before the escape. For a, b, newline, c the newline is at 2:
        // "ab" is copied, then the escape, and runStart becomes 3 so that the last append copies
        // "c".
        out.append(text, runStart, at - runStart);
        if (escape[0] != '\0') {
            out += escape;
        } else {
            static constexpr char digits[] = "0123456789abcdef";
            const char control[] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 0x0f]};
            out.append(control, sizeof control);
        }
        runStart = ++at;
    }
    out.append(text, runStart, text.size() - runStart);
    out.push_back('"');
    return {};
}

namespace {

// Appends to a string it only refers to, which must outlive it. `depth` is the nesting level of
// the value being written and affects nothing but the indentation.
class Writer {
public:
    Writer(bool pretty, std::string& out) : pretty_(pretty), out_(out) {}

    Status write(const Json& value, int depth) {
        switch (value.type()) {
            case Json::value_t::null:
                out_ += "null";
                return {};
            case Json::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                return {};
            case Json::value_t::number_integer:
                out_ += std::to_string(value.get<std::int64_t>());
                return {};
            // Kept apart from signed integers so that values above the int64 maximum are written
            // correctly.
            case Json::value_t::number_unsigned:
                out_ += std::to_string(value.get<std::uint64_t>());
                return {};
            case Json::value_t::number_float:
                return appendNumber(out_, value.get<double>());
            case Json::value_t::string:
                return appendText(out_, value.get_ref<const std::string&>());
            case Json::value_t::array:
                return writeArray(value, depth);
            case Json::value_t::object:
                return writeObject(value, depth);
            // Neither kind has a JSON text form, so both end in the failure below.
            case Json::value_t::binary:
            case Json::value_t::discarded:
                break;
        }
        return failure("JSON value cannot be written");
    }

private:
    void newline(int depth) {
        if (!pretty_) return;
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    Status writeArray(const Json& array, int depth) {
        out_.push_back('[');
        bool first = true;
        for (const auto& element : array) {
            if (!first) out_.push_back(',');
            first = false;
            newline(depth + 1);
            if (auto status = write(element, depth + 1); !status) return status;
        }
        // An empty array skips both line breaks and stays "[]". In the pretty form [1] at depth 0
        // becomes "[", a line with two spaces and 1, then "]" on its own line.
        if (!first) newline(depth);
        out_.push_back(']');
        return {};
    }

    // nlohmann's default object is a std::map: its members already come sorted by name.
    Status writeObject(const Json& object, int depth) {
        out_.push_back('{');
        bool first = true;
        for (const auto& [name, member] : object.items()) {
            if (!first) out_.push_back(',');
            first = false;
            newline(depth + 1);
            if (auto status = appendText(out_, name); !status) return status;
            out_ += pretty_ ? " : " : ":";
            if (auto status = write(member, depth + 1); !status) return status;
        }
        if (!first) newline(depth);
        out_.push_back('}');
        return {};
    }

    bool pretty_;
    std::string& out_;
};

Expected<std::string> writeWith(bool pretty, const Json& value) {
    std::string out;
    // On failure the partly written text is dropped with the local string.
    if (auto status = Writer(pretty, out).write(value, 0); !status) return unexpected(status.error());
    return out;
}

}  // namespace

// Unlike the functions returning a string, this leaves whatever was written before a failure in
// `out`; a caller that goes on must cut it back itself.
Status appendPretty(std::string& out, const Json& value, int depth) { return Writer(true, out).write(value, depth); }

Expected<std::string> writeCompact(const Json& value) { return writeWith(false, value); }

Expected<std::string> writePretty(const Json& value) { return writeWith(true, value); }

namespace {

// Builds the document from the parser's events. Text is moved into the document, not
// copied (a request is mostly one long text), and the first object or array past the depth
// limit stops the parser before anything of it is built.
class DocumentBuilder {
public:
    DocumentBuilder(Json& root, int maximumDepth, std::size_t maximumValues)
        : root_(root), maximumDepth_(maximumDepth), valuesLeft_(maximumValues) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    // Finds or creates the member and remembers where its value goes. A repeated name finds the
    // same member, so the last value wins, though each one counts: {"a":1,"a":2} uses up three
    // values and keeps 2.
    bool key(Json::string_t& name) {
        member_ = &(*open_.back())[std::move(name)];
        return true;
    }
    bool start_object(std::size_t) { return enter(Json::object()); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(Json::array()); }
    bool end_array() { return leave(); }
    // Returning false makes sax_parse report failure instead of throwing; the parser's own message
    // is dropped.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool tooDeep() const { return tooDeep_; }
    bool tooMany() const { return tooMany_; }

private:
    // Where the next value goes: the root, the end of the open array, or the member just named.
    template <class Value>
    Json* place(Value&& value) {
        // The address of the stored value is returned so that enter can open a container in its
        // final place. With nothing open, the value is the document itself.
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.emplace_back(std::forward<Value>(value));
            return &container.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }
    // Counts one more value; false once past the limit.
    bool count() {
        // With a limit of 2, [1,2] spends one on the array and one on the 1, and the 2 is refused.
        if (valuesLeft_ == 0) {
            tooMany_ = true;
            return false;
        }
        --valuesLeft_;
        return true;
    }
    template <class Value>
    bool put(Value&& value) {
        if (!count()) return false;
        place(std::forward<Value>(value));
        return true;
    }
    bool enter(Json container) {
        if (!count()) return false;
        // open_ holds the containers around the new one. With a limit of 2, "[[" is accepted and a
        // third "[" finds two open and stops. The value count is checked first, so a container
        // past both limits is reported as too many values.
        if (static_cast<int>(open_.size()) >= maximumDepth_) {
            tooDeep_ = true;
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool leave() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    const int maximumDepth_;
    // Innermost container last. The pointers stay valid because only the innermost container
    // grows: a parent array gets no new element, and so cannot move its children, until the child
    // has been left.
    std::vector<Json*> open_;
    // Valid from a key event to the value that follows it. Nested objects overwrite it, which does
    // no harm since every later member sets it again.
    Json* member_ = nullptr;
    std::size_t valuesLeft_;
    bool tooDeep_ = false;
    bool tooMany_ = false;
};

}  // namespace

Expected<Json> parse(std::string_view text, int maximumDepth, std::size_t maximumValues) {
    Json value;
    DocumentBuilder builder(value, maximumDepth, maximumValues);
    const bool parsed = Json::sax_parse(text, &builder);
    // sax_parse also returns false when the builder stopped it, so the limits are checked before
    // the general message. Text left over after the value counts as invalid, as sax_parse is
    // strict by default.
    if (builder.tooDeep()) return failure("The JSON data is nested too deeply.");
    if (builder.tooMany()) return failure("The JSON data holds too many values.");
    if (!parsed) return failure("The data is not valid JSON.");
    return value;
}

}  // namespace velmar::json
