/*
 * Exchanges one launch token for a launch instruction over a Unix stream socket. redeemLaunchToken
 * builds the request frame in a static buffer, connects, and lets exchange send it and collect the
 * reply, which replyReader then decodes. GatekeeperClient wraps this and copies the result into
 * owning strings. The static buffers and the reader are shared by all calls, so redemptions must
 * not overlap, and each one overwrites the result of the one before.
 */
#include "gatekeeper/GatekeeperClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>


namespace velmar::gatekeeper {

namespace {

using protocol::CloneLaunchInstruction;
using Clock = std::chrono::steady_clock;

// The frame's header: its type and the call's id.
constexpr std::size_t frameHeaderSize = 9;
constexpr std::uint8_t callFrame = 1;
constexpr std::uint8_t progressFrame = 2;
constexpr std::uint8_t replyFrame = 3;
// A connection carries a single call, so a constant id is enough to match the reply.
constexpr std::uint64_t callID = 1;

// Both messages live in fixed buffers: one exchange per process.
constinit std::uint8_t requestFrame[4 + frameHeaderSize + launchMessageCapacity]{};
// Its size is also the upper limit exchange sets for an incoming frame.
constinit std::uint8_t frameBody[frameHeaderSize + launchMessageCapacity]{};
constinit RedemptionReplyReader replyReader;

// Fills from the last byte backwards: 300 in four bytes becomes 0, 0, 1, 44.
void putBigEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value & 0xff);
}

std::uint64_t bigEndian(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | at[i];
    return value;
}

// Waits until the socket is ready for `events`, at most until the deadline.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Computed anew on each round, so interruptions by signals do not lengthen the wait. The
        // cast cuts fractions off: less than a millisecond left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd watched{fd, events, 0};
        const int result = ::poll(&watched, 1, static_cast<int>(left));
        // An error or hang-up on the socket also counts as ready; the send or receive that follows
        // then reports it.
        if (result > 0) return true;
        if (result < 0 && errno != EINTR) return false;
    }
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
        // process. MSG_DONTWAIT makes a full socket return at once, so that waiting happens in
        // ready, under the deadline.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!ready(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// A stream may deliver a frame in pieces, so this reads on until exactly `size` bytes are there;
// on failure `into` may be partly filled.
bool receiveAll(int fd, std::uint8_t* into, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t got = ::recv(fd, into, size, MSG_DONTWAIT);
        if (got > 0) {
            into += got;
            size -= static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!ready(fd, POLLIN, deadline)) return false;
        } else {
            return false;  // the service closed the connection, or failed
        }
    }
    return true;
}

// The reply's payload to our call, in frameBody; progress frames before it are passed over.
std::optional<std::span<const std::uint8_t>> exchange(int fd, std::size_t requestSize,
                                                     std::chrono::milliseconds timeout) {
    // Sending has a time limit of its own and the reply's starts afterwards, so the two together
    // can take nearly twice the time-out.
    if (!sendAll(fd, requestFrame, requestSize, Clock::now() + timeout)) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    // No reply can be there yet: waiting first spares the read that would find nothing.
    if (!ready(fd, POLLIN, deadline)) return std::nullopt;
    for (;;) {
        std::uint8_t prefix[4];
        if (!receiveAll(fd, prefix, sizeof prefix, deadline)) return std::nullopt;
        const std::uint64_t length = bigEndian(prefix, 4);
        // The length counts type and id but not the prefix. The lower bound keeps the subtraction
        // below from wrapping; the upper one keeps the read inside frameBody.
        if (length < frameHeaderSize || length > sizeof frameBody) return std::nullopt;
        if (!receiveAll(fd, frameBody, length, deadline)) return std::nullopt;
        // Byte 0 is the type, bytes 1 to 8 are the id.
        if (bigEndian(frameBody + 1, 8) != callID) return std::nullopt;
        if (frameBody[0] == replyFrame)
            return std::span<const std::uint8_t>(frameBody + frameHeaderSize, length - frameHeaderSize);
        // After a progress frame the loop reads the next one into the same buffer, with the
        // deadline unchanged.
        if (frameBody[0] != progressFrame) return std::nullopt;
    }
}

// Closes the connection however the exchange ends.
struct Connection {
    int fd = -1;
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

bool connectTo(Connection& connection, const char* socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketPath);
    // Strictly shorter than the field, so the zeroed address keeps a closing NUL after the path.
    if (length == 0 || length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socketPath, length);
    // Stored in the connection before connecting, so its destructor closes the socket when connect
    // fails too. SOCK_CLOEXEC keeps it out of programs started later.
    connection.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return connection.fd >= 0 &&
           ::connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Copies the granted texts into strings of its own, so the instruction outlasts the next
// redemption.
std::optional<CloneLaunchInstruction> instructionOf(const GrantedLaunch& granted) {
    auto cloneID = Uuid::parse(granted.cloneID);
    if (!cloneID) return std::nullopt;
    CloneLaunchInstruction instruction{*cloneID, std::string(granted.payloadExecutablePath), {}, {}};
    instruction.arguments.reserve(granted.argumentCount);
    for (std::size_t i = 0; i < granted.argumentCount; ++i) instruction.arguments.emplace_back(granted.arguments[i]);
    for (std::size_t i = 0; i < granted.environmentCount; ++i)
        instruction.environment.emplace(granted.environment[i].first, granted.environment[i].second);
    return instruction;
}

}  // namespace

const GrantedLaunch* redeemLaunchToken(const char* socketPath, std::string_view token,
                                       std::chrono::milliseconds timeout) {
    // One call frame: length, type, call id, then the request.
    constexpr std::size_t headerEnd = 4 + frameHeaderSize;
    // The request is written straight to its final place behind the header; a length of 0 ends the
    // call before any connection is made.
    const std::size_t length = writeRedemptionRequest(
        token, std::span<char>(reinterpret_cast<char*>(requestFrame + headerEnd), launchMessageCapacity));
    if (length == 0) return nullptr;
    // The prefix does not count its own four bytes: a request of 20 bytes gives 29.
    putBigEndian(requestFrame, frameHeaderSize + length, 4);
    requestFrame[4] = callFrame;
    putBigEndian(requestFrame + 5, callID, 8);

    // The reply is read on this thread: no reply within the time-out after the request was
    // sent ends the connection and with it the call.
    Connection connection;
    if (!connectTo(connection, socketPath)) return nullptr;
    auto reply = exchange(connection.fd, headerEnd + length, timeout);
    if (!reply) return nullptr;
    const GrantedLaunch* granted = replyReader.read(*reply);
    // An unreadable clone id makes the whole grant void, so callers without a use for the id get
    // the same check as instructionOf.
    return granted && Uuid::parse(granted->cloneID) ? granted : nullptr;
}

GatekeeperClient::GatekeeperClient(std::filesystem::path socketPath, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath)), timeout_(timeout) {}

std::optional<CloneLaunchInstruction> GatekeeperClient::redeem(const std::string& token) const {
    const GrantedLaunch* granted = redeemLaunchToken(socketPath_.c_str(), token, timeout_);
    return granted ? instructionOf(*granted) : std::nullopt;
}

}  // namespace velmar::gatekeeper
