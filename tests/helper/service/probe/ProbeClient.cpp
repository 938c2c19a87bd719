// A client of the daemon's services for the daemon tests and benchmarks. Installed as an
// application bundle and signed like the application, it is run as an ordinary user:
//
//   probe SOCKET status VERSION...       one status request per version
//   probe SOCKET send FILE...            each file's bytes as one request
//   probe SOCKET fill COUNT              a request of COUNT bytes that is not JSON
//   probe SOCKET hold FILE               sends the request, then exits without waiting
//   probe SOCKET stress CLIENTS CALLS    CLIENTS connections, each making CALLS status calls
//                                        at once; prints "answered N"
//
// Each reply is printed on a line of its own (the reply's JSON), or "closed" when the
// connection ended without one.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/Client.h"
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
    if (command == "stress" && argc == 5) return stress(socket, std::atoi(argv[3]), std::atoi(argv[4]));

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
