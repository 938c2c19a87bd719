#pragma once

#include <string>
#include <vector>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// One element of an icon file: a four-character type ("ic07") and its data (for the types
// we write, a whole PNG file).
struct IcnsEntry {
    std::string type;
    Bytes data;

    bool operator==(const IcnsEntry&) const = default;
};

// The container: "icns", the total length, then each entry as its type, its length
// (header included) and its data; lengths are 32-bit big-endian. Entries keep their order.
Expected<Bytes> writeIcns(const std::vector<IcnsEntry>& entries);

// Reads the entries back; a wrong magic, a total length that disagrees with the data or an
// entry that overruns the file is an error.
Expected<std::vector<IcnsEntry>> readIcns(const Bytes& file);

}  // namespace velmar::image
