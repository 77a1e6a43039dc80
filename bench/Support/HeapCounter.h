#pragma once

#include <cstdint>

namespace BenchSupport {

// What the process allocated through operator new since it started. A
// benchmark that links this target has every allocation counted: the
// replacement operators live in HeapCounter.cpp, which any call below pulls in.
struct HeapCounts {
    std::int64_t allocations = 0;
    std::int64_t liveBytes = 0;  // usable bytes of the blocks not yet freed
    std::int64_t highWater = 0;  // the most live bytes since the last mark
};

HeapCounts heapCounts();
// Starts a new high-water mark at the bytes live now; returns them.
std::int64_t markHighWater();

}  // namespace BenchSupport
