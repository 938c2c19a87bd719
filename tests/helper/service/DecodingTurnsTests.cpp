// Callers' pictures take the decoding places in turn by user: however many one user sends, it
// holds at most one place and delays another user's picture by at most one picture; a picture
// whose caller has gone is dropped before it takes a place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

constexpr uid_t flooding = 1001, other = 1002, third = 1003;

// Pictures sent one after another, each waiting for its place before the next is sent; each
// holds its place until the test ends it, the earliest first, as decoders that take equal time.
class Pictures {
public:
    explicit Pictures(DecodingTurns& turns) : turns_(turns) {}
    ~Pictures() { finishAll(); }

    void send(uid_t user, std::string name) {
        const std::size_t sentBefore = sent_.size();
        sent_.push_back(std::async(std::launch::async, [this, user, name] {
            auto turn = turns_.await(user, {});
            ASSERT_TRUE(turn);
            std::unique_lock hold(lock_);
            const std::size_t index = order_.size();
            order_.push_back(name);
            mostAtOnce_[user] = std::max(mostAtOnce_[user], ++holding_[user]);
            changed_.notify_all();
            changed_.wait(hold, [&] { return ended_ > index; });
            --holding_[user];
            hold.unlock();
            turn.reset();
            hold.lock();
            ++released_;
            changed_.notify_all();
        }));
        // Queued (or given a place) before the next one is sent.
        for (;;) {
            {
                std::lock_guard hold(lock_);
                if (turns_.waiting() + order_.size() > sentBefore) break;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // Ends the pictures one at a time in the order they got their place; the order they got it.
    // Each ends only once every picture given a place has told its order, and the next only once
    // its place was given back: two places given at once could tell theirs either way.
    std::vector<std::string> finishAll() {
        std::unique_lock hold(lock_);
        while (ended_ < sent_.size()) {
            changed_.wait(hold, [&] { return turns_.waiting() + order_.size() == sent_.size(); });
            ++ended_;
            changed_.notify_all();
            changed_.wait(hold, [&] { return released_ == ended_; });
        }
        hold.unlock();
        for (auto& picture : sent_) picture.get();
        sent_.clear();
        return order_;
    }
    int mostAtOnce(uid_t user) { return mostAtOnce_[user]; }

private:
    DecodingTurns& turns_;
    std::vector<std::future<void>> sent_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> order_;
    std::size_t ended_ = 0;
    std::size_t released_ = 0;
    std::map<uid_t, int> holding_;
    std::map<uid_t, int> mostAtOnce_;
};

std::size_t positionOf(const std::vector<std::string>& order, const std::string& name) {
    return std::size_t(std::find(order.begin(), order.end(), name) - order.begin());
}

TEST(DecodingTurns, OneUserOfManyPicturesDelaysAnotherByOnePictureAtMost) {
    struct Case {
        const char* name;
        std::size_t places;
        std::vector<std::pair<uid_t, std::string>> others;
        std::size_t latestPosition;  // where the others' pictures come at the latest
    } cases[] = {
        {"one place, one other user", 1, {{other, "b"}}, 1},
        // The flooding user's one picture and the others' in the two places, nothing of its
        // waiting ones in front of them.
        {"two places, two other users", 2, {{other, "b"}, {third, "c"}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecodingTurns turns(c.places);
        Pictures pictures(turns);
        for (int i = 0; i < 12; ++i) pictures.send(flooding, "a" + std::to_string(i));
        for (const auto& [user, name] : c.others) pictures.send(user, name);
        const auto order = pictures.finishAll();
        ASSERT_EQ(order.size(), 12 + c.others.size());
        for (const auto& [user, name] : c.others) EXPECT_LE(positionOf(order, name), c.latestPosition) << name;
        EXPECT_EQ(pictures.mostAtOnce(flooding), 1);
    }
}

// Each user's pictures come in the order it sent them, the users taking turns.
TEST(DecodingTurns, UsersTakeTurnsAndEachUsersPicturesKeepTheirOrder) {
    DecodingTurns turns(1);
    Pictures pictures(turns);
    for (const auto& [user, name] : std::vector<std::pair<uid_t, std::string>>{
             {flooding, "a1"}, {flooding, "a2"}, {flooding, "a3"}, {other, "b1"}, {other, "b2"}, {third, "c1"}})
        pictures.send(user, name);
    EXPECT_EQ(pictures.finishAll(), (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3"}));
}

// A picture whose caller has gone leaves the queue without taking a place, at once when the
// turns are woken (the waiting callers would look again on their own only after an hour); the
// next user's picture takes the place it would have had.
TEST(DecodingTurns, APictureWhoseCallerHasGoneIsDroppedBeforeItTakesAPlace) {
    DecodingTurns turns(1, 1h);
    std::atomic<bool> wanted = true;
    auto held = turns.await(third, {});
    ASSERT_TRUE(held);
    auto dropped = std::async(std::launch::async, [&] { return turns.await(flooding, [&] { return wanted.load(); }); });
    while (turns.waiting() < 1) std::this_thread::sleep_for(1ms);
    auto next = std::async(std::launch::async, [&] { return turns.await(other, {}).has_value(); });
    while (turns.waiting() < 2) std::this_thread::sleep_for(1ms);
    wanted = false;
    turns.wake();
    const bool looked = dropped.wait_for(60s) == std::future_status::ready;
    if (!looked) held.reset();  // a freed place wakes it, so that the test ends
    ASSERT_TRUE(looked) << "the woken caller did not look again";
    EXPECT_FALSE(dropped.get());
    EXPECT_EQ(turns.waiting(), 1u);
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
    while (turns->waiting() < 4) std::this_thread::sleep_for(1ms);
    decoding.connectionClosed();
    for (auto& picture : waiting) {
        auto decoded = picture.get();
        ASSERT_FALSE(decoded);
        // Dropped in the queue: no decoder was started (which would not have been found).
        EXPECT_EQ(decoded.error().systemCode, ECANCELED) << decoded.error().message;
    }
    EXPECT_EQ(turns->waiting(), 0u);
}

}  // namespace
}  // namespace velmar::helper
