#pragma once

#include <stb_image_write.h>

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

}  // namespace velmar::testing
