#include "helper/service/DecodingTurns.h"

#include <algorithm>
#include <chrono>

namespace velmar::helper {

DecodingTurns::DecodingTurns(std::size_t places, std::chrono::milliseconds lookAgainAfter)
    : places_(std::max<std::size_t>(places, 1)), lookAgainAfter_(lookAgainAfter) {}

DecodingTurns::Turn::~Turn() {
    if (turns_) turns_->release(user_);
}

std::optional<DecodingTurns::Turn> DecodingTurns::await(uid_t user, const std::function<bool()>& stillWanted) {
    std::unique_lock hold(lock_);
    const std::uint64_t ticket = nextTicket_++;
    auto& waiting = users_[user];
    waiting.waiting.push_back({ticket});
    // The user's turn comes now when it has no picture in a place or waiting; else after them.
    if (!waiting.decoding && waiting.waiting.size() == 1) ready_.push_back(user);
    giveFreePlaces();
    for (;;) {
        auto& own = users_[user];
        auto mine = std::ranges::find(own.waiting, ticket, &Waiting::ticket);
        if (mine->granted) {
            own.waiting.erase(mine);
            // Asked once more before the work starts: a caller gone meanwhile takes nothing.
            if (stillWanted && !stillWanted()) {
                own.decoding = false;
                --busy_;
                if (!own.waiting.empty()) ready_.push_back(user);
                else users_.erase(user);
                giveFreePlaces();
                return std::nullopt;
            }
            return Turn(this, user);
        }
        if (stillWanted && !stillWanted()) {
            drop(user, ticket);
            return std::nullopt;
        }
        changed_.wait_for(hold, lookAgainAfter_);
    }
}

void DecodingTurns::wake() {
    std::lock_guard hold(lock_);
    changed_.notify_all();
}

std::size_t DecodingTurns::waiting() {
    std::lock_guard hold(lock_);
    std::size_t count = 0;
    for (const auto& [user, own] : users_)
        count += std::size_t(std::ranges::count(own.waiting, false, &Waiting::granted));
    return count;
}

void DecodingTurns::giveFreePlaces() {
    bool given = false;
    while (busy_ < places_ && !ready_.empty()) {
        const uid_t user = ready_.front();
        ready_.pop_front();
        auto& next = users_[user];
        next.waiting.front().granted = true;
        next.decoding = true;
        ++busy_;
        given = true;
    }
    if (given) changed_.notify_all();
}

void DecodingTurns::drop(uid_t user, std::uint64_t ticket) {
    auto& own = users_[user];
    std::erase_if(own.waiting, [&](const Waiting& waiting) { return waiting.ticket == ticket; });
    // The user keeps its place in the order for its next picture, if it has one.
    if (own.waiting.empty() && !own.decoding) {
        std::erase(ready_, user);
        users_.erase(user);
    }
}

void DecodingTurns::release(uid_t user) {
    std::lock_guard hold(lock_);
    auto& own = users_[user];
    own.decoding = false;
    --busy_;
    // Its next picture's turn comes after every user's that was waiting meanwhile.
    if (!own.waiting.empty()) ready_.push_back(user);
    else users_.erase(user);
    giveFreePlaces();
}

}  // namespace velmar::helper
