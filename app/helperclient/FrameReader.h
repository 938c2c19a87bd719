#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/ipc/FrameCodec.h"

namespace velmar::app {

// Splits the bytes a connection delivers into frames, as they arrive. A frame's body is kept
// only as its bytes come; nothing is allocated from an announced length.
class FrameReader {
public:
    // Adds bytes; gives the frames they completed, or the error of a stream that breaks the
    // framing (after which the reader is spent).
    Expected<std::vector<ipc::Frame>> feed(std::span<const std::uint8_t> bytes);

private:
    Bytes pending_;
    std::optional<std::uint32_t> bodyLength_;
    bool broken_ = false;
};

}  // namespace velmar::app
