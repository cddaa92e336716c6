// Start and shutdown of the imaging kit: between them it keeps a pool of worker threads on
// which callers run independent picture work (decoding, colour reduction, compression).
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

// Starts the workers: `workers` threads, or one per core when 0. Calling it again while the
// kit runs restarts the pool with the new count. 1 on success, 0 when no thread could start.
[[nodiscard]] int32_t is5_Initialize(int32_t workers = 0);

// Lets the queued work finish, stops the workers and frees what the kit holds.
void is5_Shutdown();

// The number of workers, 0 when the kit is not running.
[[nodiscard]] int32_t is5_WorkerCount();

// Queues a task for the workers; false when the kit is not running (the task is not run).
// The task must not throw: on a worker nothing could take the exception and the process would
// end. Work that may throw goes through is5_RunForResult.
[[nodiscard]] bool is5_RunAsync(std::function<void()> task);

// Runs work() on one of the workers (on the calling thread when `onWorkers` is false or the kit
// is not running) and hands its result, or the exception it threw, to the returned future:
// get() gives the one or throws the other in the caller.
template <typename Work>
[[nodiscard]] std::future<std::invoke_result_t<Work&>> is5_RunForResult(Work work,
                                                                        bool onWorkers = true) {
    using Result = std::invoke_result_t<Work&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    if (!onWorkers || !is5_RunAsync([task] { (*task)(); })) (*task)();
    return result;
}
