// Marks a hot byte loop for vectorisation even where the build optimises at a
// level that leaves loops scalar (GCC's -O2 cost model keeps these loops
// scalar; -O3 and clang vectorise them anyway).
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define STRATAFILE_VECTORISE [[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]]
#else
#define STRATAFILE_VECTORISE
#endif
