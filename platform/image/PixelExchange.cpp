/*
 * Writes and reads the two byte forms that cross the process boundary, a decode request and the
 * pixel frame answering it, plus the length prefix that frames a message. The encoders check
 * nothing and write what they are given, so the limits are held by the parsers. A frame is judged
 * against the request it answers: parsePixelFrame takes that request again and derives the
 * permitted sides from it. Every integer is big-endian, through one pair of private helpers or, in
 * messageLength, the same shifts on a raw pointer.
 */
#include "platform/image/PixelExchange.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace velmar::image {

namespace {

constexpr std::string_view requestMagic = "VIMG";
constexpr std::string_view frameMagic = "VPIX";
// Magic, source byte, size: this is why the parser finds the source at offset 4 and the size at
// offset 5.
constexpr std::size_t requestHeaderBytes = 4 + 1 + 4;
constexpr std::size_t frameHeaderBytes = 4 + 4 + 4;

void appendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t bigEndian32At(const Bytes& data, std::size_t offset) {
    // Each byte is widened to 32 unsigned bits before its shift, since a plain byte would be
    // promoted to signed int. The caller must have checked that offset + 3 lies inside the data.
    return (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
           (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
}

bool startsWith(const Bytes& data, std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

bool requestSizeIsValid(ImageSource source, std::int64_t size) {
    // The 64-bit parameter keeps a wire value such as 4294967295 positive, so it fails the upper
    // bound instead of turning into -1.
    if (size < 1 || size > maximumImageSide) return false;
    // An SVG document fills its whole square.
    return source != ImageSource::svg || sizeIsAcceptable(int(size), int(size));
}

Bytes encodeDecodeRequest(const DecodeRequest& request) {
    Bytes out(requestMagic.begin(), requestMagic.end());
    out.push_back(static_cast<std::uint8_t>(request.source));
    appendBigEndian32(out, static_cast<std::uint32_t>(request.size));
    out.insert(out.end(), request.data.begin(), request.data.end());
    return out;
}

Expected<DecodeRequest> parseDecodeRequest(const Bytes& bytes) {
    if (bytes.size() < requestHeaderBytes || !startsWith(bytes, requestMagic))
        return failure("The request is not an image decoding request.");
    const auto source = static_cast<ImageSource>(bytes[4]);
    if (source != ImageSource::raster && source != ImageSource::svg) return failure("The image source is unknown.");
    const std::uint32_t size = bigEndian32At(bytes, 5);
    if (!requestSizeIsValid(source, size)) return failure("The requested size " + std::to_string(size) + " is invalid.");
    // The subtraction cannot wrap, because data shorter than the header was refused first.
    if (bytes.size() - requestHeaderBytes > maximumRequestDataBytes) return failure("The image data is too large.");
    return DecodeRequest{source, static_cast<int>(size), Bytes(bytes.begin() + requestHeaderBytes, bytes.end())};
}

Bytes encodePixelFrame(const RgbaImage& image) {
    Bytes out(frameMagic.begin(), frameMagic.end());
    out.reserve(frameHeaderBytes + image.pixels.size());
    appendBigEndian32(out, static_cast<std::uint32_t>(image.width));
    appendBigEndian32(out, static_cast<std::uint32_t>(image.height));
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

std::size_t largestFrameFor(const DecodeRequest& request) {
    // For size 16384 the square has 268435456 pixels, which is cut to 16777216, giving a limit of
    // 67108876 bytes with the header.
    const auto side = std::size_t(std::clamp(request.size, 1, maximumImageSide));
    const auto pixels = std::min<std::size_t>(side * side, maximumImagePixels);
    return frameHeaderBytes + pixels * 4;
}

Expected<RgbaImage> parsePixelFrame(const Bytes& frame, const DecodeRequest& request) {
    if (frame.size() < frameHeaderBytes || !startsWith(frame, frameMagic))
        return failure("The decoder's answer is not a pixel frame.");
    const std::uint32_t width = bigEndian32At(frame, 4), height = bigEndian32At(frame, 8);
    const auto side = std::uint32_t(std::clamp(request.size, 1, maximumImageSide));
    // An SVG document fills its square; a raster fits within it.
    const bool fits = request.source == ImageSource::svg ? width == side && height == side
                                                         : width >= 1 && height >= 1 && width <= side && height <= side;
    // The sides are at most 16384 once they fit, so the casts to int lose nothing. The pixel total
    // still needs its own check: a 16384×16384 raster passes the side test alone.
    if (!fits || !sizeIsAcceptable(int(width), int(height)))
        return failure("The decoder answered with a picture of " + std::to_string(width) + "×" +
                       std::to_string(height) + " pixels.");
    // Equality refuses trailing bytes as well as missing ones.
    if (frame.size() - frameHeaderBytes != std::size_t(width) * height * 4)
        return failure("The decoder's answer does not hold the pixels its size calls for.");
    return RgbaImage{int(width), int(height), Bytes(frame.begin() + frameHeaderBytes, frame.end())};
}

// A length of 0 gives four zero bytes, the whole of an answer that reports a failed picture.
Bytes messageHeader(std::size_t length) {
    Bytes header;
    appendBigEndian32(header, static_cast<std::uint32_t>(length));
    return header;
}

// Reads four bytes without a check, so the caller must have received a full header.
std::uint32_t messageLength(const std::uint8_t* header) {
    return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) |
           std::uint32_t{header[3]};
}

}  // namespace velmar::image
