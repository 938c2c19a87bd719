#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::plist {

// A localization table: lines of the form "key" = "value"; with the usual escapes
// (\" \\ \n \t \r and \Uxxxx), comments (/* */ and //) allowed between entries.
using StringsTable = std::map<std::string, std::string>;

enum class StringsEncoding { utf8, utf16 };

// Reads UTF-8 (with or without a byte-order mark) and UTF-16 with a byte-order mark of
// either endianness.
Expected<StringsTable> parseStrings(const Bytes& data);
Expected<StringsTable> readStringsFile(const std::filesystem::path& path);

// Writes the table sorted by key, one entry per line; UTF-16 is little-endian with a
// byte-order mark.
Bytes serializeStrings(const StringsTable& table, StringsEncoding encoding = StringsEncoding::utf8);
Status writeStringsFileAtomically(const std::filesystem::path& path, const StringsTable& table,
                                  StringsEncoding encoding = StringsEncoding::utf8);

}  // namespace velmar::plist
