// The race agent: a client of the daemon and, in a second process, an attacker of the same
// user who swaps that user's folders with links to canaries while the requests run.
// Installed as a signed application bundle and run as the test account inside the daemon's
// mount namespace:
//
//   race-agent SOCKET DAEMON_PID PLAN
//
// PLAN has one instruction a line, fields separated by tabs:
//   target CHAIN PARENT NAME LINK_FOLDER LINK_TARGET   a folder to swap (see FolderSwapper)
//   round TIMING BUDGET_MS LATEST_FIRST_EVENT    the requests below run under this timing
//                                                (calm, stages, tools, tight); each lets a
//                                                random number of its first events, up to the
//                                                latest, pass unswapped; once the budget is
//                                                spent, the round's further requests are skipped
//   request SHORT_ID FILE                        a request (the file's bytes) about that clone
//
// Requests are sent one after another on one connection, each once the one before has its
// reply. Printed: "sent N TIMING", "progress N JSON", "reply N JSON" (or "closed N", or
// "timeout N" after which nothing more is sent), "skipped N", then the swapper's log and
// counts (see RaceSwapper.h) and "swapper STATUS".

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ipc/Client.h"
#include "tests/helper/race/agent/RaceSwapper.h"

namespace {

using namespace velmar;
using namespace velmar::race;

constexpr auto replyLimit = std::chrono::seconds(60);
constexpr int answerLimitMilliseconds = 10'000;

struct Request {
    std::string shortID;
    std::string file;
};

struct Round {
    Timing timing = Timing::calm;
    std::chrono::milliseconds budget{0};
    std::uint32_t latestFirstEvent = 0;
    std::vector<Request> requests;
};

struct Plan {
    std::vector<SwapTarget> targets;
    std::vector<Round> rounds;
};

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    return fields;
}

std::optional<Plan> readPlan(const char* path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    Plan plan;
    for (std::string line; std::getline(file, line);) {
        auto fields = fieldsOf(line);
        if (fields.empty()) continue;
        if (fields[0] == "target" && fields.size() == 6) {
            plan.targets.push_back({fields[1], fields[2], fields[3], fields[4], fields[5]});
        } else if (fields[0] == "round" && fields.size() == 4 && timingNamed(fields[1])) {
            plan.rounds.push_back({*timingNamed(fields[1]), std::chrono::milliseconds(std::stol(fields[2])),
                                   static_cast<std::uint32_t>(std::stoul(fields[3])), {}});
        } else if (fields[0] == "request" && fields.size() == 3 && !plan.rounds.empty() &&
                   fields[1].size() < sizeof SwapperMessage::shortID) {
            plan.rounds.back().requests.push_back({fields[1], fields[2]});
        } else {
            return std::nullopt;
        }
    }
    return plan;
}

Bytes readWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::mutex outputLock;

void printLine(const std::string& line) {
    std::lock_guard guard(outputLock);
    std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) std::perror("race-agent");
}

// Tells the swapper; the pipe keeps each message whole.
class SwapperChannel {
public:
    SwapperChannel(int fd, int answersFd) : fd_(fd), answersFd_(answersFd) {}
    void send(SwapperMessage::Kind kind, std::uint32_t request = 0, Timing timing = Timing::calm,
              const std::string& shortID = {}) const {
        SwapperMessage message;
        message.kind = kind;
        message.request = request;
        message.timing = timing;
        std::memcpy(message.shortID, shortID.data(), std::min(shortID.size(), sizeof message.shortID - 1));
        if (::write(fd_, &message, sizeof message) != static_cast<ssize_t>(sizeof message)) std::perror("race-agent");
    }

    // Tells the swapper a request begins and waits until it has put everything back.
    bool begin(std::uint32_t request, const std::string& shortID) const {
        send(SwapperMessage::Kind::begin, request, Timing::calm, shortID);
        pollfd ready{answersFd_, POLLIN, 0};
        char answer = 0;
        return ::poll(&ready, 1, answerLimitMilliseconds) == 1 && ::read(answersFd_, &answer, 1) == 1;
    }

private:
    int fd_;
    int answersFd_;
};

// Sends one request and waits for its end; false when the reply does not come in time.
bool sendRequest(ipc::Client& client, const SwapperChannel& swapper, std::uint32_t number, const Request& request) {
    if (!swapper.begin(number, request.shortID)) {
        printLine("timeout " + std::to_string(number));
        return false;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    auto progressCount = std::make_shared<std::uint32_t>(0);
    client.callAsync(
        readWhole(request.file),
        [&swapper, number](const Bytes& progress) {
            printLine("progress " + std::to_string(number) + " " + std::string(progress.begin(), progress.end()));
            swapper.send(SwapperMessage::Kind::stage, number);
        },
        [number, done](Expected<Bytes> reply) {
            printLine(reply ? "reply " + std::to_string(number) + " " + std::string(reply->begin(), reply->end())
                            : "closed " + std::to_string(number));
            done->set_value();
        });
    const bool answered = ended.wait_for(replyLimit) == std::future_status::ready;
    swapper.send(SwapperMessage::Kind::end, number);
    if (!answered) printLine("timeout " + std::to_string(number));
    return answered;
}

int runRequests(const char* socket, const Plan& plan, const SwapperChannel& swapper) {
    auto client = ipc::Client::connect(socket);
    if (!client) {
        std::fprintf(stderr, "race-agent: %s\n", client.error().message.c_str());
        return 3;
    }
    std::uint32_t number = 0;
    for (const auto& round : plan.rounds) {
        swapper.send(SwapperMessage::Kind::round, round.latestFirstEvent, round.timing);
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < round.requests.size(); ++i, ++number) {
            if (i > 0 && std::chrono::steady_clock::now() - start > round.budget) {
                printLine("skipped " + std::to_string(number));
                continue;
            }
            printLine("sent " + std::to_string(number) + " " + std::string(nameOf(round.timing)));
            if (!sendRequest(**client, swapper, number, round.requests[i])) return 4;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: race-agent SOCKET DAEMON_PID PLAN\n");
        return 2;
    }
    auto plan = readPlan(argv[3]);
    if (!plan || plan->targets.empty()) {
        std::fprintf(stderr, "race-agent: cannot read the plan %s\n", argv[3]);
        return 2;
    }
    int messages[2];
    int answers[2];
    if (::pipe2(messages, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) return 5;
    // The swapper starts before the client has threads of its own.
    const pid_t swapperPid = ::fork();
    if (swapperPid < 0) return 5;
    if (swapperPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(messages[1]);
        ::close(answers[0]);
        FolderSwapper swapper(plan->targets);
        ::_exit(runSwapper(messages[0], answers[1], static_cast<pid_t>(std::stol(argv[2])), swapper));
    }
    ::close(messages[0]);
    ::close(answers[1]);
    SwapperChannel swapper(messages[1], answers[0]);
    const int status = runRequests(argv[1], *plan, swapper);
    swapper.send(SwapperMessage::Kind::quit);
    int swapperStatus = 0;
    ::waitpid(swapperPid, &swapperStatus, 0);
    printLine("swapper " + std::to_string(WIFEXITED(swapperStatus) ? WEXITSTATUS(swapperStatus) : -1));
    return status;
}
