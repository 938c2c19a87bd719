#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"
#include "platform/values/Timestamp.h"

namespace velmar::plist {

struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

// One property-list value: a tree of dictionaries, arrays, strings, integers, reals,
// truth values, dates and data.
struct Value {
    using Storage = std::variant<std::string, std::int64_t, double, bool, Timestamp, Bytes, Array, Dictionary>;
    Storage storage;

    Value() : storage(Dictionary{}) {}
    Value(std::string text) : storage(std::move(text)) {}
    Value(const char* text) : storage(std::string(text)) {}
    Value(std::int64_t number) : storage(number) {}
    Value(int number) : storage(static_cast<std::int64_t>(number)) {}
    Value(double number) : storage(number) {}
    Value(bool flag) : storage(flag) {}
    Value(Timestamp date) : storage(date) {}
    Value(Bytes data) : storage(std::move(data)) {}
    Value(Array array) : storage(std::move(array)) {}
    Value(Dictionary dictionary) : storage(std::move(dictionary)) {}

    template <class T>
    const T* as() const { return std::get_if<T>(&storage); }
    template <class T>
    T* as() { return std::get_if<T>(&storage); }

    bool isDictionary() const { return as<Dictionary>() != nullptr; }

    // Dictionary access; no value when this is not a dictionary or the key is absent or of
    // another type.
    const Value* find(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;

    bool operator==(const Value&) const;
};

// What reading one property list may cost. A file is outside input: its size alone does not
// bound the work (a binary list can refer to one value many times, an XML list holds a value
// in seven bytes), so the depth and the number of values read are checked while it is read.
struct ReadLimits {
    std::size_t maximumBytes = std::size_t{64} * 1024 * 1024;
    int maximumDepth = 512;             // the top value is at depth 0
    std::size_t maximumValues = 1 << 20;  // every value counts, each time a binary list refers to it
};

// Reads an XML or binary property list (the format is told by its first bytes).
Expected<Value> parse(std::span<const std::uint8_t> data, const ReadLimits& limits = {});
Expected<Value> readFile(const std::filesystem::path& path, const ReadLimits& limits = {});

// The XML form; writing it goes through a temporary file in the same folder, then a rename.
Expected<std::string> toXml(const Value& value);
Status writeXmlFileAtomically(const std::filesystem::path& path, const Value& value, unsigned mode = 0644);

}  // namespace velmar::plist
