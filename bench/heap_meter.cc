/*
 * Replaces the process's malloc family with wrappers around glibc's own entry points that keep a
 * running count of heap bytes and its maximum. An allocation adds the block's usable size and a
 * free subtracts the same measure, so the two cancel out. The counters are atomic because threads
 * may allocate at once.
 */
#include "bench/heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace kelvu::bench {
namespace {

std::atomic<size_t> inUse{0};
std::atomic<size_t> peak{0};

void* Counted(void* block) {
  if (block != nullptr) {
    size_t now = inUse.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    size_t high = peak.load();
    // A failed exchange reloads high, so the loop ends once the peak, perhaps raised by another
    // thread, is at least now.
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
  }
  return block;
}

// Must run before the block is released, while its size can still be read.
void Uncount(void* block) {
  if (block != nullptr) inUse.fetch_sub(malloc_usable_size(block));
}

}  // namespace

size_t HeapInUse() { return inUse.load(); }
size_t HeapPeak() { return peak.load(); }
void ResetHeapPeak() { peak.store(inUse.load()); }

}  // namespace kelvu::bench

using kelvu::bench::Counted;
using kelvu::bench::Uncount;

extern "C" {

void* malloc(size_t size) { return Counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }
void free(void* block) {
  Uncount(block);
  __libc_free(block);
}
void* realloc(void* block, size_t size) {
  if (block == nullptr) return malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  // Read before the call, since the old block may be gone after it.
  size_t before = malloc_usable_size(block);
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr) return nullptr;  // the block is untouched
  kelvu::bench::inUse.fetch_sub(before);
  return Counted(moved);
}
void* memalign(size_t alignment, size_t size) {
  return Counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"
