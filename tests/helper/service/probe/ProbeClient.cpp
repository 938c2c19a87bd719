// A client of the daemon's services for the daemon tests and benchmarks. Installed as an
// application bundle and signed like the application, it is run as an ordinary user:
//
//   probe SOCKET status VERSION...       one status request per version
//   probe SOCKET send FILE...            each file's bytes as one request
//   probe SOCKET fill COUNT              a request of COUNT bytes that is not JSON
//   probe SOCKET hold FILE               sends the request, then exits without waiting
//   probe SOCKET stress CLIENTS CALLS    CLIENTS connections, each making CALLS status calls
//                                        at once; prints "answered N"
//   probe SOCKET sendall FILE...         all files' requests at once on one connection; the
//                                        replies in the files' order, then "elapsed MS", the
//                                        time until the last reply
//   probe SOCKET raw COUNT HEX SECONDS READY
//                                        COUNT connections that each send the bytes HEX ("-":
//                                        none) and then wait; READY is made once all are open;
//                                        prints "closed N after MS" once the service has closed
//                                        them all, or after SECONDS with the number closed
//   probe SOCKET pause MS                sleeps, connecting to nothing
//   probe SOCKET leave MS FILE...        all files' requests at once on one connection, then
//                                        leaves after MS milliseconds without waiting for the
//                                        replies; prints "sent"
//   probe SOCKET stamped UNTIL FILE...   all files' requests at once on one connection: "sent MS"
//                                        before the first is sent, then "MS REPLY" as each reply
//                                        comes (MS: when, in milliseconds of the machine's
//                                        monotonic clock, which every process reads alike);
//                                        leaves without waiting for the rest once the file UNTIL
//                                        exists ("-": once every reply has come)
//   probe SOCKET deaf COUNT SIZE SECONDS READY
//                                        sends COUNT status requests of SIZE bytes and reads
//                                        nothing; READY is made after a second of sending, and
//                                        the probe leaves SECONDS later
//
// Each reply is printed on a line of its own (the reply's JSON), or "closed" when the
// connection ended without one.

#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/Client.h"
#include "platform/ipc/FrameCodec.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/values/Bytes.h"
#include "platform/values/Uuid.h"

namespace {

using namespace velmar;

Bytes statusRequest(long version) {
    std::string text = R"({"operation":"status","operationID":")" + Uuid::random().text() +
                       R"(","payload":"","protocolVersion":)" + std::to_string(version) + R"(,"requestID":")" +
                       Uuid::random().text() + R"("})";
    return bytesOf(text);
}

void print(const Expected<Bytes>& reply) {
    if (!reply) {
        std::printf("closed\n");
    } else {
        std::fwrite(reply->data(), 1, reply->size(), stdout);
        std::printf("\n");
    }
    std::fflush(stdout);
}

Bytes readWhole(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A status request padded with white space to `size` bytes (when it is shorter).
Bytes paddedStatusRequest(std::size_t size) {
    Bytes request = statusRequest(4);
    if (request.size() < size) request.insert(request.end() - 1, size - request.size(), ' ');
    return request;
}

void makeFile(const char* path) { std::ofstream(path) << "ready\n"; }

// Enough descriptors for many connections.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

int sendAll(const std::string& socket, int count, char** files) {
    auto client = ipc::Client::connect(socket);
    if (!client) return 3;
    std::vector<std::promise<Expected<Bytes>>> replies(static_cast<std::size_t>(count));
    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> lastReply = 0;
    for (int i = 0; i < count; ++i) {
        (*client)->callAsync(readWhole(files[i]), {}, [&, i](Expected<Bytes> reply) {
            lastReply = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                            .count();
            replies[static_cast<std::size_t>(i)].set_value(std::move(reply));
        });
    }
    for (auto& reply : replies) print(reply.get_future().get());
    std::printf("elapsed %lld\n", static_cast<long long>(lastReply.load()));
    return 0;
}

long long monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int stamped(const std::string& socket, const std::string& until, int count, char** files) {
    auto client = ipc::Client::connect(socket);
    if (!client) return 3;
    std::mutex lock;
    std::condition_variable answered;
    int replies = 0;
    std::printf("sent %lld\n", monotonicMilliseconds());
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        (*client)->callAsync(readWhole(files[i]), {}, [&](Expected<Bytes> reply) {
            const auto at = monotonicMilliseconds();
            std::lock_guard guard(lock);
            std::printf("%lld ", at);
            print(reply);
            ++replies;
            answered.notify_all();
        });
    }
    std::unique_lock guard(lock);
    while (replies < count) {
        if (until != "-" && ::access(until.c_str(), F_OK) == 0) std::_Exit(0);  // gone without the rest
        answered.wait_for(guard, std::chrono::milliseconds(20));
    }
    return 0;
}

std::optional<Bytes> fromHex(const std::string& text) {
    if (text == "-") return Bytes{};
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

int rawConnections(const std::string& socket, int count, const Bytes& sent, int seconds, const char* ready) {
    raiseDescriptorLimit();
    std::vector<fs::UniqueFd> open;
    for (int i = 0; i < count; ++i) {
        auto connection = ipc::connectUnixSocket(socket);
        if (!connection) break;
        if (!sent.empty()) (void)::send(connection->get(), sent.data(), sent.size(), MSG_NOSIGNAL);
        open.push_back(std::move(*connection));
    }
    makeFile(ready);
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(seconds);
    std::size_t closed = 0;
    std::vector<bool> seen(open.size(), false);
    while (closed < open.size() && std::chrono::steady_clock::now() < deadline) {
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (seen[i]) continue;
            char byte;
            ssize_t got = ::recv(open[i].get(), &byte, 1, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                seen[i] = true;
                ++closed;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("closed %zu after %lld\n", closed, static_cast<long long>(elapsed));
    return 0;
}

int deaf(const std::string& socket, int count, std::size_t size, int seconds, const char* ready) {
    auto connection = ipc::connectUnixSocket(socket);
    if (!connection) return 3;
    const int fd = connection->get();
    const Bytes request = paddedStatusRequest(size);
    std::thread([fd, count, &request] {
        for (int i = 0; i < count; ++i)
            if (!ipc::writeFrame(fd, ipc::Frame{ipc::FrameType::call, static_cast<std::uint64_t>(i + 1), request})) return;
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    makeFile(ready);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::_Exit(0);  // the writer may still be blocked
}

int stress(const std::string& socket, int clients, int calls) {
    std::vector<std::thread> threads;
    std::vector<int> answered(static_cast<std::size_t>(clients), 0);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            auto client = ipc::Client::connect(socket);
            if (!client) return;
            std::vector<std::promise<bool>> replies(static_cast<std::size_t>(calls));
            for (int i = 0; i < calls; ++i) {
                (*client)->callAsync(statusRequest(4), {}, [&replies, i](Expected<Bytes> reply) {
                    replies[static_cast<std::size_t>(i)].set_value(reply && !reply->empty());
                });
            }
            for (auto& reply : replies) answered[static_cast<std::size_t>(c)] += reply.get_future().get() ? 1 : 0;
        });
    }
    int total = 0;
    for (int c = 0; c < clients; ++c) {
        threads[static_cast<std::size_t>(c)].join();
        total += answered[static_cast<std::size_t>(c)];
    }
    std::printf("answered %d\n", total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: probe SOCKET COMMAND ARGUMENTS...\n");
        return 2;
    }
    const std::string socket = argv[1];
    const std::string command = argv[2];
    if (command == "pause" && argc == 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
        return 0;
    }
    if (command == "stress" && argc == 5) return stress(socket, std::atoi(argv[3]), std::atoi(argv[4]));
    if (command == "sendall") return sendAll(socket, argc - 3, argv + 3);
    if (command == "stamped" && argc >= 4) return stamped(socket, argv[3], argc - 4, argv + 4);
    if (command == "raw" && argc == 7) {
        auto sent = fromHex(argv[4]);
        if (!sent) return 2;
        return rawConnections(socket, std::atoi(argv[3]), *sent, std::atoi(argv[5]), argv[6]);
    }
    if (command == "deaf" && argc == 7)
        return deaf(socket, std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10), std::atoi(argv[5]), argv[6]);

    auto client = ipc::Client::connect(socket);
    if (!client) {
        std::fprintf(stderr, "probe: %s\n", client.error().message.c_str());
        return 3;
    }
    if (command == "status") {
        for (int i = 3; i < argc; ++i) print((*client)->call(statusRequest(std::atol(argv[i]))));
    } else if (command == "send") {
        for (int i = 3; i < argc; ++i) print((*client)->call(readWhole(argv[i])));
    } else if (command == "fill" && argc == 4) {
        print((*client)->call(Bytes(std::strtoul(argv[3], nullptr, 10), '{')));
    } else if (command == "leave" && argc >= 5) {
        for (int i = 4; i < argc; ++i) (*client)->callAsync(readWhole(argv[i]), {}, [](Expected<Bytes>) {});
        std::printf("sent\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[3])));
        std::_Exit(0);  // gone without waiting for the replies
    } else if (command == "hold" && argc == 4) {
        (*client)->callAsync(readWhole(argv[3]), {}, [](Expected<Bytes>) {});
        std::printf("sent\n");
        std::fflush(stdout);
        std::_Exit(0);  // gone without waiting for the reply
    } else {
        std::fprintf(stderr, "probe: unknown command %s\n", command.c_str());
        return 2;
    }
    return 0;
}
