#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <vector>

#include "platform/fs/UniqueFd.h"

// A message with one open descriptor beside it over a Unix socket (SCM_RIGHTS).
namespace velmar::fs {

// Sends the bytes with `descriptor` attached (nothing attached when it is negative); true when
// every byte went.
bool sendWithDescriptor(int socketFd, std::span<const std::byte> bytes, int descriptor);

struct ReceivedMessage {
    ssize_t size = -1;  // -1: the receive failed, with `error`
    int error = 0;
    bool truncated = false;  // the message or its descriptors did not fit
    UniqueFd descriptor;     // close-on-exec; empty when none came
};

// One receive into `buffer`, retried when interrupted.
ReceivedMessage receiveWithDescriptor(int socketFd, std::span<std::byte> buffer);

// The same with up to `maximumDescriptors` descriptors beside a message.
inline constexpr std::size_t maximumDescriptors = 4;
bool sendWithDescriptors(int socketFd, std::span<const std::byte> bytes, std::span<const int> descriptors);

struct ReceivedMessageWithDescriptors {
    ssize_t size = -1;  // -1: the receive failed, with `error`
    int error = 0;
    bool truncated = false;
    std::vector<UniqueFd> descriptors;  // close-on-exec, in the order sent
};
ReceivedMessageWithDescriptors receiveWithDescriptors(int socketFd, std::span<std::byte> buffer);

}  // namespace velmar::fs
