#ifndef KELVU_DATASTORE_POOL_H_
#define KELVU_DATASTORE_POOL_H_

#include <cstddef>

namespace kelvu::datastore {

// The memory of one store: every string, list and buffer that a session hands
// out. Blocks live until the pool is destroyed, unless a caller inside the
// library gives back what it read with a PembiPoolScope. Blocks are carved
// from chunks that grow with use, so many small strings cost few
// allocations.
class PembiPool {
 public:
  // A point in the pool's life (see mark() and release()).
  struct Mark {
    size_t chunksMade;
    char* cursor;
    size_t remaining;
  };

  PembiPool() = default;
  ~PembiPool();

  PembiPool(const PembiPool&) = delete;
  PembiPool& operator=(const PembiPool&) = delete;

  // A block of `size` bytes aligned for any type; null when memory runs out.
  void* malloc(unsigned long size);

  // A copy of the `length` bytes at `text` followed by a zero byte; null
  // when memory runs out.
  char* copyText(const char* text, size_t length);

  // The point after every block handed out so far.
  Mark mark() const { return Mark{chunksMade_, cursor_, remaining_}; }
  // Frees every block handed out since `mark`. Marks are released in the
  // reverse order of their making; a block from before the mark stays.
  void release(const Mark& mark);

 private:
  struct Chunk;

  void* allocate(size_t size, size_t alignment);
  void* allocateChunk(size_t payload, bool makeCurrent);

  Chunk* chunks_ = nullptr;
  size_t chunksMade_ = 0;
  char* cursor_ = nullptr;
  size_t remaining_ = 0;
  size_t nextChunkSize_ = 4096;
};

// Gives back, when it ends, every block that the pool handed out while it
// lived: for readers inside the library that keep nothing of what they read
// past it. Scopes of one pool end in the reverse order of their start. A null
// pool is no pool: nothing is given back.
class PembiPoolScope {
 public:
  explicit PembiPoolScope(PembiPool* pool)
      : pool_(pool), mark_(pool != nullptr ? pool->mark() : PembiPool::Mark{}) {}
  ~PembiPoolScope() {
    if (pool_ != nullptr) pool_->release(mark_);
  }

  PembiPoolScope(const PembiPoolScope&) = delete;
  PembiPoolScope& operator=(const PembiPoolScope&) = delete;

 private:
  PembiPool* pool_;
  PembiPool::Mark mark_;
};

}  // namespace kelvu::datastore

#endif  // KELVU_DATASTORE_POOL_H_
