#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"

namespace velmar::ipc {

// On the socket every frame is a 4-byte big-endian body length, then the body: one byte of
// type, an 8-byte big-endian call id chosen by the caller, then the payload.
enum class FrameType : std::uint8_t {
    call = 1,      // caller to service
    progress = 2,  // service to caller, before the call's reply
    reply = 3,     // service to caller, exactly one per call
};

struct Frame {
    FrameType type = FrameType::call;
    std::uint64_t callId = 0;
    Bytes payload;

    bool operator==(const Frame&) const = default;
};

struct FrameHeader {
    FrameType type = FrameType::call;
    std::uint64_t callId = 0;
};

inline constexpr std::size_t frameLengthSize = 4;
inline constexpr std::size_t frameHeaderSize = 1 + 8;  // type and call id, inside the body
inline constexpr std::uint32_t maximumFrameBodySize = 64u * 1024 * 1024;

// What one end accepts and how long it waits. Zero time-outs wait for ever.
struct FrameLimits {
    std::uint32_t maximumBodySize = maximumFrameBodySize;
    // A frame must arrive whole this long after its first byte, and leave whole this long
    // after its write began; a peer that stalls fails the frame (with ETIMEDOUT).
    std::chrono::milliseconds frameTimeout{0};
    std::chrono::milliseconds writeTimeout{0};
};

// The body length from the prefix; refuses a body too short for its header or longer than
// the maximum, so that a reader never allocates what a peer merely announces.
Expected<std::uint32_t> decodeFrameLength(const std::array<std::uint8_t, frameLengthSize>& prefix,
                                          std::uint32_t maximumBodySize = maximumFrameBodySize);

// The type and call id at the start of a body; refuses an unknown type.
Expected<FrameHeader> decodeFrameHeader(const std::array<std::uint8_t, frameHeaderSize>& header);

// Reads the frames of one blocking socket, one whole frame a call; no frame when the peer
// closed the connection between frames. A body grows as its bytes arrive, never to more
// than twice what has arrived, so an announced length costs nothing until it is sent.
//
// Reading ahead, one read takes in a small frame whole (and whatever of the next has come),
// so the socket must then be read through this reader alone.
class FrameReader {
public:
    explicit FrameReader(FrameLimits limits = {}, bool readAhead = true);

    Expected<std::optional<Frame>> read(int fd);
    // Bytes of the next frame already taken from the socket: a poll would not see them.
    bool hasBufferedBytes() const { return begin_ < end_; }

    // What waiting for the next frame's first bytes found.
    enum class Arrival { bytes, streamEnded, timedOut };
    // With nothing buffered: one blocking read that takes in what arrives (a whole small
    // frame) for the next read(). The wait is bounded only by the socket's own receive
    // time-out (SO_RCVTIMEO), whose expiry is `timedOut`; so a reader that waits between
    // frames costs one system call, not a poll and then a read.
    Expected<Arrival> receive(int fd);

private:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    // At least `count` bytes buffered: true, or false when the stream ended before any of
    // them (an error once the frame has begun).
    Expected<bool> fill(int fd, std::size_t count, bool frameBegun, const Deadline& deadline);
    Expected<Bytes> readPayload(int fd, std::size_t size, const Deadline& deadline);

    // Allocates the buffer on first use, uninitialized: only bytes a read has written are
    // looked at, and pages no read reaches are never touched (a short-lived process such as
    // the launcher pays a page fault for each page it touches).
    void allocateBuffer();

    static constexpr std::size_t bufferSize = 16 * 1024;

    const FrameLimits limits_;
    const bool readAhead_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Reads one whole frame from a blocking socket and nothing past it (see FrameReader).
Expected<std::optional<Frame>> readFrame(int fd, const FrameLimits& limits = {});

// Writes one whole frame to a blocking socket (never raising SIGPIPE); refuses a payload
// that would make the body longer than the maximum.
Status writeFrame(int fd, const Frame& frame, const FrameLimits& limits = {});

// The whole frame as bytes (length, header, payload), for writers that are not a blocking
// socket; refuses a payload that would make the body longer than the maximum.
Expected<Bytes> encodeFrame(const Frame& frame);

}  // namespace velmar::ipc
