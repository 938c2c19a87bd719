#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

// Largest image data a decode may inflate, and largest decoded image (4 bytes a pixel).
inline constexpr std::size_t maximumDecodedBytes = std::size_t{64} * 1024 * 1024;

// Images larger than this are refused before any pixel is decoded: a small compressed file
// can claim an enormous size, and no process must be made to allocate it.
inline constexpr int maximumImageSide = 16384;
inline constexpr std::int64_t maximumImagePixels = std::int64_t{maximumDecodedBytes / 4};

// Whether an image of this size lies within the bounds above.
bool sizeIsAcceptable(int width, int height);

// Resamples to the given size with a high-quality filter, stretching when the aspect ratio
// changes. Colours are weighted by alpha while filtering so that transparent pixels do not
// bleed into the edges.
Expected<RgbaImage> scaleImage(const RgbaImage& source, int width, int height);

// PNG data of the image; with `dotsPerInch`, the resolution is recorded in the file.
Expected<Bytes> encodePng(const RgbaImage& image, std::optional<double> dotsPerInch = std::nullopt);

}  // namespace velmar::image
