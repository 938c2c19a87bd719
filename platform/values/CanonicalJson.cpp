#include "platform/values/CanonicalJson.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/values/Utf8.h"

namespace velmar::json {

bool isValidUtf8(std::string_view text) { return utf8::isValid(text); }

Status appendNumber(std::string& out, double number) {
    if (!std::isfinite(number)) return failure("JSON number is not finite");
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (ec != std::errc()) return failure("JSON number cannot be written");
    out.append(buffer, end);
    return {};
}

Status appendText(std::string& out, std::string_view text) {
    if (!isValidUtf8(text)) return failure("JSON text is not valid UTF-8");
    out.push_back('"');
    std::size_t plain = 0;  // start of the run of characters written as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '"' && c != '\\' && c != '/' && static_cast<unsigned char>(c) >= 0x20) continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                static constexpr char digits[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(digits[(c >> 4) & 0x0f]);
                out.push_back(digits[c & 0x0f]);
            }
        }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
    return {};
}

namespace {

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
    if (auto status = Writer(pretty, out).write(value, 0); !status) return unexpected(status.error());
    return out;
}

}  // namespace

Status appendPretty(std::string& out, const Json& value, int depth) { return Writer(true, out).write(value, depth); }

Expected<std::string> writeCompact(const Json& value) { return writeWith(false, value); }

Expected<std::string> writePretty(const Json& value) { return writeWith(true, value); }

namespace {

// Builds the document from the parser's events. Text is moved into the document, not
// copied (a request is mostly one long text), and the first object or array past the depth
// limit stops the parser before anything of it is built.
class DocumentBuilder {
public:
    DocumentBuilder(Json& root, int maximumDepth) : root_(root), maximumDepth_(maximumDepth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool key(Json::string_t& name) {
        member_ = &(*open_.back())[std::move(name)];
        return true;
    }
    bool start_object(std::size_t) { return enter(Json::object()); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(Json::array()); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool tooDeep() const { return tooDeep_; }

private:
    // Where the next value goes: the root, the end of the open array, or the member just named.
    template <class Value>
    Json* place(Value&& value) {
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
    template <class Value>
    bool put(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }
    bool enter(Json container) {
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
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    bool tooDeep_ = false;
};

}  // namespace

Expected<Json> parse(std::string_view text, int maximumDepth) {
    Json value;
    DocumentBuilder builder(value, maximumDepth);
    const bool parsed = Json::sax_parse(text, &builder);
    if (builder.tooDeep()) return failure("The JSON data is nested too deeply.");
    if (!parsed) return failure("The data is not valid JSON.");
    return value;
}

}  // namespace velmar::json
