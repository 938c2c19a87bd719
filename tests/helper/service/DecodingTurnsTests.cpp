// Callers' pictures take the decoding places in turn by user: however many one user sends, it
// holds at most one place and delays another user's picture by at most one picture; a picture
// whose caller has gone is dropped before it takes a place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "helper/service/CallerPictureDecoding.h"
#include "helper/service/DecodingTurns.h"

namespace velmar::helper {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uid_t flooding = 1001, other = 1002, third = 1003;

// Pictures that each hold their place for a while, and the order in which they got one.
class Pictures {
public:
    explicit Pictures(DecodingTurns& turns) : turns_(turns) {}

    void send(uid_t user, std::chrono::milliseconds holding = 100ms) {
        sent_.push_back(std::async(std::launch::async, [this, user, holding] {
            auto turn = turns_.await(user, {});
            ASSERT_TRUE(turn);
            {
                std::lock_guard hold(lock_);
                order_.push_back(user);
                const int now = ++holding_[user];
                mostAtOnce_[user] = std::max(mostAtOnce_[user], now);
            }
            std::this_thread::sleep_for(holding);
            std::lock_guard hold(lock_);
            --holding_[user];
        }));
        // Each waits before the next is sent: the order they were sent is the order they wait
        // (all are sent before the first has ended).
        std::this_thread::sleep_for(5ms);
    }

    std::vector<uid_t> order() {
        for (auto& picture : sent_) picture.get();
        sent_.clear();
        return order_;
    }
    int mostAtOnce(uid_t user) { return mostAtOnce_[user]; }

private:
    DecodingTurns& turns_;
    std::vector<std::future<void>> sent_;
    std::mutex lock_;
    std::vector<uid_t> order_;
    std::map<uid_t, int> holding_;
    std::map<uid_t, int> mostAtOnce_;
};

std::size_t positionOf(const std::vector<uid_t>& order, uid_t user) {
    return std::size_t(std::find(order.begin(), order.end(), user) - order.begin());
}

TEST(DecodingTurns, OneUserOfManyPicturesDelaysAnotherByOnePictureAtMost) {
    struct Case {
        const char* name;
        std::size_t places;
        std::vector<uid_t> others;
        std::size_t latestPosition;  // where the others' pictures come at the latest
    } cases[] = {
        {"one place, one other user", 1, {other}, 1},
        // The flooding user's one picture and the others' in the two places, nothing of its
        // waiting ones in front of them.
        {"two places, two other users", 2, {other, third}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodingTurns turns(c.places);
        Pictures pictures(turns);
        for (int i = 0; i < 8; ++i) pictures.send(flooding);
        for (uid_t user : c.others) pictures.send(user);
        const auto order = pictures.order();
        ASSERT_EQ(order.size(), 8 + c.others.size());
        for (uid_t user : c.others) EXPECT_LE(positionOf(order, user), c.latestPosition) << user;
        EXPECT_EQ(pictures.mostAtOnce(flooding), 1);
    }
}

// Each user's pictures come in the order it sent them, the users taking turns.
TEST(DecodingTurns, UsersTakeTurnsAndEachUsersPicturesKeepTheirOrder) {
    DecodingTurns turns(1);
    std::vector<std::string> order;
    std::mutex lock;
    std::vector<std::future<void>> sent;
    auto send = [&](uid_t user, std::string name) {
        sent.push_back(std::async(std::launch::async, [&, user, name] {
            auto turn = turns.await(user, {});
            {
                std::lock_guard hold(lock);
                order.push_back(name);
            }
            std::this_thread::sleep_for(60ms);
        }));
        std::this_thread::sleep_for(5ms);
    };
    send(flooding, "a1");
    send(flooding, "a2");
    send(flooding, "a3");
    send(other, "b1");
    send(other, "b2");
    send(third, "c1");
    for (auto& picture : sent) picture.get();
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3"}));
}

// A picture whose caller has gone leaves the queue without taking a place, at once when the
// turns are woken; the next user's picture takes the place it would have had.
TEST(DecodingTurns, APictureWhoseCallerHasGoneIsDroppedBeforeItTakesAPlace) {
    DecodingTurns turns(1);
    std::atomic<bool> wanted = true;
    auto held = turns.await(third, {});
    ASSERT_TRUE(held);
    auto dropped = std::async(std::launch::async, [&] { return turns.await(flooding, [&] { return wanted.load(); }); });
    std::this_thread::sleep_for(20ms);
    auto next = std::async(std::launch::async, [&] { return turns.await(other, {}).has_value(); });
    std::this_thread::sleep_for(20ms);
    wanted = false;
    const auto woken = Clock::now();
    turns.wake();
    EXPECT_FALSE(dropped.get());
    EXPECT_LT(Clock::now() - woken, 100ms);
    held.reset();
    EXPECT_TRUE(next.get());
}

// A connection that closes drops the pictures of its calls that wait: none of them is decoded.
TEST(CallerPictureDecoding, PicturesWaitingWhenTheConnectionClosesAreNotDecoded) {
    auto turns = std::make_shared<DecodingTurns>(1);
    auto held = turns->await(other, {});
    CallerPictureDecoding decoding(turns, flooding, "/nonexistent/imagedecode");
    std::vector<std::future<Expected<image::RgbaImage>>> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.push_back(std::async(std::launch::async, [&] {
            return decoding.decode({image::ImageSource::raster, 16, Bytes(8, 'x')});
        }));
    std::this_thread::sleep_for(30ms);
    decoding.connectionClosed();
    for (auto& picture : waiting) {
        auto decoded = picture.get();
        ASSERT_FALSE(decoded);
        // Dropped in the queue: no decoder was started (which would not have been found).
        EXPECT_EQ(decoded.error().systemCode, ECANCELED) << decoded.error().message;
    }
}

}  // namespace
}  // namespace velmar::helper
