#pragma once
// The loops that run over every pixel of every map are compiled twice on
// x86-64 with GCC: for processors with AVX2 and for any other, the choice made
// once when the library loads. Both do the same operations on each value in the
// same order (nothing is contracted into fused multiply-adds and no sum is
// reordered), so they write the same bytes; the wider registers only take more
// values at a time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define OMBRIX_PIXEL_LOOP [[gnu::target_clones("avx2", "default")]]
#else
#define OMBRIX_PIXEL_LOOP
#endif
