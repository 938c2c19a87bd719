/*
 * Cuts a byte stream into frames by alternating between two states, awaiting a length prefix and
 * awaiting a body, with bodyLength_ telling which. Unfinished bytes and the state carry over to
 * the next feed, so chunks may split a frame anywhere.
 */
#include "app/helperclient/FrameReader.h"

#include <algorithm>

namespace velmar::app {

Expected<std::vector<ipc::Frame>> FrameReader::feed(std::span<const std::uint8_t> bytes) {
    // After a bad length or header the next frame boundary is unknown, so the error is permanent.
    if (broken_) return failure("the connection broke its framing");
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<ipc::Frame> frames;
    std::size_t used = 0;
    for (;;) {
        const std::size_t left = pending_.size() - used;
        if (!bodyLength_) {
            if (left < ipc::frameLengthSize) break;
            std::array<std::uint8_t, ipc::frameLengthSize> prefix;
            std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(used), prefix.size(), prefix.begin());
            auto length = ipc::decodeFrameLength(prefix);
            if (!length) {
                broken_ = true;
                return unexpected(length.error());
            }
            // Remembered across calls, because the prefix itself is consumed here and will not be
            // read again.
            bodyLength_ = *length;
            used += ipc::frameLengthSize;
            continue;
        }
        if (left < *bodyLength_) break;
        std::array<std::uint8_t, ipc::frameHeaderSize> headerBytes;
        auto body = pending_.begin() + static_cast<std::ptrdiff_t>(used);
        std::copy_n(body, headerBytes.size(), headerBytes.begin());
        auto header = ipc::decodeFrameHeader(headerBytes);
        if (!header) {
            broken_ = true;
            return unexpected(header.error());
        }
        // The announced length includes the header, so the payload is shorter by frameHeaderSize.
        frames.push_back({header->type, header->callId,
                          Bytes(body + ipc::frameHeaderSize, body + static_cast<std::ptrdiff_t>(*bodyLength_))});
        used += *bodyLength_;
        bodyLength_.reset();
    }
    // Erased once, after the loop, so the remaining bytes shift once per call and not once per
    // frame.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return frames;
}

}  // namespace velmar::app
