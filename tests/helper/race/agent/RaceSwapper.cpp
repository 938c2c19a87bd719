#include "tests/helper/race/agent/RaceSwapper.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "tests/helper/race/agent/DaemonToolWatch.h"

namespace velmar::race {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::array<std::string_view, 4> timingNames{"calm", "stages", "tools", "tight"};

// An event's swap stays until the next event, at most this long: through a whole step or for
// a moment (at random for each request), as an attacker would try both.
constexpr auto longHold = 1s;
constexpr auto shortHold = 2ms;
constexpr auto toolLookInterval = 200us;
// A tight loop's swaps and the pauses between them, at random below these.
constexpr auto tightHoldLimit = 300us;
constexpr auto tightPauseLimit = 2000us;

std::int64_t wallClockNanoseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

timespec timespecOf(std::chrono::nanoseconds duration) {
    if (duration < 0ns) duration = 0ns;
    return {static_cast<time_t>(duration.count() / 1'000'000'000), static_cast<long>(duration.count() % 1'000'000'000)};
}

class SwapLoop {
public:
    SwapLoop(int messagesFd, int answersFd, pid_t daemon, FolderSwapper& swapper)
        : messagesFd_(messagesFd), answersFd_(answersFd), tools_(daemon), swapper_(swapper),
          rotation_(swapper.chains().size()),
          random_(static_cast<std::uint64_t>(wallClockNanoseconds())) {}

    int run() {
        while (receive()) {
            if (holdUntil_ && Clock::now() >= *holdUntil_) release();
            if (timing_ == Timing::tools) {
                if (auto changes = tools_.changes()) {
                    events_[index(Timing::tools)] += changes;
                    requestEvents_ += changes;
                    note("tools", std::to_string(requestEvents_));
                    if (requestEvents_ > firstSwappedEvent_) swapNext();
                }
            }
            if (timing_ == Timing::tight) swapOnce();
        }
        return report();
    }

private:
    static std::size_t index(Timing timing) { return static_cast<std::size_t>(timing); }

    // Waits for a message as long as the timing allows and handles it; false once told to quit.
    bool receive() {
        std::optional<timespec> wait;
        if (timing_ == Timing::tight) wait = timespecOf(0ns);
        if (timing_ == Timing::tools) wait = timespecOf(toolLookInterval);
        if (holdUntil_) {
            auto untilRelease = timespecOf(*holdUntil_ - Clock::now());
            if (!wait || untilRelease.tv_sec < wait->tv_sec ||
                (untilRelease.tv_sec == wait->tv_sec && untilRelease.tv_nsec < wait->tv_nsec))
                wait = untilRelease;
        }
        pollfd ready{messagesFd_, POLLIN, 0};
        int got = ::ppoll(&ready, 1, wait ? &*wait : nullptr, nullptr);
        if (got < 0) return errno == EINTR;
        if (got == 0) return true;
        SwapperMessage message;
        if (::read(messagesFd_, &message, sizeof message) != static_cast<ssize_t>(sizeof message)) return false;
        switch (message.kind) {
            case SwapperMessage::Kind::round:
                release();
                timing_ = message.timing;
                lastFirstSwappedEvent_ = message.request;
                break;
            case SwapperMessage::Kind::begin:
                release();
                request_ = message.request;
                // A swap early in a request ends it, and its later steps would never meet one:
                // each request lets a random number of its first events pass unswapped and
                // starts the rotation of each chain at a random folder. The log tells what was done.
                for (auto& next : rotation_) next = random();
                firstSwappedEvent_ = random() % (lastFirstSwappedEvent_ + 1);
                longHolds_ = random() % 2 == 0;
                requestEvents_ = 0;
                swapper_.setCloneShortID(std::string(message.shortID, ::strnlen(message.shortID, sizeof message.shortID)));
                tools_.changes();  // what ran before does not count for this request
                note("begin", std::string(nameOf(timing_)) + ", swaps from event " + std::to_string(firstSwappedEvent_) +
                                  (longHolds_ ? ", long holds" : ", short holds"));
                if (::write(answersFd_, "b", 1) != 1) return false;
                break;
            case SwapperMessage::Kind::stage:
                if (timing_ != Timing::stages) break;
                ++events_[index(Timing::stages)];
                note("stage", std::to_string(requestEvents_));
                if (requestEvents_++ >= firstSwappedEvent_) swapNext();
                break;
            case SwapperMessage::Kind::end:
                release();
                break;
            case SwapperMessage::Kind::quit:
                return false;
        }
        return true;
    }

    // The log printed at the end, by the wall clock that file times are stamped with, so that
    // a change found in a canary can be matched with the swap in place when it happened.
    void note(const char* what, const std::string& detail) {
        log_ += "log " + std::to_string(wallClockNanoseconds()) + " " + std::to_string(request_) + " " + what + " " +
                detail + "\n";
    }

    // Swaps the next folder of each chain's rotation that is there to swap; gives whether any.
    bool swapNextOfEachChain() {
        bool swapped = false;
        const auto& chains = swapper_.chains();
        for (std::size_t chain = 0; chain < chains.size(); ++chain) {
            const auto& targets = chains[chain];
            for (std::size_t attempt = 0; attempt < targets.size(); ++attempt) {
                if (!swapper_.swapIn(targets[rotation_[chain]++ % targets.size()])) continue;
                ++swaps_[index(timing_)];
                note("swap", swapper_.swappedPaths().back());
                swapped = true;
                break;
            }
        }
        return swapped;
    }

    void release() {
        for (const auto& path : swapper_.swappedPaths()) note("restore", path);
        swapper_.restore();
        holdUntil_.reset();
    }

    void swapNext() {
        release();
        if (swapNextOfEachChain())
            holdUntil_ = Clock::now() + (longHolds_ ? std::chrono::nanoseconds(longHold) : shortHold);
    }

    void swapOnce() {
        if (swapNextOfEachChain()) {
            sleepBelow(tightHoldLimit);
            release();
        }
        sleepBelow(tightPauseLimit);
    }

    std::uint64_t random() {
        random_ = random_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return random_ >> 33;
    }

    void sleepBelow(std::chrono::microseconds limit) {
        auto pause = timespecOf(std::chrono::microseconds(random() % static_cast<std::uint64_t>(limit.count())));
        ::nanosleep(&pause, nullptr);
    }

    int report() {
        release();
        std::string lines = std::move(log_);
        for (std::size_t i = 1; i < timingNames.size(); ++i) {
            lines += "swaps " + std::string(timingNames[i]) + " " + std::to_string(swaps_[i]) + "\n";
            lines += "events " + std::string(timingNames[i]) + " " + std::to_string(events_[i]) + "\n";
        }
        auto misplaced = swapper_.finish();
        for (const auto& path : misplaced) lines += "misplaced " + path + "\n";
        return ::write(STDOUT_FILENO, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) &&
                       misplaced.empty()
                   ? 0
                   : 1;
    }

    int messagesFd_;
    int answersFd_;
    DaemonToolWatch tools_;
    FolderSwapper& swapper_;
    Timing timing_ = Timing::calm;
    std::uint32_t request_ = 0;
    std::vector<std::size_t> rotation_;  // the next folder of each chain
    std::uint32_t lastFirstSwappedEvent_ = 0;  // of the round
    std::size_t firstSwappedEvent_ = 0;
    bool longHolds_ = false;
    std::size_t requestEvents_ = 0;  // events seen in this request
    std::optional<Clock::time_point> holdUntil_;
    std::array<std::size_t, 4> swaps_{};
    std::array<std::size_t, 4> events_{};
    std::uint64_t random_;
    std::string log_;
};

}  // namespace

std::string_view nameOf(Timing timing) { return timingNames[static_cast<std::size_t>(timing)]; }

std::optional<Timing> timingNamed(std::string_view name) {
    for (std::size_t i = 0; i < timingNames.size(); ++i)
        if (timingNames[i] == name) return static_cast<Timing>(i);
    return std::nullopt;
}

int runSwapper(int messagesFd, int answersFd, pid_t daemon, FolderSwapper& swapper) {
    return SwapLoop(messagesFd, answersFd, daemon, swapper).run();
}

}  // namespace velmar::race
