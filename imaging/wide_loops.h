// Loops that the compiler vectorises run on twice the lanes where the processor has AVX2: a
// build for any x86-64 keeps a copy of each such function for both, and the one the processor
// can run is chosen when the program loads. The copies compute the same integers.
#pragma once

// Left out under the sanitizers, whose start-up runs after the loader picks the copies.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define IS5_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define IS5_WIDE_LOOPS
#endif
