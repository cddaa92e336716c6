// Ordered parallel work on the imaging kit's workers: items are prepared ahead on the workers
// and used on the calling thread strictly in order, so that the GIF is the same byte for byte
// as the one written on the calling thread alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <utility>

#include "imaging/kit.h"
#include "platform/cancel_token.h"

// Frames prepared ahead per worker: enough to keep every worker busy while the calling thread
// writes, few enough that memory stays small whatever the number of frames.
constexpr size_t kLookAheadPerWorker = 2;
// The most the frames in flight may take together, whatever the number of workers: 34 frames
// of 50 megapixels on 16 workers would otherwise hold gigabytes.
constexpr int64_t kFramesInFlightBytes = int64_t{512} << 20;

// The items to have in flight with `workers` workers when each may take `itemBytes` while it
// is: kLookAheadPerWorker a worker, but no more than kFramesInFlightBytes hold (at least one);
// 0 (all on the calling thread) with fewer than two workers.
inline size_t LookAhead(int32_t workers, int64_t itemBytes) {
    if (workers < 2) return 0;
    const size_t byWorkers = static_cast<size_t>(workers) * kLookAheadPerWorker;
    const int64_t byMemory = kFramesInFlightBytes / std::max<int64_t>(1, itemBytes);
    return static_cast<size_t>(std::clamp<int64_t>(byMemory, 1, static_cast<int64_t>(byWorkers)));
}

// The result of work() (or the exception it threw), done on one of the kit's workers when
// `onWorkers` (or here, when the kit has stopped), skipped (T{}) once `abandoned` is set or
// `cancel` is cancelled when its turn comes. The caller waits for the result before the token may
// go.
template <typename T, typename Work>
std::future<T> HandOut(Work work, const std::shared_ptr<std::atomic<bool>>& abandoned,
                       bool onWorkers, const CCancelToken& cancel) {
    return is5_RunForResult(
        [abandoned, &cancel, work = std::move(work)] {
            return *abandoned || cancel.Cancelled() ? T{} : work();
        },
        onWorkers);
}

// Runs make(i)'s work for items 0 .. count - 1 on the kit's workers, at most lookAhead ahead, and
// hands each result to use(i, result) on the calling thread, strictly in order, until use()
// gives false. make(i) itself runs on the calling thread, when the item is handed out. With
// lookAhead 0, everything runs on the calling thread. Once `cancel` is cancelled no item's work
// starts and no item is used any more, so an item a worker skipped never reaches use().
template <typename T, typename Make, typename Use>
void RunInOrder(size_t count, size_t lookAhead, const Make& make, const Use& use,
                const CCancelToken& cancel) {
    if (lookAhead == 0) {
        for (size_t i = 0; i < count; ++i) {
            if (cancel.Cancelled() || !use(i, make(i)())) return;
        }
        return;
    }
    // Work handed out but not yet used is dropped once the run ends early; however it ends (an
    // early stop, or an exception a worker's task threw), nothing handed out outlives it.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    std::deque<std::future<T>> pending;
    struct CDrain {
        std::atomic<bool>& abandoned;
        std::deque<std::future<T>>& pending;
        ~CDrain() {
            abandoned = true;
            for (std::future<T>& f : pending) {
                if (f.valid()) f.wait();
            }
        }
    } drain{*abandoned, pending};
    size_t next = 0;
    auto handOut = [&] { pending.push_back(HandOut<T>(make(next++), abandoned, true, cancel)); };
    while (next < count && pending.size() < lookAhead) handOut();
    size_t used = 0;
    while (!pending.empty()) {
        T item = pending.front().get();
        pending.pop_front();
        if (cancel.Cancelled() || !use(used++, std::move(item))) break;
        if (next < count) handOut();
    }
}
