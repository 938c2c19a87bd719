#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "helper/service/DecodingTurns.h"
#include "platform/image/ConfinedDecoder.h"

namespace velmar::helper {

// How the pictures of one connection's calls are decoded (the icon a clone request brings): in
// its user's turn among every caller's, each in a child of its own that meets no other picture.
// Once the connection has closed, a picture still waiting for its turn is dropped.
class CallerPictureDecoding final : public image::PictureDecoding {
public:
    CallerPictureDecoding(std::shared_ptr<DecodingTurns> turns, uid_t caller, std::filesystem::path program,
                          image::DecoderLimits limits = {});

    Expected<image::RgbaImage> decode(const image::DecodeRequest& request) override;

    // The connection has closed: waiting pictures are dropped, and so are later ones.
    void connectionClosed();

private:
    std::shared_ptr<DecodingTurns> turns_;
    uid_t caller_;
    image::ChildPerPictureDecoder decoder_;
    std::atomic<bool> closed_ = false;
};

}  // namespace velmar::helper
