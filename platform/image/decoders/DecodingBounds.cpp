#include "platform/image/decoders/DecodingBounds.h"

#include <stb_image.h>

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::image {

namespace {

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
constexpr std::array<std::uint8_t, 3> jpegSignature = {0xff, 0xd8, 0xff};

template <std::size_t N>
bool startsWith(const Bytes& data, const std::array<std::uint8_t, N>& signature) {
    return data.size() >= N && std::memcmp(data.data(), signature.data(), N) == 0;
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
};

int samplesPerPixel(int colourType) {
    switch (colourType) {
        case 0: return 1;  // grey
        case 2: return 3;  // colour
        case 3: return 1;  // palette index
        case 4: return 2;  // grey and alpha
        case 6: return 4;  // colour and alpha
        default: return 0;
    }
}

// Bytes of filtered rows the image data inflates to: every row starts with its filter byte;
// an interlaced image holds seven reduced images.
std::uint64_t inflatedSize(const PngHeader& header) {
    const std::uint64_t bitsPerPixel = std::uint64_t(samplesPerPixel(header.colourType)) * header.bitDepth;
    auto rows = [&](std::uint64_t width, std::uint64_t height) -> std::uint64_t {
        if (width == 0 || height == 0) return 0;
        return height * ((width * bitsPerPixel + 7) / 8 + 1);
    };
    if (!header.interlaced) return rows(header.width, header.height);
    // Adam7: first column and row of each pass, and the steps between them.
    constexpr int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    constexpr int dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        std::uint64_t width = header.width > std::uint32_t(x0[pass]) ? (header.width - x0[pass] + dx[pass] - 1) / dx[pass] : 0;
        std::uint64_t height =
            header.height > std::uint32_t(y0[pass]) ? (header.height - y0[pass] + dy[pass] - 1) / dy[pass] : 0;
        total += rows(width, height);
    }
    return total;
}

Status checkPng(const Bytes& png) {
    std::size_t at = pngSignature.size();
    std::optional<PngHeader> header;
    bool headerless = false;  // the "CgBI" variant keeps raw deflate data without the zlib header
    Bytes compressed;
    for (;;) {
        if (png.size() - at < 12) return failure("The PNG data ends inside a chunk.");
        const std::uint32_t length = bigEndian32(png.data() + at);
        const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        if (length > png.size() - at - 12) return failure("A PNG chunk runs past the end of the data.");
        const std::uint8_t* data = png.data() + at + 8;
        at += 12 + std::size_t{length};
        if (type == "CgBI") {
            headerless = true;
        } else if (type == "IHDR") {
            if (header || length != 13) return failure("The PNG header is malformed.");
            header = PngHeader{bigEndian32(data), bigEndian32(data + 4), data[8], data[9], data[12] == 1};
        } else if (type == "IDAT") {
            if (!header) return failure("The PNG image data comes before its header.");
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            break;
        }
    }
    if (!header || samplesPerPixel(header->colourType) == 0 || header->bitDepth == 0 || header->width == 0 ||
        header->height == 0)
        return failure("The PNG header is malformed.");
    const std::uint64_t expected = inflatedSize(*header);
    if (expected == 0 || expected > maximumDecodedBytes ||
        std::uint64_t{header->width} * header->height > maximumDecodedBytes / 4)
        return failure("The PNG image is too large (" + std::to_string(header->width) + "×" +
                       std::to_string(header->height) + ").");
    if (compressed.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return failure("The PNG image data is too large.");

    // Inflated into a buffer of exactly the declared size: data that would grow past it
    // stops there.
    Bytes inflated(static_cast<std::size_t>(expected));
    auto output = reinterpret_cast<char*>(inflated.data());
    auto input = reinterpret_cast<const char*>(compressed.data());
    const int size = static_cast<int>(expected), inputSize = static_cast<int>(compressed.size());
    const int produced = headerless ? stbi_zlib_decode_noheader_buffer(output, size, input, inputSize)
                                    : stbi_zlib_decode_buffer(output, size, input, inputSize);
    if (produced != size) return failure("The PNG image data does not inflate to the size its header declares.");
    return {};
}

// Every scan begins with the marker FF DA; inside compressed data FF is always followed by
// 00 or a restart marker, so counting the pair over the whole file never misses a scan.
Status checkJpeg(const Bytes& jpeg) {
    int scans = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda && ++scans > maximumJpegScans)
            return failure("The JPEG image has more than " + std::to_string(maximumJpegScans) + " scans.");
    }
    return {};
}

}  // namespace

Status checkDecodingBounds(const Bytes& encoded) {
    if (startsWith(encoded, pngSignature)) return checkPng(encoded);
    if (startsWith(encoded, jpegSignature)) return checkJpeg(encoded);
    return failure("The image is neither PNG nor JPEG data.");
}

}  // namespace velmar::image
