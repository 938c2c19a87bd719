#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/values/Expected.h"

namespace velmar::json {

using Json = nlohmann::json;

// The byte forms the system fixes. Both sort the members of every object by name,
// write non-ASCII text as UTF-8, escape "/" as "\/" (as the platform's encoder does) and
// refuse numbers that are not finite and text that is not UTF-8.
//
// Compact: no white space at all (the wire, the manifest and the marker files).
Expected<std::string> writeCompact(const Json& value);
// Pretty: one member or element per line, two spaces per level, " : " between a name and
// its value (the state file).
Expected<std::string> writePretty(const Json& value);

// Pieces of the pretty form, for a writer that streams a large document without first
// building it as one value. Each appends to `out`: a text quoted and escaped; a number; a
// whole value as writePretty writes it nested `depth` levels deep (its first line not
// indented, its closing bracket indented by `depth` levels).
Status appendText(std::string& out, std::string_view text);
Status appendNumber(std::string& out, double number);
Status appendPretty(std::string& out, const Json& value, int depth);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// Deeper than any document of the system: objects and arrays inside one another.
inline constexpr int maximumJsonDepth = 64;

// No bound on the number of values of a document.
inline constexpr std::size_t unlimitedJsonValues = static_cast<std::size_t>(-1);

// Parses one JSON text without throwing; any member order and white space are accepted.
// A document nested deeper than `maximumDepth`, or holding more than `maximumValues` values
// (members' values, elements and containers, each counted once), is refused as soon as the
// parser gets there, before the rest is built.
Expected<Json> parse(std::string_view text, int maximumDepth = maximumJsonDepth,
                     std::size_t maximumValues = unlimitedJsonValues);

}  // namespace velmar::json
