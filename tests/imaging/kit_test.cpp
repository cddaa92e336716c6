/*
 * Runs throwing work through is5_RunForResult and looks at what its future gives back: once on the
 * kit's worker, once on the calling thread by request and once with the kit stopped. The thrown
 * message says which thread ran the work, so a single catch checks both the delivery and the
 * place.
 */
#include "imaging/kit.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Work that throws hands its exception to the caller's future, wherever it ran; the kit's one
// worker is still there for the next piece of work.
TEST(Kit, ThrowingWorkHandsItsExceptionToTheCaller) {
    struct Case {
        const char* name;
        bool kitRunning;
        bool onWorkers;
        const char* ranOn;
    };
    const Case cases[] = {
        {"on the worker", true, true, "worker"},
        {"asked to run here", true, false, "caller"},
        {"kit stopped", false, true, "caller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kitRunning) {
            // The second case comes here with the kit still running from the first, so starting it
            // again must also return 1.
            ASSERT_EQ(1, is5_Initialize(1));
        } else {
            is5_Shutdown();
        }
        const std::thread::id caller = std::this_thread::get_id();
        std::future<int> failed = is5_RunForResult(
            [caller]() -> int {
                throw std::runtime_error(std::this_thread::get_id() == caller ? "caller"
                                                                              : "worker");
            },
            c.onWorkers);
        try {
            failed.get();
            ADD_FAILURE() << "the exception did not reach the caller";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(c.ranOn), e.what());
        }
        EXPECT_EQ(42, is5_RunForResult([] { return 42; }, c.onWorkers).get());
    }
    is5_Shutdown();
}

}  // namespace
