#include "sqlite_memory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Each block starts with its own size, in bytes, header included; SQLite gets
// the rest, aligned to 8 bytes as it requires (malloc aligns to 16).
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kSizeStep = 16;
// The blocks of a statement's parse tree and program, its cursors and column
// names all stay below this; cached pages and the site list's large texts
// come above it and are not kept.
constexpr std::size_t kLargestRecycledBlock = 4096;

// Free blocks of size `index` × kSizeStep, each holding the next one's
// address just after its header.
std::array<unsigned char*, kLargestRecycledBlock / kSizeStep + 1> freeBlocks{};

std::size_t blockSizeFor(int payloadSize) {
  return (static_cast<std::size_t>(payloadSize) + kHeaderSize + kSizeStep - 1) & ~(kSizeStep - 1);
}

unsigned char* blockOf(void* payload) { return static_cast<unsigned char*>(payload) - kHeaderSize; }

std::size_t blockSizeOf(void* payload) {
  std::uint64_t size;
  std::memcpy(&size, blockOf(payload), kHeaderSize);
  return static_cast<std::size_t>(size);
}

void* payloadOf(unsigned char* block, std::size_t blockSize) {
  const std::uint64_t size = blockSize;
  std::memcpy(block, &size, kHeaderSize);
  return block + kHeaderSize;
}

unsigned char* takeFreeBlock(std::size_t blockSize) {
  unsigned char*& first = freeBlocks[blockSize / kSizeStep];
  unsigned char* block = first;
  if (block) std::memcpy(&first, block + kHeaderSize, sizeof first);
  return block;
}

void keepFreeBlock(unsigned char* block, std::size_t blockSize) {
  unsigned char*& first = freeBlocks[blockSize / kSizeStep];
  std::memcpy(block + kHeaderSize, &first, sizeof first);
  first = block;
}

void* allocate(int payloadSize) {
  const std::size_t blockSize = blockSizeFor(payloadSize);
  unsigned char* block = blockSize <= kLargestRecycledBlock ? takeFreeBlock(blockSize) : nullptr;
  if (!block) block = static_cast<unsigned char*>(std::malloc(blockSize));
  if (!block) return nullptr;
  return payloadOf(block, blockSize);
}

void release(void* payload) {
  if (!payload) return;
  const std::size_t blockSize = blockSizeOf(payload);
  if (blockSize > kLargestRecycledBlock) return std::free(blockOf(payload));
  keepFreeBlock(blockOf(payload), blockSize);
}

// SQLite may use the whole block: it asks for the size it got.
int usableSize(void* payload) { return payload ? static_cast<int>(blockSizeOf(payload) - kHeaderSize) : 0; }

// Keeps the block where it fits; otherwise moves the payload to a new one.
// On failure the old block stays as it was.
void* reallocate(void* payload, int payloadSize) {
  if (!payload) return allocate(payloadSize);
  const std::size_t oldBlockSize = blockSizeOf(payload);
  if (blockSizeFor(payloadSize) == oldBlockSize) return payload;
  void* moved = allocate(payloadSize);
  if (!moved) return nullptr;
  const std::size_t kept = std::min<std::size_t>(oldBlockSize - kHeaderSize, static_cast<std::size_t>(payloadSize));
  std::memcpy(moved, payload, kept);
  release(payload);
  return moved;
}

int roundUp(int payloadSize) { return static_cast<int>(blockSizeFor(payloadSize) - kHeaderSize); }

int initialize(void*) { return SQLITE_OK; }
void shutDown(void*) {}

constexpr sqlite3_mem_methods kRecyclingMemory{allocate, release,    reallocate, usableSize,
                                               roundUp,  initialize, shutDown,   nullptr};

}  // namespace

const sqlite3_mem_methods& recyclingSqliteMemory() { return kRecyclingMemory; }

int recycleSqliteMemory() {
#if defined(__SANITIZE_ADDRESS__)
  return SQLITE_OK;
#else
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &kRecyclingMemory);
#endif
}
