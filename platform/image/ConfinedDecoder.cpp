/*
 * Refuses bad requests before locking, then decodes one picture at a time in a child process kept
 * between calls.
 */
#include "platform/image/ConfinedDecoder.h"

#include <string>

namespace velmar::image {

ConfinedDecoder::ConfinedDecoder(std::filesystem::path program, DecoderLimits limits)
    : program_(std::move(program)), limits_(limits) {}

ConfinedDecoder::~ConfinedDecoder() = default;

Expected<RgbaImage> ConfinedDecoder::decode(const DecodeRequest& request) {
    if (request.data.size() > maximumRequestDataBytes) return failure("The image data is too large.");
    if (!requestSizeIsValid(request.source, request.size))
        return failure("The size " + std::to_string(request.size) + " is invalid.");
    std::lock_guard hold(lock_);
    // The kept child may have exited while idle since the last call.
    if (child_ && !child_->canTakeAnother()) child_.reset();
    if (!child_) {
        auto started = DecodingChild::start(program_, limits_);
        if (!started) return unexpected(started.error());
        child_ = std::move(*started);
    }
    auto picture = child_->decode(request);
    // Lets a child that ended or is nearly spent go now, instead of holding it until the next
    // call.
    if (!child_->canTakeAnother()) child_.reset();
    return picture;
}

}  // namespace velmar::image
