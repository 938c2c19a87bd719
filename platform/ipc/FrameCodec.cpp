/*
 * Turns frames into bytes and back: a big-endian length, then a body made of a type byte, an
 * eight-byte call id and the payload. The length counts the body but not itself. To read a frame,
 * fill() brings the length and header into the buffer, both are checked, and readPayload() takes
 * the rest; bytes read beyond the frame stay between begin_ and end_ for the next one. Reading and
 * writing each set one deadline at the start of a frame, so a peer that moves a few bytes at a
 * time does not extend it.
 */
#include "platform/ipc/FrameCodec.h"
#include "platform/values/Try.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace velmar::ipc {

namespace {

// Fills from the last byte backwards: 258 in four bytes becomes 00 00 01 02. Higher bytes that do
// not fit are dropped, so the caller must have checked the range.
void putBigEndian(std::uint8_t* out, std::uint64_t value, int byteCount) {
    for (int i = byteCount - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value);
}

// The inverse of putBigEndian: 00 00 01 02 gives 1 * 256 + 2 = 258. At most eight bytes fit in the
// result.
std::uint64_t readBigEndian(const std::uint8_t* bytes, int byteCount) {
    std::uint64_t value = 0;
    for (int i = 0; i < byteCount; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Tested before the byte is cast, so a decoded FrameType is one of the three named values.
bool isKnownType(std::uint8_t type) {
    return type == static_cast<std::uint8_t>(FrameType::call) ||
           type == static_cast<std::uint8_t>(FrameType::progress) ||
           type == static_cast<std::uint8_t>(FrameType::reply);
}

using Clock = std::chrono::steady_clock;

// The end of a time-out that starts now; none for a zero time-out.
std::optional<Clock::time_point> deadlineAfter(std::chrono::milliseconds timeout) {
    if (timeout.count() <= 0) return std::nullopt;
    return Clock::now() + timeout;
}

// Carries ETIMEDOUT, which tells a stalled peer from one that closed the stream, for which
// closedInsideFrame() gives no system code.
Unexpected<Error> stalledInsideFrame() { return failure("the peer stalled in the middle of a frame", ETIMEDOUT); }

// Waits until the socket is ready for `events` or the deadline passes.
Status awaitReady(int fd, short events, const std::optional<Clock::time_point>& deadline) {
    // Without a deadline nothing is polled, and the caller's own read or write does the blocking.
    if (!deadline) return {};
    for (;;) {
        // Rounded up, so that 0.4 ms left is a poll of 1 ms; rounded down it would be 0 and count
        // as passed too early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        if (left.count() <= 0) return stalledInsideFrame();
        pollfd entry{fd, events, 0};
        // The cap keeps the count within poll's int. A longer wait just goes round again: 150 s is
        // polled as about 60, 60 and 30 s.
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        // Also true for a hang-up or a socket error, which the read or write that follows then
        // reports.
        if (ready > 0) return {};
        if (ready < 0 && errno != EINTR)
            return failure(std::string("waiting on the connection failed: ") + std::strerror(errno), errno);
    }
}

// Reads what is there, at least one byte and at most `size`: the count, 0 at the end of
// the stream.
Expected<std::size_t> readSome(int fd, std::uint8_t* buffer, std::size_t size,
                               const std::optional<Clock::time_point>& deadline) {
    for (;;) {
        if (auto ready = awaitReady(fd, POLLIN, deadline); !ready) return unexpected(ready.error());
        ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        // A socket with a receive time-out ends a blocking read that waited that long.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return stalledInsideFrame();
        if (errno != EINTR)
            return failure(std::string("reading from the connection failed: ") + std::strerror(errno), errno);
    }
}

Unexpected<Error> closedInsideFrame() { return failure("connection closed in the middle of a frame"); }

}  // namespace

Expected<std::uint32_t> decodeFrameLength(const std::array<std::uint8_t, frameLengthSize>& prefix,
                                          std::uint32_t maximumBodySize) {
    auto length = static_cast<std::uint32_t>(readBigEndian(prefix.data(), frameLengthSize));
    // This lower bound lets read() subtract frameHeaderSize from the length without wrapping
    // around.
    if (length < frameHeaderSize)
        return failure("frame body of " + std::to_string(length) + " bytes is shorter than its " +
                       std::to_string(frameHeaderSize) + "-byte header");
    // Checked before the payload is read, so an excessive length is refused without allocating
    // anything for it.
    if (length > maximumBodySize)
        return failure("frame body of " + std::to_string(length) + " bytes exceeds the limit of " +
                       std::to_string(maximumBodySize) + " bytes");
    return length;
}

Expected<FrameHeader> decodeFrameHeader(const std::array<std::uint8_t, frameHeaderSize>& header) {
    if (!isKnownType(header[0])) return failure("unknown frame type " + std::to_string(header[0]));
    return FrameHeader{static_cast<FrameType>(header[0]), readBigEndian(header.data() + 1, 8)};
}

FrameReader::FrameReader(FrameLimits limits, bool readAhead) : limits_(limits), readAhead_(readAhead) {}

void FrameReader::allocateBuffer() {
    if (buffer_) return;
    // Without read-ahead the buffer holds just the length and header, the largest count that
    // read() asks fill() for. The capacity never changes afterwards.
    capacity_ = readAhead_ ? bufferSize : frameLengthSize + frameHeaderSize;
    buffer_.reset(new std::uint8_t[capacity_]);
}

// Makes at least `count` unread bytes available from begin_ on, where `count` must not exceed the
// buffer's capacity. False means that the stream ended cleanly between frames: nothing buffered
// and no frame begun. An end anywhere later is an error.
Expected<bool> FrameReader::fill(int fd, std::size_t count, bool frameBegun, const Deadline& deadline) {
    if (end_ - begin_ >= count) return true;
    allocateBuffer();
    // Moves the unread bytes to the front to make room behind them: with begin_ 10 and end_ 12,
    // two bytes move and the range becomes 0 to 2.
    if (begin_ > 0) {
        std::copy(buffer_.get() + begin_, buffer_.get() + end_, buffer_.get());
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ < count) {
        // Without read-ahead, takes no byte beyond `count`, so whatever follows stays in the
        // socket.
        const std::size_t room = readAhead_ ? capacity_ - end_ : count - end_;
        auto got = VELMAR_TRY(readSome(fd, buffer_.get() + end_, room, deadline));
        if (got == 0) {
            if (end_ == 0 && !frameBegun) return false;
            return closedInsideFrame();
        }
        end_ += got;
    }
    return true;
}

// The frame time-out does not apply here: only a receive time-out set on the socket itself bounds
// this wait, and read() starts the frame's deadline afterwards. The bytes taken may be just part
// of the length; fill() gets the rest.
Expected<FrameReader::Arrival> FrameReader::receive(int fd) {
    if (hasBufferedBytes()) return Arrival::bytes;
    allocateBuffer();
    begin_ = end_ = 0;
    const std::size_t room = readAhead_ ? capacity_ : frameLengthSize;
    for (;;) {
        ssize_t got = ::read(fd, buffer_.get(), room);
        if (got > 0) {
            end_ = static_cast<std::size_t>(got);
            return Arrival::bytes;
        }
        if (got == 0) return Arrival::streamEnded;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Arrival::timedOut;
        if (errno != EINTR)
            return failure(std::string("reading from the connection failed: ") + std::strerror(errno), errno);
    }
}

Expected<Bytes> FrameReader::readPayload(int fd, std::size_t size, const Deadline& deadline) {
    // What is buffered first, then the rest straight into a body that grows with what has
    // arrived.
    constexpr std::size_t firstStep = 64 * 1024;
    const std::size_t buffered = std::min(size, end_ - begin_);
    Bytes payload(buffer_.get() + begin_, buffer_.get() + begin_ + buffered);
    begin_ += buffered;
    std::size_t received = buffered;
    while (received < size) {
        // Each step at most doubles what has arrived, with 64 KiB as the least step, so a large
        // announced length alone does not claim the memory. For 200 KiB with nothing buffered, the
        // body grows to 64, 128 and then 200 KiB.
        payload.resize(std::min(size, received + std::max(received, firstStep)));
        while (received < payload.size()) {
            auto got = VELMAR_TRY(readSome(fd, payload.data() + received, payload.size() - received, deadline));
            if (got == 0) return closedInsideFrame();
            received += got;
        }
    }
    return payload;
}

Expected<std::optional<Frame>> FrameReader::read(int fd) {
    // Runs from the call, not from the first byte, so waiting for a frame to begin counts too
    // unless receive() has waited for it already.
    const auto deadline = deadlineAfter(limits_.frameTimeout);
    auto started = VELMAR_TRY(fill(fd, frameLengthSize, false, deadline));
    // An empty optional is the clean end of the stream, as distinct from an error.
    if (!started) return std::optional<Frame>();
    std::array<std::uint8_t, frameLengthSize> prefix;
    std::copy_n(buffer_.get() + begin_, frameLengthSize, prefix.begin());
    auto length = VELMAR_TRY(decodeFrameLength(prefix, limits_.maximumBodySize));

    // begin_ still points at the length, so the count asked for covers both the length and the
    // header.
    if (auto filled = fill(fd, frameLengthSize + frameHeaderSize, true, deadline); !filled)
        return unexpected(filled.error());
    std::array<std::uint8_t, frameHeaderSize> headerBytes;
    std::copy_n(buffer_.get() + begin_ + frameLengthSize, frameHeaderSize, headerBytes.begin());
    auto header = VELMAR_TRY(decodeFrameHeader(headerBytes));
    begin_ += frameLengthSize + frameHeaderSize;

    auto payload = VELMAR_TRY(readPayload(fd, length - frameHeaderSize, deadline));
    // With nothing left over, starting again at the front spares the next fill() a move.
    if (begin_ == end_) begin_ = end_ = 0;
    return std::optional<Frame>(Frame{header.type, header.callId, std::move(payload)});
}

Expected<std::optional<Frame>> readFrame(int fd, const FrameLimits& limits) {
    // The reader is discarded after one frame, so it must not read ahead: bytes of the next frame
    // would be lost with it.
    return FrameReader(limits, false).read(fd);
}

Status writeFrame(int fd, const Frame& frame, const FrameLimits& limits) {
    // Checked before anything is sent. This is the format's own maximum; the maximumBodySize in
    // `limits` applies to reading. Subtracting on the constant side avoids an overflow in the sum.
    if (frame.payload.size() > maximumFrameBodySize - frameHeaderSize)
        return failure("payload of " + std::to_string(frame.payload.size()) + " bytes does not fit in one frame");
    std::array<std::uint8_t, frameLengthSize + frameHeaderSize> header;
    putBigEndian(header.data(), frameHeaderSize + frame.payload.size(), frameLengthSize);
    header[frameLengthSize] = static_cast<std::uint8_t>(frame.type);
    putBigEndian(header.data() + frameLengthSize + 1, frame.callId, 8);

    // Header and payload leave in one gathered write, without copying the payload.
    iovec parts[2] = {{header.data(), header.size()},
                      {const_cast<std::uint8_t*>(frame.payload.data()), frame.payload.size()}};
    // With a time-out the socket is never waited on in sendmsg itself, but in poll.
    const auto deadline = deadlineAfter(limits.writeTimeout);
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE, which
    // would by default end the process.
    const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
    std::size_t next = 0;
    while (next < 2) {
        // Skips an empty payload, so that a frame without one ends the loop once its header has
        // left.
        if (parts[next].iov_len == 0) {
            ++next;
            continue;
        }
        msghdr message{};
        message.msg_iov = parts + next;
        message.msg_iovlen = 2 - next;
        ssize_t sent = ::sendmsg(fd, &message, flags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (auto ready = awaitReady(fd, POLLOUT, deadline); !ready)
                    return failure("the peer did not take a frame in time", ETIMEDOUT);
                continue;
            }
            return failure(std::string("writing to the connection failed: ") + std::strerror(errno), errno);
        }
        // sendmsg may take just part of the data, so the parts are advanced by what left. With 13
        // and 100 bytes remaining and 50 sent, the first part is used up and the second goes on at
        // offset 37 with 63 bytes.
        for (auto left = static_cast<std::size_t>(sent); left > 0;) {
            std::size_t taken = std::min(left, parts[next].iov_len);
            parts[next].iov_base = static_cast<std::uint8_t*>(parts[next].iov_base) + taken;
            parts[next].iov_len -= taken;
            left -= taken;
            if (parts[next].iov_len == 0) ++next;
        }
    }
    return {};
}

// Builds in memory the same bytes that writeFrame() sends, at the cost of copying the payload. The
// two layouts must change together.
Expected<Bytes> encodeFrame(const Frame& frame) {
    if (frame.payload.size() > maximumFrameBodySize - frameHeaderSize)
        return failure("payload of " + std::to_string(frame.payload.size()) + " bytes does not fit in one frame");
    Bytes bytes(frameLengthSize + frameHeaderSize);
    putBigEndian(bytes.data(), frameHeaderSize + frame.payload.size(), frameLengthSize);
    bytes[frameLengthSize] = static_cast<std::uint8_t>(frame.type);
    putBigEndian(bytes.data() + frameLengthSize + 1, frame.callId, 8);
    bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
    return bytes;
}

}  // namespace velmar::ipc
