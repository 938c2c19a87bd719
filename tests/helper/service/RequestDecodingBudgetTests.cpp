/*
 * Checks that reservations share one byte budget: a request that does not fit waits for room, up
 * to the budget's time limit, and is refused after that. Room returns when the reservation a
 * caller holds is destroyed or reset.
 */
#include "helper/service/RequestDecodingBudget.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velmar::helper {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t mebibyte = 1024 * 1024;

// Room for one request of 8 MiB at a time (its cost is 18 MiB).
class RequestDecodingBudgetTest : public ::testing::Test {
protected:
    RequestDecodingBudget budget{30 * mebibyte, 2s};
};

TEST_F(RequestDecodingBudgetTest, ARequestThatDoesNotFitWaitsUntilAnotherIsDecoded) {
    auto first = budget.reserve(8 * mebibyte);
    ASSERT_TRUE(first);
    auto second = std::async(std::launch::async, [&] { return budget.reserve(8 * mebibyte).has_value(); });
    // Two requests would cost 36 MiB of 30, so the second is still waiting.
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);

    first.reset();
    EXPECT_TRUE(second.get());
    EXPECT_EQ(budget.reservedBytes(), 0u);
}

TEST_F(RequestDecodingBudgetTest, ARequestIsRefusedAfterWaitingOrAtOnceWhenItCouldNeverFit) {
    auto held = budget.reserve(8 * mebibyte);
    ASSERT_TRUE(held);
    RequestDecodingBudget impatient{30 * mebibyte, 50ms};
    auto heldThere = impatient.reserve(8 * mebibyte);
    EXPECT_FALSE(impatient.reserve(8 * mebibyte));
    EXPECT_FALSE(budget.reserve(16 * mebibyte)) << "costs more than the whole budget";
    EXPECT_TRUE(budget.reserve(mebibyte)) << "small ones still fit beside the held one";
    // The small reservation was a temporary, given back at the end of its statement, so only the
    // held one counts.
    EXPECT_EQ(budget.reservedBytes(), RequestDecodingBudget::costOf(8 * mebibyte));
}

}  // namespace
}  // namespace velmar::helper
