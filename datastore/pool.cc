#include "datastore/pool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kelvu::datastore {
namespace {

constexpr size_t kAlignment = alignof(std::max_align_t);
constexpr size_t kLargestChunkSize = 256 * 1024;

}  // namespace

// A chunk's header; its usable bytes follow, aligned for any type. `serial`
// counts the chunks made before it.
struct alignas(std::max_align_t) PembiPool::Chunk {
  Chunk* next;
  size_t serial;
};

PembiPool::~PembiPool() {
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    std::free(chunks_);
    chunks_ = next;
  }
}

void PembiPool::release(const Mark& mark) {
  for (Chunk** link = &chunks_; *link != nullptr;) {
    Chunk* chunk = *link;
    if (chunk->serial >= mark.chunksMade) {
      *link = chunk->next;
      std::free(chunk);
    } else {
      link = &chunk->next;
    }
  }
  chunksMade_ = mark.chunksMade;
  cursor_ = mark.cursor;
  remaining_ = mark.remaining;
}

void* PembiPool::malloc(unsigned long size) {
  return allocate(size, kAlignment);
}

char* PembiPool::copyText(const char* text, size_t length) {
  if (length == SIZE_MAX) return nullptr;
  char* copy = static_cast<char*>(allocate(length + 1, 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void* PembiPool::allocate(size_t size, size_t alignment) {
  size_t padding = reinterpret_cast<uintptr_t>(cursor_) % alignment;
  if (padding != 0) padding = alignment - padding;
  if (cursor_ != nullptr && padding <= remaining_ && size <= remaining_ - padding) {
    void* block = cursor_ + padding;
    cursor_ += padding + size;
    remaining_ -= padding + size;
    return block;
  }
  // A block larger than a quarter of a chunk gets a chunk of its own, which
  // leaves the current chunk's free space for the blocks that follow.
  if (size > nextChunkSize_ / 4) return allocateChunk(size, false);
  void* block = allocateChunk(nextChunkSize_, true);
  if (block == nullptr) return nullptr;
  if (nextChunkSize_ < kLargestChunkSize) nextChunkSize_ *= 2;
  cursor_ += size;
  remaining_ -= size;
  return block;
}

void* PembiPool::allocateChunk(size_t payload, bool makeCurrent) {
  if (payload > SIZE_MAX - sizeof(Chunk)) return nullptr;
  auto* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk) + (payload == 0 ? 1 : payload)));
  if (chunk == nullptr) return nullptr;
  chunk->serial = chunksMade_++;
  char* start = reinterpret_cast<char*>(chunk + 1);
  if (makeCurrent || chunks_ == nullptr) {
    chunk->next = chunks_;
    chunks_ = chunk;
  } else {
    // Keep the current chunk at the head, so its space stays in use.
    chunk->next = chunks_->next;
    chunks_->next = chunk;
  }
  if (makeCurrent) {
    cursor_ = start;
    remaining_ = payload;
  }
  return start;
}

}  // namespace kelvu::datastore
