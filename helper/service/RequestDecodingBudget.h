#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

namespace velmar::helper {

// The memory the daemon lets requests take while they are decoded: one budget for every
// connection of every user, so that many large requests at once cannot add up. A request
// reserves what its decoding may cost before it starts; one that does not fit waits a while
// for others to finish, then is refused.
class RequestDecodingBudget {
public:
    // Gives its bytes back to the budget when it ends.
    class Reservation {
    public:
        Reservation(RequestDecodingBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();

    private:
        RequestDecodingBudget* budget_;
        std::size_t bytes_;
    };

    RequestDecodingBudget(std::size_t totalBytes, std::chrono::milliseconds patience)
        : totalBytes_(totalBytes), patience_(patience) {}
    RequestDecodingBudget(const RequestDecodingBudget&) = delete;
    RequestDecodingBudget& operator=(const RequestDecodingBudget&) = delete;

    // What decoding `byteCount` bytes of JSON may cost at most: the document, bounded in values
    // per byte, and the message read from it.
    static constexpr std::size_t costOf(std::size_t byteCount) { return 2 * byteCount + 2 * 1024 * 1024; }

    // The cost of decoding `byteCount` bytes, once it fits; none after waiting `patience`.
    std::optional<Reservation> reserve(std::size_t byteCount);

    std::size_t reservedBytes() const;

    // The daemon's: room for a few of the largest requests at once.
    static constexpr std::size_t daemonTotalBytes = 128 * 1024 * 1024;
    static constexpr std::chrono::milliseconds daemonPatience{10'000};

private:
    void release(std::size_t bytes);

    const std::size_t totalBytes_;
    const std::chrono::milliseconds patience_;
    mutable std::mutex lock_;
    std::condition_variable released_;
    std::size_t reserved_ = 0;
};

}  // namespace velmar::helper
