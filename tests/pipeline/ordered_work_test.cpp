// Work in order on the kit's workers: a task that throws reaches the caller, and no task handed
// out is still running (on the caller's data) when the exception arrives.
#include "pipeline/ordered_work.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "gtest/gtest.h"
#include "imaging/kit.h"

namespace {

TEST(OrderedWork, AThrowingTaskReachesTheCallerOnlyOnceEveryTaskHandedOutHasEnded) {
    ASSERT_EQ(1, is5_Initialize(3));
    for (const size_t lookAhead : {size_t{0}, size_t{6}}) {
        SCOPED_TRACE(lookAhead);
        std::atomic<int> running{0};
        std::atomic<int> runningAfterwards{-1};
        int used = 0;
        const CCancelToken cancel;
        auto make = [&](size_t i) {
            return [&running, i] {
                ++running;
                // The later tasks take longer than the one that throws.
                std::this_thread::sleep_for(std::chrono::milliseconds(i > 2 ? 30 : 1));
                --running;
                if (i == 2) throw std::runtime_error("task 2 failed");
                return static_cast<int>(i);
            };
        };
        auto use = [&](size_t, int) { return ++used > 0; };
        try {
            RunInOrder<int>(20, lookAhead, make, use, cancel);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            runningAfterwards = running.load();
            EXPECT_STREQ("task 2 failed", e.what());
        }
        EXPECT_EQ(0, runningAfterwards.load());
        EXPECT_EQ(2, used);
    }
    is5_Shutdown();
}

}  // namespace
