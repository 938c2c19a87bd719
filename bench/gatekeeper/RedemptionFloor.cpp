// The least a launcher that redeems its token can cost: connect to the launcher service, send
// the request as one call frame, read the reply frame whole, start the program, wait for it
// and exit with its status. No decoding and no checks: the launch benchmark times it beside
// the launcher and the minimal spawner, to show what the service's round trip alone adds.
//
// Usage: velmar_gatekeeper_redemption_floor SOCKET REQUEST PROGRAM [ARGUMENT...]
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/ipc/FrameCodec.h"

extern char** environ;

namespace {

using velmar::ipc::frameHeaderSize;
using velmar::ipc::frameLengthSize;

bool readExactly(int fd, std::uint8_t* into, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, into, count);
        if (got <= 0) return false;
        into += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool redeem(const char* socketPath, const char* request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(socketPath) >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, socketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;

    static std::uint8_t buffer[frameLengthSize + frameHeaderSize + 4096];
    const std::size_t payloadSize = std::strlen(request);
    if (payloadSize > 4096) return false;
    const std::uint32_t bodySize = static_cast<std::uint32_t>(frameHeaderSize + payloadSize);
    for (std::size_t i = 0; i < frameLengthSize; ++i) buffer[i] = static_cast<std::uint8_t>(bodySize >> (24 - 8 * i));
    buffer[frameLengthSize] = static_cast<std::uint8_t>(velmar::ipc::FrameType::call);
    std::memset(buffer + frameLengthSize + 1, 0, 8);
    buffer[frameLengthSize + frameHeaderSize - 1] = 1;  // call id 1
    std::memcpy(buffer + frameLengthSize + frameHeaderSize, request, payloadSize);
    if (::write(fd, buffer, frameLengthSize + bodySize) != static_cast<ssize_t>(frameLengthSize + bodySize)) return false;

    std::uint8_t prefix[frameLengthSize];
    if (!readExactly(fd, prefix, frameLengthSize)) return false;
    std::uint32_t replySize = 0;
    for (auto byte : prefix) replySize = (replySize << 8) | byte;
    if (replySize > sizeof buffer || !readExactly(fd, buffer, replySize)) return false;
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || !redeem(argv[1], argv[2])) return 2;
    pid_t child = 0;
    if (::posix_spawn(&child, argv[3], nullptr, nullptr, argv + 3, environ) != 0) return 127;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
