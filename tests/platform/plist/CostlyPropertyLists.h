#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/values/Bytes.h"

// Property lists that cost a reader far more than their size.
namespace velmar::testing {

// A binary list made of the given objects (each a marker and its bytes), one-byte offsets
// and references.
inline Bytes binaryPropertyList(const std::vector<Bytes>& objects, std::uint8_t top = 0) {
    Bytes out = bytesOf("bplist00");
    Bytes offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<std::uint8_t>(out.size()));
        out.insert(out.end(), object.begin(), object.end());
    }
    const auto tableStart = static_cast<std::uint8_t>(out.size());
    out.insert(out.end(), offsets.begin(), offsets.end());
    Bytes trailer(32, 0);
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = static_cast<std::uint8_t>(objects.size());
    trailer[23] = top;
    trailer[31] = tableStart;
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// Each level an array that names the next level twice: 2^60 values from a few hundred bytes.
inline Bytes doublingBinaryPropertyList() {
    std::vector<Bytes> objects;
    for (std::uint8_t level = 0; level < 60; ++level)
        objects.push_back({0xa2, static_cast<std::uint8_t>(level + 1), static_cast<std::uint8_t>(level + 1)});
    objects.push_back({0x09});
    return binaryPropertyList(objects);
}

inline std::string nestedArraysXml(std::size_t depth) {
    std::string xml = "<plist>";
    for (std::size_t i = 0; i < depth; ++i) xml += "<array>";
    for (std::size_t i = 0; i < depth; ++i) xml += "</array>";
    return xml + "</plist>";
}

// An array of `count` true values: seven bytes each.
inline std::string manyValuesXml(std::size_t count) {
    std::string xml = "<plist><array>";
    xml.reserve(count * 7 + 32);
    for (std::size_t i = 0; i < count; ++i) xml += "<true/>";
    return xml + "</array></plist>";
}

}  // namespace velmar::testing
