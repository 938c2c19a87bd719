#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/ImageCodec.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

// The bytes that pass between the daemon and the child that decodes images for it: requests
// on the child's input, pixels on its output. Both sides check what they read.
namespace velmar::image {

enum class ImageSource : std::uint8_t {
    raster = 1,  // PNG or JPEG data
    svg = 2,     // an SVG document, plain or gzip-compressed
};

struct DecodeRequest {
    ImageSource source = ImageSource::raster;
    // For a raster, the largest side of the answer: a larger picture is scaled down to fit,
    // keeping its aspect ratio. For an SVG document, the side of the square it is rendered into.
    int size = maximumImageSide;
    Bytes data;
};

// Largest image data a request carries: the largest icon file or clone icon the daemon reads.
inline constexpr std::size_t maximumRequestDataBytes = std::size_t{8} * 1024 * 1024;

// A raster's size may be any side up to `maximumImageSide`; an SVG's square must lie within the
// image bounds.
bool requestSizeIsValid(ImageSource source, std::int64_t size);

// "VIMG", the source (one byte), the size (32-bit big-endian), then the data.
Bytes encodeDecodeRequest(const DecodeRequest& request);
// An unknown source, an invalid size or data over the limit is an error.
Expected<DecodeRequest> parseDecodeRequest(const Bytes& bytes);

// "VPIX", the width and the height (32-bit big-endian each), then the pixels as `RgbaImage`
// keeps them.
Bytes encodePixelFrame(const RgbaImage& image);
// The largest frame that can answer the request: the parent reads no more than this.
std::size_t largestFrameFor(const DecodeRequest& request);
// The image of a frame answering the request: a raster's sides at most its size, an SVG's
// exactly its square, and exactly the pixels the sides call for.
Expected<RgbaImage> parsePixelFrame(const Bytes& frame, const DecodeRequest& request);

// A child takes pictures one after another: once started it writes "VRDY"; then each request
// comes as a message and each answer goes back as one, in order. A message is its length
// (32-bit big-endian) and its bytes; an answer of no bytes says the picture could not be
// decoded, and the child goes on.
inline constexpr char childReadyMagic[] = "VRDY";
inline constexpr std::size_t messageHeaderBytes = 4;
Bytes messageHeader(std::size_t length);
std::uint32_t messageLength(const std::uint8_t* header);

}  // namespace velmar::image
