#pragma once

#include "platform/image/ImageCodec.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// Decodes PNG or JPEG data; anything else, damaged data or an image over the limits gives
// an error. The data is checked against the decoding bounds first. Runs in the confined
// decoder's child (ConfinedDecoder.h), never in the daemon itself.
Expected<RgbaImage> decodeImage(const Bytes& encoded);

// The icon file of PNG or JPEG data: decoded, then `renderIcns`.
Expected<Bytes> renderIcnsFile(const Bytes& sourceImage);

}  // namespace velmar::image
