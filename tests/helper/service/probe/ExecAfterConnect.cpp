// An unsigned program that connects to the daemon and then becomes a signed program by exec,
// while the child it forked first, which holds the same connection, asks for the status:
//
//   exec-after-connect SOCKET SIGNED READY
//
// SIGNED is exec'd as "SIGNED - pause 3000"; READY is made once it runs. The child prints the
// reply, or "closed" when the connection ended without one.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/ipc/FrameCodec.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/values/Uuid.h"

using namespace velmar;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    auto connection = ipc::connectUnixSocket(argv[1]);
    if (!connection) return 3;
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0) return 4;
    const pid_t child = ::fork();
    if (child < 0) return 5;
    if (child > 0) {
        ::close(execed[0]);
        ::execl(argv[2], argv[2], "-", "pause", "3000", static_cast<char*>(nullptr));
        return 6;
    }
    // The pipe's end closes with the parent's exec.
    ::close(execed[1]);
    char byte;
    while (::read(execed[0], &byte, 1) > 0) {
    }
    ::close(::open(argv[3], O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string request = R"({"operation":"status","operationID":")" + Uuid::random().text() +
                                R"(","payload":"","protocolVersion":4,"requestID":")" + Uuid::random().text() +
                                R"("})";
    if (!ipc::writeFrame(connection->get(), ipc::Frame{ipc::FrameType::call, 1, bytesOf(request)})) {
        std::printf("closed\n");
        return 0;
    }
    ipc::FrameReader reader;
    auto reply = reader.read(connection->get());
    if (!reply || !*reply) {
        std::printf("closed\n");
    } else {
        std::fwrite((*reply)->payload.data(), 1, (*reply)->payload.size(), stdout);
        std::printf("\n");
    }
    return 0;
}
