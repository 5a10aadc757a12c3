/*
 * Replaces the global allocation functions so that requests pass through one malloc-based routine,
 * which records the largest size while a probe lives. Probes hold no data of their own: they share
 * one counter and one maximum, and making a probe starts that maximum again from zero.
 */
#include "tests/support/allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> gProbes{0};
std::atomic<size_t> gLargest{0};

void* Allocate(size_t size) {
  if (gProbes.load(std::memory_order_relaxed) > 0) {
    size_t seen = gLargest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop also ends when another thread has stored a size
    // at least as large.
    while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
    }
  }
  for (;;) {
    // malloc(0) may return null, which would pass for exhaustion here, so an empty request asks
    // for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

// Replaced as a set, so that sanitizers see malloc paired with free.
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace ks2test {

AllocationProbe::AllocationProbe() {
  gLargest.store(0);
  gProbes.fetch_add(1);
}

AllocationProbe::~AllocationProbe() { gProbes.fetch_sub(1); }

size_t AllocationProbe::Largest() const { return gLargest.load(); }

}  // namespace ks2test
