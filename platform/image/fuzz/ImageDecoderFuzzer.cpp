// Feeds arbitrary bytes to the image decoder, as the decoding child decodes a clone icon. Whatever
// decodes must hold exactly its pixels and stay within the decoding bounds.
#include <cstdint>
#include <cstdlib>

#include "platform/image/decoders/RasterDecoder.h"

using namespace velmar::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velmar::Bytes encoded(data, data + size);
    auto image = decodeImage(encoded);
    if (!image) return 0;
    const auto pixels = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    if (image->width <= 0 || image->height <= 0 || image->pixels.size() != pixels * 4 ||
        image->pixels.size() > maximumDecodedBytes)
        std::abort();
    return 0;
}
