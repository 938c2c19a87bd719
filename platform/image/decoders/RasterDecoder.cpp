/*
 * Turns PNG or JPEG bytes into RGBA pixels through stb_image, in steps of rising cost: input
 * length, decoding bounds, the size read from the header, then the full decode. Each step relies
 * on the ones before it, so their order matters. The icon path reuses the same decode and hands
 * its result to renderIcns.
 */
#include "platform/image/decoders/RasterDecoder.h"

#include <stb_image.h>

#include <limits>
#include <memory>
#include <string>

#include "platform/image/IcnsRenderer.h"
#include "platform/image/decoders/DecodingBounds.h"
#include "platform/values/Try.h"

namespace velmar::image {

namespace {

std::string decoderReason() {
    const char* reason = stbi_failure_reason();
    return reason ? reason : "unknown reason";
}

}  // namespace

Expected<RgbaImage> decodeImage(const Bytes& encoded) {
    // stb_image takes the length as an int, so the cast below must not overflow.
    if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return failure("The image data is too large.");
    const int length = static_cast<int>(encoded.size());
    // Only the formats we accept reach the decoder (its probing would otherwise try looser
    // formats whose headers almost any bytes satisfy), and only within the bounds.
    if (auto bounded = checkDecodingBounds(encoded); !bounded) return unexpected(bounded.error());

    int width = 0, height = 0, channels = 0;
    // Reads the dimensions without decoding the pixels, so an oversized image is refused before
    // its buffer is allocated.
    if (!stbi_info_from_memory(encoded.data(), length, &width, &height, &channels))
        return failure("The image cannot be decoded: " + decoderReason() + ".");
    if (!sizeIsAcceptable(width, height))
        return failure("The image is too large (" + std::to_string(width) + "×" + std::to_string(height) + ").");

    // The final 4 forces four channels whatever the file holds; `channels` receives the file's own
    // count and is not used.
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
        stbi_load_from_memory(encoded.data(), length, &width, &height, &channels, 4), &stbi_image_free);
    if (!pixels) return failure("The image cannot be decoded: " + decoderReason() + ".");
    // The load wrote both sides again, and the copy length below is computed from these values.
    if (!sizeIsAcceptable(width, height)) return failure("The image changed size while it was decoded.");

    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
    return image;
}


Expected<Bytes> renderIcnsFile(const Bytes& sourceImage) {
    auto decoded = VELMAR_TRY(decodeImage(sourceImage));
    return renderIcns(decoded);
}

}  // namespace velmar::image
