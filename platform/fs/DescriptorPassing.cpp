/*
 * Passes open descriptors beside bytes over a Unix socket as SCM_RIGHTS control data. The
 * one-descriptor calls are thin layers over the several-descriptor ones, which build or walk the
 * control message. Each call makes one send or receive, repeated only on EINTR, so message framing
 * and short sends are left to the caller.
 */
#include "platform/fs/DescriptorPassing.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace velmar::fs {

// A negative descriptor becomes an empty span, so the bytes go without control data. Otherwise the
// span points at the parameter itself, which lives until the send returns.
bool sendWithDescriptor(int socketFd, std::span<const std::byte> bytes, int descriptor) {
    if (descriptor < 0) return sendWithDescriptors(socketFd, bytes, {});
    return sendWithDescriptors(socketFd, bytes, std::span<const int>(&descriptor, 1));
}

ReceivedMessage receiveWithDescriptor(int socketFd, std::span<std::byte> buffer) {
    auto many = receiveWithDescriptors(socketFd, buffer);
    ReceivedMessage received{many.size, many.error, many.truncated, {}};
    // One was asked for: any further one is closed with the rest.
    if (!many.descriptors.empty()) received.descriptor = std::move(many.descriptors.front());
    // A second descriptor breaks the one-descriptor contract, so it is reported like one that did
    // not fit, although the bytes and the first descriptor are still handed over.
    received.truncated |= many.descriptors.size() > 1;
    return received;
}

// The count is checked first because the control buffer has room for exactly `maximumDescriptors`;
// the copy below relies on it.
bool sendWithDescriptors(int socketFd, std::span<const std::byte> bytes, std::span<const int> descriptors) {
    if (descriptors.size() > maximumDescriptors) return false;
    iovec part{const_cast<std::byte*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maximumDescriptors)] = {};
    if (!descriptors.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into EPIPE, and so into false, instead of a SIGPIPE
        // that would end the process.
        sent = ::sendmsg(socketFd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

ReceivedMessageWithDescriptors receiveWithDescriptors(int socketFd, std::span<std::byte> buffer) {
    ReceivedMessageWithDescriptors received;
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maximumDescriptors)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    do {
        received.size = ::recvmsg(socketFd, &message, MSG_CMSG_CLOEXEC);
    } while (received.size < 0 && errno == EINTR);
    if (received.size < 0) {
        received.error = errno;
        return received;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The header's length covers its own padded size plus the data: with a 16-byte header and
        // two descriptors it is 24, and (24 - 16) / 4 gives 2.
        const auto count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            // Copied by memcpy since CMSG_DATA need not be aligned for an int.
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            received.descriptors.emplace_back(fd);
        }
    }
    received.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    return received;
}

}  // namespace velmar::fs
