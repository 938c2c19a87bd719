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

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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

// Woken by the folder's change notices: a benchmark starts its clock when it makes the file,
// so the delay of a polling loop would count as the daemon's time.
bool waitForFile(const std::string& path) {
    const int notices = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const auto folder = std::filesystem::path(path).parent_path();
    if (notices >= 0) ::inotify_add_watch(notices, folder.empty() ? "." : folder.c_str(), IN_CREATE | IN_MOVED_TO);
    bool found = false;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !found && std::chrono::steady_clock::now() < deadline;) {
        found = std::filesystem::exists(path);
        if (found) break;
        if (notices < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd waiting{notices, POLLIN, 0};
        ::poll(&waiting, 1, 100);
        char drained[4096];
        while (::read(notices, drained, sizeof drained) > 0) {
        }
    }
    if (notices >= 0) ::close(notices);
    return found;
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
