/*
 * Writes and reads the icon container as a flat run of entries behind one file header. The file
 * header and the entry headers have the same 8-byte shape, and every length counts its own header,
 * so an entry with 5 bytes of data has length 13 and a file with just that entry has 21.
 */
#include "platform/image/IcnsContainer.h"

#include <cstdint>
#include <limits>

namespace velmar::image {

namespace {

constexpr std::size_t headerSize = 8;  // four-character type, then a 32-bit length

void appendHeader(Bytes& out, std::string_view type, std::uint32_t length) {
    out.insert(out.end(), type.begin(), type.end());
    // Highest byte first: 264 is written as 00 00 01 08.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
}

// The caller must have made sure that four bytes follow `offset`; nothing is checked here.
std::uint32_t bigEndian32At(const Bytes& data, std::size_t offset) {
    return (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
           (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
}

}  // namespace

Expected<Bytes> writeIcns(const std::vector<IcnsEntry>& entries) {
    // Summed in 64 bits so that a total too large for the 32-bit length field is noticed before it
    // is narrowed.
    std::uint64_t total = headerSize;
    for (const auto& entry : entries) {
        if (entry.type.size() != 4) return failure("An icon entry type must have four characters.");
        total += headerSize + entry.data.size();
    }
    if (total > std::numeric_limits<std::uint32_t>::max()) return failure("The icon file is too large.");
    Bytes out;
    out.reserve(static_cast<std::size_t>(total));
    appendHeader(out, "icns", static_cast<std::uint32_t>(total));
    for (const auto& entry : entries) {
        appendHeader(out, entry.type, static_cast<std::uint32_t>(headerSize + entry.data.size()));
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    return out;
}

Expected<std::vector<IcnsEntry>> readIcns(const Bytes& file) {
    if (file.size() < headerSize || std::string(file.begin(), file.begin() + 4) != "icns")
        return failure("The data is not an icon file.");
    if (bigEndian32At(file, 4) != file.size()) return failure("The icon file's length does not match its data.");
    std::vector<IcnsEntry> entries;
    for (std::size_t offset = headerSize; offset < file.size();) {
        if (file.size() - offset < headerSize) return failure("The icon file ends inside an entry header.");
        std::uint32_t length = bigEndian32At(file, offset + 4);
        // A length below 8 could not cover its own header, and 0 would keep the loop at the same
        // offset forever. Comparing with the bytes that remain keeps the copy below inside the
        // file.
        if (length < headerSize || length > file.size() - offset)
            return failure("An icon entry has an invalid length.");
        auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
        entries.push_back({std::string(begin, begin + 4), Bytes(begin + headerSize, begin + length)});
        offset += length;
    }
    return entries;
}

}  // namespace velmar::image
