// How the process's allocator treats the buffers of a few hundred KB to tens of MB that every
// frame takes and gives back (decoded pictures, colour indices, compressed blocks).
#pragma once

// Keeps such buffers in the heap once freed, so the next frame reuses them. By default the
// C library maps each one afresh and unmaps it when it is freed, and every frame then pays
// for zero-filled pages (about a tenth of a "Smaller file" encoding). The threads share a
// few heaps, so what the heaps keep does not grow with the workers. Called once at start.
void KeepFrameBuffersInHeap();
