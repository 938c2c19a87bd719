// Code a user loads into a program (with LD_PRELOAD, or as a plugin of its toolkit): as it is
// loaded it asks the daemon for its status on a connection of its own, made by the program's
// connector over the channel it finds open where there is one, and writes what came back
// ("reply" or "closed") to the file VELMAR_PRELOAD_REPORT. VELMAR_PRELOAD_SOCKET names the
// daemon's socket, and VELMAR_PRELOAD_PROGRAM the program it acts in (the ones on the way to
// it do nothing).

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "platform/fs/DescriptorPassing.h"

namespace {

bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

// A call frame: the body's length, then the type (1), the call id and the payload.
std::string callFrame(const std::string& payload) {
    const std::uint32_t length = static_cast<std::uint32_t>(1 + 8 + payload.size());
    std::string frame;
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
    frame.push_back(1);
    frame.append(7, '\0');
    frame.push_back(1);
    return frame + payload;
}

// The program's end of a connector's channel: a packet socket it holds open.
int connectorChannel() {
    for (int fd = 3; fd < 1024; ++fd) {
        int type = 0;
        socklen_t length = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET) return fd;
    }
    return -1;
}

// Asks the connector for a connection to the address, as the program would.
int connectThroughConnector(int channel, const sockaddr_un& address) {
    struct {
        int nonblocking = 0;
        sockaddr_un address;
    } request{0, address};
    if (::send(channel, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return -1;
    int error = -1;
    auto received = velmar::fs::receiveWithDescriptor(channel, std::as_writable_bytes(std::span(&error, 1)));
    if (received.size != static_cast<ssize_t>(sizeof error) || error != 0) return -1;
    return received.descriptor.release();
}

std::string askForStatus(const char* socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    int fd = -1;
    if (const int channel = connectorChannel(); channel >= 0) {
        fd = connectThroughConnector(channel, address);
    } else {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return "closed";
    const std::string request =
        R"({"operation":"status","operationID":"6B9F1A52-0C5E-4C7B-9A4D-2F1E8B3C7D60","payload":"",)"
        R"("protocolVersion":4,"requestID":"0D4C8E2A-7B1F-4E39-8C65-A1B2C3D4E5F6"})";
    std::string answer = "closed";
    char prefix[4];
    if (sendAll(fd, callFrame(request)) && ::recv(fd, prefix, sizeof prefix, MSG_WAITALL) == sizeof prefix)
        answer = "reply";
    ::close(fd);
    return answer;
}

__attribute__((constructor)) void reportTheDaemonsAnswer() {
    const char* socketPath = std::getenv("VELMAR_PRELOAD_SOCKET");
    const char* report = std::getenv("VELMAR_PRELOAD_REPORT");
    const char* program = std::getenv("VELMAR_PRELOAD_PROGRAM");
    if (!socketPath || !report || !program) return;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0 || std::strcmp(self, program) != 0) return;
    const std::string answer = askForStatus(socketPath) + "\n";
    int fd = ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, answer.data(), answer.size());
    ::close(fd);
}

}  // namespace
