#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/ImageCodec.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// Scans of a progressive JPEG: each one walks every block of the image again.
inline constexpr int maximumJpegScans = 128;

// Checks what a decoder would spend on the data before it is given to it: for PNG, the
// chunks, the header's sizes, and that the image data inflates to exactly what the header
// declares (inflation stops there); for JPEG, the number of scans. Errors name the fault.
Status checkDecodingBounds(const Bytes& encoded);

}  // namespace velmar::image
