#include "platform/frame_memory.h"

#include <malloc.h>

namespace {

// Buffers below this come from the heap: more than a frame of 4K video as RGB. The largest
// threshold the C library accepts on 64-bit systems is 32 MiB.
constexpr int kMapThreshold = 32 << 20;
// Free memory at the top of the heap is given back to the system only above this, so what a
// conversion freed costs at most this much once it has ended.
constexpr int kTrimThreshold = 64 << 20;
// Heaps the threads share. The C library gives each thread a heap of its own (up to eight a
// core), and each would keep the frame buffers its thread freed: the memory would grow with the
// number of workers (a frame of 25 megapixels: 0.2 GB on 2 workers, 0.7 GB on 16). A frame
// takes a few buffers, so sharing costs nothing measurable.
constexpr int kHeaps = 2;

}  // namespace

void KeepFrameBuffersInHeap() {
    // Failure leaves the C library's defaults, which are slower but correct. mallopt is not
    // thread-safe, and needs not be here: this runs once at start, before any thread.
    // NOLINTBEGIN(concurrency-mt-unsafe)
    (void)mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    (void)mallopt(M_ARENA_MAX, kHeaps);
    // NOLINTEND(concurrency-mt-unsafe)
}
