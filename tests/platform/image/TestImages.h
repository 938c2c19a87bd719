#pragma once

#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "platform/image/ImageCodec.h"

namespace velmar::testing {

// An image whose pixels come from `pixel(x, y)` as 0xRRGGBBAA.
inline image::RgbaImage makeImage(int width, int height, const std::function<std::uint32_t(int, int)>& pixel) {
    image::RgbaImage made{width, height, {}};
    made.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t rgba = pixel(x, y);
            for (int shift = 24; shift >= 0; shift -= 8) made.pixels.push_back(static_cast<std::uint8_t>(rgba >> shift));
        }
    return made;
}

// Output of the image library's writers, collected into bytes.
inline void appendToBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + size);
}

// Encodes with the image library's own writers, independent of the code under test.
inline Bytes writePng(const image::RgbaImage& source) {
    Bytes png;
    stbi_write_png_to_func(appendToBytes, &png, source.width, source.height, 4, source.pixels.data(), source.width * 4);
    return png;
}

inline Bytes writeJpeg(const image::RgbaImage& source) {
    Bytes jpeg;
    stbi_write_jpg_to_func(appendToBytes, &jpeg, source.width, source.height, 4, source.pixels.data(), 90);
    return jpeg;
}

// A picture with colour changes in both directions and a transparent corner.
inline image::RgbaImage gradientImage(int width, int height) {
    return makeImage(width, height, [&](int x, int y) -> std::uint32_t {
        std::uint32_t red = static_cast<std::uint32_t>(x * 255 / width);
        std::uint32_t green = static_cast<std::uint32_t>(y * 255 / height);
        std::uint32_t alpha = (x < width / 4 && y < height / 4) ? 0 : 255;
        return (red << 24) | (green << 16) | (0x80 << 8) | alpha;
    });
}

// Hand-made PNG data, for images the library's writer never makes.
namespace png {

inline void append32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline std::uint32_t adler32(const Bytes& data) {
    std::uint32_t a = 1, b = 0;
    for (auto byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// A zlib stream of stored (uncompressed) blocks.
inline Bytes storedZlib(const Bytes& raw) {
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t length = std::min<std::size_t>(raw.size() - at, 65535);
        const bool last = at + length == raw.size();
        out.push_back(last ? 1 : 0);
        for (std::uint16_t field : {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(~length)}) {
            out.push_back(static_cast<std::uint8_t>(field));
            out.push_back(static_cast<std::uint8_t>(field >> 8));
        }
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    } while (at < raw.size());
    append32(out, adler32(raw));
    return out;
}

// A zlib stream that inflates to one zero byte followed by `repeats` copies of the 258
// bytes before: 13 bits for every 258 bytes, a deflate bomb.
inline Bytes repeatingZlib(std::size_t repeats) {
    Bytes out = {0x78, 0x01};
    std::uint32_t bits = 0;
    int count = 0;
    auto put = [&](std::uint32_t value, int width) {  // least significant bit first
        for (int i = 0; i < width; ++i) {
            bits |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                out.push_back(static_cast<std::uint8_t>(bits));
                bits = 0;
                count = 0;
            }
        }
    };
    auto putCode = [&](std::uint32_t code, int width) {  // Huffman codes go most significant bit first
        for (int i = width - 1; i >= 0; --i) put((code >> i) & 1u, 1);
    };
    put(1, 1);          // the last block
    put(1, 2);          // fixed Huffman codes
    putCode(0x30, 8);   // literal 0
    for (std::size_t i = 0; i < repeats; ++i) {
        putCode(0xc5, 8);  // length 258
        putCode(0, 5);     // distance 1
    }
    putCode(0, 7);  // end of block
    if (count > 0) out.push_back(static_cast<std::uint8_t>(bits));
    append32(out, 0);  // never reached by a reader that stops at the declared size
    return out;
}

inline void appendChunk(Bytes& out, const char* type, const Bytes& data) {
    append32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    append32(out, 0);  // checksums are not checked
}

struct Header {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint8_t bitDepth = 8;
    std::uint8_t colourType = 6;  // RGBA
    bool interlaced = false;
};

inline Bytes withImageData(const Header& header, const Bytes& zlibStream) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    Bytes fields;
    append32(fields, header.width);
    append32(fields, header.height);
    fields.insert(fields.end(), {header.bitDepth, header.colourType, 0, 0, static_cast<std::uint8_t>(header.interlaced)});
    appendChunk(out, "IHDR", fields);
    appendChunk(out, "IDAT", zlibStream);
    appendChunk(out, "IEND", {});
    return out;
}

}  // namespace png

}  // namespace velmar::testing
