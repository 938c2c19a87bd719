/*
 * Carries one request from bytes to answer: it is parsed, sent to the SVG renderer or the raster
 * decoder by its source, and the picture is encoded as a frame. Only rasters need fitting
 * afterwards, as SVG is rendered at the requested size.
 */
#include "platform/image/decoders/DecodeRequestAnswer.h"

#include <algorithm>

#include "platform/image/PixelExchange.h"
#include "platform/image/decoders/RasterDecoder.h"
#include "platform/image/decoders/SvgRenderer.h"
#include "platform/values/Try.h"

namespace velmar::image {

namespace {

Expected<RgbaImage> fittedWithin(RgbaImage picture, int side) {
    if (picture.width <= side && picture.height <= side) return picture;
    // The longer side sets the ratio. For 4096×1 within 256 it is 0.0625, so the height truncates
    // to 0 and the clamp raises it to 1.
    const double ratio = double(side) / std::max(picture.width, picture.height);
    return scaleImage(picture, std::clamp(int(picture.width * ratio), 1, side),
                      std::clamp(int(picture.height * ratio), 1, side));
}

}  // namespace

Expected<Bytes> answerDecodeRequest(const Bytes& bytes) {
    auto request = VELMAR_TRY(parseDecodeRequest(bytes));
    RgbaImage picture;
    if (request.source == ImageSource::svg) {
        picture = VELMAR_TRY(renderSvg(request.data, request.size));
    } else {
        auto decoded = VELMAR_TRY(decodeImage(request.data));
        picture = VELMAR_TRY(fittedWithin(std::move(decoded), request.size));
    }
    return encodePixelFrame(picture);
}

}  // namespace velmar::image
