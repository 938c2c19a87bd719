/*
 * Scales RGBA pictures and encodes them as PNG through the stb libraries. Both operations first
 * check that the sides are within bounds and that the buffer holds exactly four bytes a pixel,
 * because stb gets bare pointers and cannot check them itself. A resolution is spliced into the
 * finished PNG as a chunk of its own, with its checksum computed here.
 */
#include "platform/image/ImageCodec.h"

#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace velmar::image {

namespace {

// PNG chunks end with a CRC-32 of their type and data.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    // Built on the first call and shared afterwards; the language makes this initialisation safe
    // between threads. Each entry is the effect of one byte, so the loop below takes a byte per
    // step instead of a bit.
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

void appendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A pHYs chunk (pixels per metre on both axes) placed right after IHDR, where readers look
// for it before any image data.
Status insertResolution(Bytes& png, double dotsPerInch) {
    // That is 33 bytes. The chunk type stands at byte 12, after the 8 of the signature and the 4
    // of the length.
    constexpr std::size_t headerEnd = 8 + 4 + 4 + 13 + 4;  // signature, then the IHDR chunk
    if (png.size() < headerEnd || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return failure("The PNG data has no image header.");
    // Written as a negation so that NaN is refused as well. The upper bound keeps the converted
    // value, at most 39370079, well within 32 bits.
    if (!(dotsPerInch > 0) || dotsPerInch > 1e6) return failure("The image resolution is out of range.");
    // An inch is 0.0254 metres, so 144 dots per inch become 5669 pixels per metre.
    auto pixelsPerMetre = static_cast<std::uint32_t>(std::lround(dotsPerInch / 0.0254));
    Bytes chunk;
    // The length counts the data alone: two 4-byte numbers and the unit byte.
    appendBigEndian32(chunk, 9);
    for (char c : std::string_view("pHYs")) chunk.push_back(static_cast<std::uint8_t>(c));
    appendBigEndian32(chunk, pixelsPerMetre);
    appendBigEndian32(chunk, pixelsPerMetre);
    chunk.push_back(1);  // unit: metre
    // The checksum covers type and data but not the length, hence the 4 bytes skipped at the
    // front.
    appendBigEndian32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    png.insert(png.begin() + headerEnd, chunk.begin(), chunk.end());
    return {};
}

}  // namespace

bool sizeIsAcceptable(int width, int height) {
    // The product is taken in 64 bits, so large sides cannot overflow it.
    return width > 0 && height > 0 && width <= maximumImageSide && height <= maximumImageSide &&
           std::int64_t{width} * height <= maximumImagePixels;
}

Expected<RgbaImage> scaleImage(const RgbaImage& source, int width, int height) {
    if (!sizeIsAcceptable(source.width, source.height) ||
        source.pixels.size() != static_cast<std::size_t>(source.width) * source.height * 4)
        return failure("The source image is malformed.");
    if (!sizeIsAcceptable(width, height))
        return failure("The target size " + std::to_string(width) + "×" + std::to_string(height) + " is invalid.");
    RgbaImage scaled;
    scaled.width = width;
    scaled.height = height;
    // Sized in full beforehand, as the resampler writes through the bare pointer. The strides
    // passed below are in bytes, four for each pixel of a row.
    scaled.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // Straight alpha in and out (no STBIR_FLAG_ALPHA_PREMULTIPLIED): the resampler
    // premultiplies internally and divides again afterwards.
    int done = stbir_resize_uint8_generic(source.pixels.data(), source.width, source.height, source.width * 4,
                                          scaled.pixels.data(), width, height, width * 4,
                                          /*num_channels=*/4, /*alpha_channel=*/3, /*flags=*/0, STBIR_EDGE_CLAMP,
                                          STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!done)
        return failure("The image cannot be scaled to " + std::to_string(width) + "×" + std::to_string(height) + ".");
    return scaled;
}

Expected<Bytes> encodePng(const RgbaImage& image, std::optional<double> dotsPerInch) {
    if (!sizeIsAcceptable(image.width, image.height) ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return failure("The image is malformed.");
    Bytes png;
    // stb takes a plain function pointer, so the lambda captures nothing and gets the output
    // through `context`. It appends, so the data may come in several pieces.
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<Bytes*>(context);
        auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (!stbi_write_png_to_func(append, &png, image.width, image.height, 4, image.pixels.data(), image.width * 4))
        return failure("The image cannot be encoded as PNG.");
    if (dotsPerInch) {
        if (auto status = insertResolution(png, *dotsPerInch); !status) return unexpected(status.error());
    }
    return png;
}

}  // namespace velmar::image
