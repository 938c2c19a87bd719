#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace velmar::helper {

// The places where callers' pictures are decoded, shared fairly among the users that call: each
// user has at most one picture in a place; its later ones wait behind it, not in front of other
// users' (a user whose picture is waiting gets the next free place before any user whose turn
// came later). So however many calls one user makes, on however many connections, it delays
// another user's picture by at most one picture of its own. A waiting picture whose caller is no
// longer there is dropped before it takes a place. The applications sync decodes in a place of
// its own, which no caller can take.
class DecodingTurns {
public:
    // `lookAgainAfter`: how often a waiting caller asks `stillWanted` besides when woken.
    explicit DecodingTurns(std::size_t places, std::chrono::milliseconds lookAgainAfter = std::chrono::milliseconds(250));
    DecodingTurns(const DecodingTurns&) = delete;
    DecodingTurns& operator=(const DecodingTurns&) = delete;

    // A place held; given back when it ends.
    class Turn {
    public:
        Turn(Turn&& other) noexcept : turns_(other.turns_), user_(other.user_) { other.turns_ = nullptr; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class DecodingTurns;
        Turn(DecodingTurns* turns, uid_t user) : turns_(turns), user_(user) {}
        DecodingTurns* turns_;
        uid_t user_;
    };

    // Waits for the user's turn; none once `stillWanted` says the picture is no longer wanted
    // (asked when the caller waits and again right before the place is given).
    std::optional<Turn> await(uid_t user, const std::function<bool()>& stillWanted);

    // Waiting callers ask their `stillWanted` again (a connection has closed).
    void wake();

    std::size_t places() const { return places_; }
    // The pictures waiting for a place now.
    std::size_t waiting();

private:
    struct Waiting {
        std::uint64_t ticket;
        bool granted = false;
    };
    struct User {
        std::deque<Waiting> waiting;
        bool decoding = false;
    };

    void giveFreePlaces();
    void drop(uid_t user, std::uint64_t ticket);
    void release(uid_t user);

    const std::size_t places_;
    const std::chrono::milliseconds lookAgainAfter_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::size_t busy_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::map<uid_t, User> users_;
    // The users whose first waiting picture may take a place, in the order their turn came.
    std::deque<uid_t> ready_;
};

}  // namespace velmar::helper
