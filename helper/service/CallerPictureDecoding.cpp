/*
 * Holds a picture back until its user's turn comes and then decodes it; closing the connection
 * makes a waiting one fail with ECANCELED.
 */
#include "helper/service/CallerPictureDecoding.h"

#include <cerrno>

namespace velmar::helper {

CallerPictureDecoding::CallerPictureDecoding(std::shared_ptr<DecodingTurns> turns, uid_t caller,
                                             std::filesystem::path program, image::DecoderLimits limits)
    : turns_(std::move(turns)), caller_(caller), decoder_(std::move(program), limits) {}

Expected<image::RgbaImage> CallerPictureDecoding::decode(const image::DecodeRequest& request) {
    // Stays in scope until the decoder has returned.
    auto turn = turns_->await(caller_, [this] { return !closed_.load(); });
    if (!turn) return failure("The caller has gone: its picture is not decoded.", ECANCELED);
    return decoder_.decode(request);
}

void CallerPictureDecoding::connectionClosed() {
    // Set before the wake, so that a waiter checking again finds it.
    closed_ = true;
    turns_->wake();
}

}  // namespace velmar::helper
