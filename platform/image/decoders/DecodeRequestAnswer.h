#pragma once

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// The whole work of the decoding child: the bytes of a request (PixelExchange.h) in, the
// pixel frame that answers it out. A raster larger than the request's size is scaled down to
// fit; an SVG document is rendered into the request's square. Any fault of the data is an
// error; a fault of the libraries below may still end the process, which its parent bounds.
Expected<Bytes> answerDecodeRequest(const Bytes& request);

}  // namespace velmar::image
