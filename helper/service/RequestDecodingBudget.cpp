/*
 * Reserving adds a request's cost to a shared count, waiting while it does not fit; the
 * Reservation subtracts it again when destroyed or assigned over. The budget must outlive its
 * reservations.
 */
#include "helper/service/RequestDecodingBudget.h"

#include <utility>

namespace velmar::helper {

RequestDecodingBudget::Reservation& RequestDecodingBudget::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        if (budget_) budget_->release(bytes_);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = other.bytes_;
    }
    return *this;
}

RequestDecodingBudget::Reservation::~Reservation() {
    if (budget_) budget_->release(bytes_);
}

std::optional<RequestDecodingBudget::Reservation> RequestDecodingBudget::reserve(std::size_t byteCount) {
    const std::size_t cost = costOf(byteCount);
    std::unique_lock guard(lock_);
    // Could never fit, so it is refused without waiting. A 16 MiB request costs 34 MiB: three fit
    // in 128 MiB, a fourth waits.
    if (cost > totalBytes_) return std::nullopt;
    if (!released_.wait_for(guard, patience_, [&] { return reserved_ + cost <= totalBytes_; })) return std::nullopt;
    reserved_ += cost;
    return std::optional<Reservation>(std::in_place, *this, cost);
}

std::size_t RequestDecodingBudget::reservedBytes() const {
    std::lock_guard guard(lock_);
    return reserved_;
}

void RequestDecodingBudget::release(std::size_t bytes) {
    {
        std::lock_guard guard(lock_);
        reserved_ -= bytes;
    }
    // Waiters differ in cost, so all of them check again.
    released_.notify_all();
}

}  // namespace velmar::helper
