#ifndef KELVU_BENCH_HEAP_METER_H_
#define KELVU_BENCH_HEAP_METER_H_

#include <cstddef>

// Counts the heap bytes in use in this process (every malloc family call,
// SQLite's and operator new's included) and their high-water mark. The
// benchmark program replaces malloc to do so.
namespace kelvu::bench {

size_t HeapInUse();
size_t HeapPeak();
// Starts a new high-water mark at the bytes in use now.
void ResetHeapPeak();

}  // namespace kelvu::bench

#endif  // KELVU_BENCH_HEAP_METER_H_
