/*
 * Sets up both ends of a Unix socket connection in one process and bounces bytes between them. The
 * constructor connects, accepts and starts a thread that echoes until its read or write fails or
 * the stream ends. roundTrip drives that thread from the caller's side and needs ready() to be
 * true first. The destructor ends the connection, which is what stops the thread.
 */
#include "bench/support/MinimalEcho.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/ipc/UnixSocket.h"

namespace velmar::bench {

namespace {

bool writeAll(int fd, const void* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t sent = ::send(fd, static_cast<const char*>(data) + done, size - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

MinimalEcho::MinimalEcho(const std::filesystem::path& socketPath) {
    auto listening = ipc::bindUnixSocket(socketPath, 0600);
    if (!listening) return;
    auto client = ipc::connectUnixSocket(socketPath);
    if (!client) return;
    // The listening socket does not block: the connection is queued already, or soon.
    for (int attempt = 0; attempt < 1000 && !served_; ++attempt) {
        served_.reset(::accept4(listening->get(), nullptr, nullptr, SOCK_CLOEXEC));
        // Up to 1000 tries with 1 ms pauses bound the wait to roughly a second or a little more.
        if (!served_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client_ = std::move(*client);
    if (!served_) return;
    server_ = std::thread([fd = served_.get()] {
        static thread_local char buffer[128 * 1024];
        for (;;) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0 || !writeAll(fd, buffer, static_cast<std::size_t>(got))) return;
        }
    });
}

MinimalEcho::~MinimalEcho() {
    // The shutdown makes the thread's blocking read return, so it must precede the join, which
    // would otherwise wait forever. The descriptors are members and outlive this body, so the
    // thread never uses a closed one.
    if (client_) ::shutdown(client_.get(), SHUT_RDWR);
    if (server_.joinable()) server_.join();
}

bool MinimalEcho::roundTrip(const Bytes& payload, Bytes& reply) {
    if (!writeAll(client_.get(), payload.data(), payload.size())) return false;
    reply.resize(payload.size());
    for (std::size_t done = 0; done < reply.size();) {
        ssize_t got = ::read(client_.get(), reply.data() + done, reply.size() - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace velmar::bench
