#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/image/DecodingBounds.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// Pixels as 8-bit red, green, blue, alpha (straight, not premultiplied), rows top to bottom
// with no padding between them.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Images larger than this are refused before any pixel is decoded: a small compressed file
// can claim an enormous size, and the daemon must not be made to allocate it.
inline constexpr int maximumImageSide = 16384;
inline constexpr std::int64_t maximumImagePixels = std::int64_t{maximumDecodedBytes / 4};

// Decodes PNG or JPEG data; anything else, damaged data or an image over the limits gives
// an error. The data is checked against the decoding bounds first, and at most
// `maximumConcurrentDecodes` decodes run at once in a process (others wait their turn).
inline constexpr std::ptrdiff_t maximumConcurrentDecodes = 2;
Expected<RgbaImage> decodeImage(const Bytes& encoded);

// Resamples to the given size with a high-quality filter, stretching when the aspect ratio
// changes. Colours are weighted by alpha while filtering so that transparent pixels do not
// bleed into the edges.
Expected<RgbaImage> scaleImage(const RgbaImage& source, int width, int height);

// PNG data of the image; with `dotsPerInch`, the resolution is recorded in the file.
Expected<Bytes> encodePng(const RgbaImage& image, std::optional<double> dotsPerInch = std::nullopt);

}  // namespace velmar::image
