// Start and shutdown of the imaging kit: between them it keeps a pool of worker threads on
// which callers run independent picture work (decoding, colour reduction, compression).
#pragma once

#include <cstdint>
#include <functional>

// Starts the workers: `workers` threads, or one per core when 0. Calling it again while the
// kit runs restarts the pool with the new count. 1 on success, 0 when no thread could start.
[[nodiscard]] int32_t is5_Initialize(int32_t workers = 0);

// Lets the queued work finish, stops the workers and frees what the kit holds.
void is5_Shutdown();

// The number of workers, 0 when the kit is not running.
[[nodiscard]] int32_t is5_WorkerCount();

// Queues a task for the workers; false when the kit is not running (the task is not run).
[[nodiscard]] bool is5_RunAsync(std::function<void()> task);
