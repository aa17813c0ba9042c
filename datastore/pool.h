#ifndef KELVU_DATASTORE_POOL_H_
#define KELVU_DATASTORE_POOL_H_

#include <cstddef>

namespace kelvu::datastore {

// The memory of one store: every string, list and buffer that a session hands
// out. Blocks live until the pool is destroyed; none is freed earlier. Blocks
// are carved from chunks that grow with use, so many small strings cost few
// allocations.
class PembiPool {
 public:
  PembiPool() = default;
  ~PembiPool();

  PembiPool(const PembiPool&) = delete;
  PembiPool& operator=(const PembiPool&) = delete;

  // A block of `size` bytes aligned for any type; null when memory runs out.
  void* malloc(unsigned long size);

  // A copy of the `length` bytes at `text` followed by a zero byte; null
  // when memory runs out.
  char* copyText(const char* text, size_t length);

 private:
  struct Chunk;

  void* allocate(size_t size, size_t alignment);
  void* allocateChunk(size_t payload, bool makeCurrent);

  Chunk* chunks_ = nullptr;
  char* cursor_ = nullptr;
  size_t remaining_ = 0;
  size_t nextChunkSize_ = 4096;
};

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_POOL_H_
