#pragma once

#include "platform/image/ImageCodec.h"
#include "platform/image/PixelExchange.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// Makes the picture a request asks for, from an image from outside. An error the picture caused
// carries no system code; one of the machine carries the system's (ETIMEDOUT for a decoder that
// ran out of time on the clock, was stopped or was killed): the same picture may work later.
class PictureDecoding {
public:
    virtual ~PictureDecoding() = default;
    virtual Expected<RgbaImage> decode(const DecodeRequest& request) = 0;
};

}  // namespace velmar::image
