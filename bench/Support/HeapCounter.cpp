/*
 * Replaces the plain and array forms of global operator new and delete with one pair of functions
 * over malloc and free, which keep three shared atomic counters. A measurement calls markHighWater
 * first, does its work, then reads heapCounts for the peak since that mark.
 */
#include "bench/Support/HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> allocations{0};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> highWater{0};

void* counted(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Counts the size malloc really gave, because the unsized delete has only the pointer and must
    // subtract the same amount.
    const auto usable = static_cast<std::int64_t>(malloc_usable_size(block));
    const auto now = live.fetch_add(usable, std::memory_order_relaxed) + usable;
    auto high = highWater.load(std::memory_order_relaxed);
    // A failed exchange reloads high, so the loop also ends once another thread has stored a peak
    // of at least now.
    while (now > high && !highWater.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
    return block;
}

void uncounted(void* block) noexcept {
    if (!block) return;
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

namespace BenchSupport {

HeapCounts heapCounts() { return {allocations.load(), live.load(), highWater.load()}; }

std::int64_t markHighWater() {
    const auto now = live.load();
    highWater.store(now);
    return now;
}

}  // namespace BenchSupport

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }
