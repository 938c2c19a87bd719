#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "helper/protocol/WireJson.h"
#include "platform/values/Bytes.h"
#include "platform/values/CanonicalJson.h"
#include "platform/values/JsonFields.h"
#include "platform/values/Timestamp.h"
#include "platform/values/Uuid.h"
#include "platform/values/Try.h"

// The state file's records list their members once, in the order of their names:
//
//   template <class Members> void writeMembers(Members& members) const {
//       members.required("id", id);
//       members.optional("note", note);  // written only when it has a value
//   }
//
// From that one list `JsonMembers` builds the record's JSON value and `PrettyMembers`
// streams the state file's pretty text straight into a string, the same bytes the canonical
// writer would make of the value, without building the document first (a save rewrites
// the whole file after every change). Member values are texts, truth values, integers,
// numbers, UUIDs, data, dates, enumerations with raw values, lists, records, and any value with a
// `toJson`.
namespace velmar::app {

class JsonMembers;

template <class T>
concept RecordWithMembers = requires(const T& record, JsonMembers& members) { record.writeMembers(members); };

class JsonMembers {
public:
    template <class T>
    void required(std::string_view name, const T& value) {
        object_[std::string(name)] = jsonOf(value);
    }
    template <class T>
    void optional(std::string_view name, const std::optional<T>& value) {
        if (value) required(name, *value);
    }

    json::Json take() { return std::move(object_); }

    template <class T>
    static json::Json jsonOf(const T& value) {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, double>)
            return value;
        else if constexpr (std::is_same_v<T, Uuid> || std::is_same_v<T, Bytes> || std::is_same_v<T, Timestamp>)
            return json::toJson(value);
        else if constexpr (std::is_enum_v<T>)
            return protocol::enumJson(value);
        else if constexpr (RecordWithMembers<T>)
            return membersJson(value);
        else
            return value.toJson();
    }

    template <class T>
        requires(!std::is_same_v<T, std::uint8_t>)  // Bytes are data, not a list
    static json::Json jsonOf(const std::vector<T>& values) {
        json::Json array = json::Json::array();
        for (const auto& value : values) array.push_back(jsonOf(value));
        return array;
    }

    template <class Record>
    static json::Json membersJson(const Record& record) {
        JsonMembers members;
        record.writeMembers(members);
        return members.take();
    }

private:
    json::Json object_ = json::Json::object();
};

// The pretty text of one object's members, for an object whose braces are indented by
// `depth` levels. The first failure (text that is not UTF-8, a number that is not finite,
// members out of order) stops the rest.
class PrettyMembers {
public:
    PrettyMembers(std::string& out, int depth) : out_(out), depth_(depth) {}

    template <class T>
    void required(std::string_view name, const T& value) {
        if (!status_) return;
        if (count_ > 0 && name <= last_) {
            status_ = failure("members of a record are not in the order of their names");
            return;
        }
        last_ = name;
        if (count_++ > 0) out_.push_back(',');
        newline(out_, depth_ + 1);
        // Names are ours: plain ASCII that needs no escaping.
        out_.push_back('"');
        out_.append(name);
        out_.append("\" : ", 4);
        if (auto status = append(out_, value, depth_ + 1); !status) status_ = std::move(status);
    }
    template <class T>
    void optional(std::string_view name, const std::optional<T>& value) {
        if (value) required(name, *value);
    }

    // Closes the object: its members, then its closing brace on a line of its own.
    Status finish() {
        if (status_ && count_ > 0) newline(out_, depth_);
        return status_;
    }

    template <class T>
    static Status append(std::string& out, const T& value, int depth) {
        if constexpr (std::is_same_v<T, std::string>) {
            return json::appendText(out, value);
        } else if constexpr (std::is_same_v<T, bool>) {
            out += value ? "true" : "false";
            return {};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            out += std::to_string(value);
            return {};
        } else if constexpr (std::is_same_v<T, double>) {
            return json::appendNumber(out, value);
        } else if constexpr (std::is_same_v<T, Uuid>) {
            appendUuid(out, value);
            return {};
        } else if constexpr (std::is_same_v<T, Bytes>) {
            return json::appendText(out, base64::encode(value));
        } else if constexpr (std::is_same_v<T, Timestamp>) {
            return json::appendNumber(out, value.secondsSinceReferenceDate);
        } else if constexpr (std::is_enum_v<T>) {
            return json::appendText(out, protocol::wireName(value));
        } else if constexpr (RecordWithMembers<T>) {
            out.push_back('{');
            PrettyMembers members(out, depth);
            value.writeMembers(members);
            if (auto status = members.finish(); !status) return status;
            out.push_back('}');
            return {};
        } else {
            return json::appendPretty(out, value.toJson(), depth);
        }
    }

    template <class T>
        requires(!std::is_same_v<T, std::uint8_t>)  // Bytes are data, not a list
    static Status append(std::string& out, const std::vector<T>& values, int depth) {
        out.push_back('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out.push_back(',');
            newline(out, depth + 1);
            if (auto status = append(out, values[i], depth + 1); !status) return status;
        }
        if (!values.empty()) newline(out, depth);
        out.push_back(']');
        return {};
    }

private:
    static void newline(std::string& out, int depth) {
        static const std::string indentation = "\n" + std::string(64, ' ');
        const auto width = static_cast<std::size_t>(depth) * 2;
        if (width < indentation.size()) {
            out.append(indentation, 0, width + 1);
        } else {
            out.push_back('\n');
            out.append(width, ' ');
        }
    }

    // The quoted upper-case text of a UUID, without making it a string first.
    static void appendUuid(std::string& out, const Uuid& uuid) {
        static constexpr char digits[] = "0123456789ABCDEF";
        const std::size_t start = out.size();
        out.resize(start + 38);
        char* at = out.data() + start;
        *at++ = '"';
        for (std::size_t i = 0; i < uuid.octets().size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) *at++ = '-';
            *at++ = digits[uuid.octets()[i] >> 4];
            *at++ = digits[uuid.octets()[i] & 0x0f];
        }
        *at = '"';
    }

    std::string& out_;
    int depth_;
    int count_ = 0;
    std::string_view last_;
    Status status_;
};

// The pretty text of a whole record, as json::writePretty would write its JSON value, in
// place of what `out` held (its capacity is kept, so a buffer can serve save after save).
template <class Record>
Status writePrettyRecordText(const Record& record, std::string& out) {
    out.clear();
    return PrettyMembers::append(out, record, 0);
}

template <class Record>
Expected<std::string> prettyRecordText(const Record& record) {
    std::string out;
    VELMAR_TRY(writePrettyRecordText(record, out));
    return out;
}

}  // namespace velmar::app
