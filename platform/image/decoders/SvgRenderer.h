#pragma once

#include "platform/image/ImageCodec.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// Largest SVG document (plain or gzip-compressed) that is rendered.
inline constexpr std::size_t maximumSvgBytes = std::size_t{4} * 1024 * 1024;

// Renders an SVG document, plain or gzip-compressed, into a square of `size` pixels, fitted
// and centred as the document's own aspect ratio allows. The document may refer to nothing
// outside itself (no base location is given, so no file or address is loaded). Damaged data,
// data over the limit or a size outside the image bounds gives an error. Runs in the confined
// decoder's child (ConfinedDecoder.h), never in the daemon itself.
Expected<RgbaImage> renderSvg(const Bytes& document, int size);

}  // namespace velmar::image
