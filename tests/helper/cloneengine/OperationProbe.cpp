// A client of the daemon for the clone creation tests. Installed as a signed application
// bundle and run as the test account, it sends requests on one connection and reports
// everything that comes back:
//
//   probe SOCKET STEP...
//
// A STEP is a request file, sent at once without waiting for its reply; "wait:PATH", which
// waits (30 seconds at most) until PATH exists; or "sync", which waits for the replies of
// every request sent so far. Each progress frame is printed as "progress N JSON" and each
// reply as "reply N JSON" (N counts the request files from 0), or "closed N" when the
// connection ended without one.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ipc/Client.h"

namespace {

using namespace velmar;

std::mutex outputLock;
std::condition_variable replied;
int outstanding = 0;

void printLine(const std::string& kind, int call, const Bytes* body) {
    std::lock_guard guard(outputLock);
    std::printf("%s %d ", kind.c_str(), call);
    if (body) std::fwrite(body->data(), 1, body->size(), stdout);
    std::printf("\n");
    std::fflush(stdout);
}

Bytes readWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void waitForReplies() {
    std::unique_lock guard(outputLock);
    replied.wait(guard, [] { return outstanding == 0; });
}

bool waitForFile(const std::string& path) {
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < deadline;) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: probe SOCKET STEP...\n");
        return 2;
    }
    auto client = ipc::Client::connect(argv[1]);
    if (!client) {
        std::fprintf(stderr, "probe: %s\n", client.error().message.c_str());
        return 3;
    }
    int calls = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "sync") {
            waitForReplies();
        } else if (step.starts_with("wait:")) {
            if (!waitForFile(step.substr(5))) {
                std::fprintf(stderr, "probe: %s never appeared\n", step.substr(5).c_str());
                return 4;
            }
        } else {
            const int call = calls++;
            {
                std::lock_guard guard(outputLock);
                ++outstanding;
            }
            (*client)->callAsync(
                readWhole(step), [call](const Bytes& progress) { printLine("progress", call, &progress); },
                [call](Expected<Bytes> reply) {
                    printLine(reply ? "reply" : "closed", call, reply ? &*reply : nullptr);
                    std::lock_guard guard(outputLock);
                    --outstanding;
                    replied.notify_all();
                });
        }
    }
    waitForReplies();
    return 0;
}
