// The cancel token and the job thread every long step runs under.
#include "platform/cancel_token.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "gtest/gtest.h"
#include "platform/job_thread.h"

namespace {

TEST(CancelToken, SubscribersHearTheCancelOnceAndOnlyWhileSubscribed) {
    CCancelToken token;
    int heard = 0;
    int heardAfterEnd = 0;
    {
        const CCancelToken::CSubscription ended = token.OnCancel([&] { ++heardAfterEnd; });
    }
    const CCancelToken::CSubscription live = token.OnCancel([&] { ++heard; });
    EXPECT_FALSE(token.Cancelled());
    token.Cancel();
    token.Cancel();
    EXPECT_TRUE(token.Cancelled());
    EXPECT_EQ(1, heard);
    EXPECT_EQ(0, heardAfterEnd);
    // Subscribing to a token already cancelled calls at once.
    int late = 0;
    const CCancelToken::CSubscription after = token.OnCancel([&] { ++late; });
    EXPECT_EQ(1, late);
    token.Reset();
    EXPECT_FALSE(token.Cancelled());
}

TEST(JobThread, ACancelReachesTheJobAndTheEndWaitsForIt) {
    CJobThread job;
    std::atomic<bool> sawCancel{false};
    ASSERT_TRUE(job.Start([&](const CCancelToken& cancel) {
        while (!cancel.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawCancel = true;
    }));
    job.Cancel();
    job.Wait();
    EXPECT_TRUE(sawCancel);
    // The next job starts with a fresh token.
    std::atomic<bool> cancelledAtStart{true};
    ASSERT_TRUE(
        job.Start([&](const CCancelToken& cancel) { cancelledAtStart = cancel.Cancelled(); }));
    job.Wait();
    EXPECT_FALSE(cancelledAtStart);
}

}  // namespace
