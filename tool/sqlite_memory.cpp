#include "sqlite_memory.h"

#include <valgrind/memcheck.h>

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
// A free block holds the next free block's address just after its header.
constexpr std::size_t kLinkSize = sizeof(unsigned char*);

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

// What memcheck is told of SQLite's blocks: outside memcheck nothing at all,
// for each request still costs a dozen instructions and SQLite makes millions
// of calls in a large run.
struct Unwatched {
  static void handedOut(void*, std::size_t) {}
  static void takenBack(void*) {}
  static void linkOpened(unsigned char*) {}
  static void linkClosed(unsigned char*) {}
};

// Under memcheck every block that SQLite holds is a heap block of its own,
// SQLite's part of it alone, undefined until written, and a free block cannot
// be touched: a use after free, a double free or a write that would clobber
// the link of a free list is reported where it happens.
struct WatchedByMemcheck {
  static void handedOut(void* payload, std::size_t size) { VALGRIND_MALLOCLIKE_BLOCK(payload, size, 0, 0); }
  static void takenBack(void* payload) { VALGRIND_FREELIKE_BLOCK(payload, 0); }
  // The free block's link, for the recycler alone to read or write.
  static void linkOpened(unsigned char* link) { VALGRIND_MAKE_MEM_DEFINED(link, kLinkSize); }
  static void linkClosed(unsigned char* link) { VALGRIND_MAKE_MEM_NOACCESS(link, kLinkSize); }
};

// One thread's free blocks, a list per size: SQLite calls its memory routines
// from any thread without a lock, so each thread keeps lists of its own and
// needs none. A block freed on another thread than the one that allocated it
// joins the freeing thread's lists. When the thread ends, its blocks go back
// to malloc, and so does every block it frees after that.
class FreeLists {
 public:
  // A kept block of `blockSize` bytes, or null when there is none.
  // (The lists are read and written by value: a pointer to a thread's copy
  // would cost the thread's address at every call.)
  template <class Memcheck>
  unsigned char* take(std::size_t blockSize) {
    const std::size_t list = blockSize / kSizeStep;
    unsigned char* const block = first_[list];
    if (!block) return nullptr;
    unsigned char* const link = block + kHeaderSize;
    Memcheck::linkOpened(link);
    unsigned char* next;
    std::memcpy(&next, link, kLinkSize);
    first_[list] = next;
    return block;
  }

  template <class Memcheck>
  void keep(unsigned char* block, std::size_t blockSize) {
    if (state_ != State::kKeeping) return keepFirst<Memcheck>(block, blockSize);
    const std::size_t list = blockSize / kSizeStep;
    unsigned char* const next = first_[list];
    unsigned char* const link = block + kHeaderSize;
    Memcheck::linkOpened(link);
    std::memcpy(link, &next, kLinkSize);
    Memcheck::linkClosed(link);
    first_[list] = block;
  }

  void returnAll() {
    state_ = State::kReturned;
    for (std::size_t index = 0; index < first_.size(); ++index) {
      // Under memcheck each link must be opened to be read; elsewhere the
      // requests do nothing, at a few instructions once per block.
      while (unsigned char* block = take<WatchedByMemcheck>(index * kSizeStep)) std::free(block);
    }
  }

 private:
  enum class State : unsigned char { kUnused, kKeeping, kReturned };

  // The thread's first block to keep, or one freed after its lists went back
  // to malloc: out of the way of every other call, and left as a jump.
  template <class Memcheck>
  [[gnu::cold, gnu::noinline]] void keepFirst(unsigned char* block, std::size_t blockSize);

  // Has returnAll called when the thread ends.
  static void returnAllAtThreadExit();

  std::array<unsigned char*, kLargestRecycledBlock / kSizeStep + 1> first_{};
  State state_ = State::kUnused;
};

// Trivially destructible, so that using it costs no check whether this
// thread's copy is set up yet. Initial-exec: one load relative to the thread
// pointer, with no call to find the thread's copy, for code linked into the
// executable whether or not it is built position-independent.
[[gnu::tls_model("initial-exec")]] constinit thread_local FreeLists freeLists;

struct ReturnedAtThreadExit {
  ~ReturnedAtThreadExit() { freeLists.returnAll(); }
};

void FreeLists::returnAllAtThreadExit() {
  // Made on the thread's first call here, destroyed when the thread ends.
  [[maybe_unused]] static thread_local const ReturnedAtThreadExit returned;
}

template <class Memcheck>
void FreeLists::keepFirst(unsigned char* block, std::size_t blockSize) {
  if (state_ == State::kReturned) return std::free(block);
  returnAllAtThreadExit();
  state_ = State::kKeeping;
  keep<Memcheck>(block, blockSize);
}

template <class Memcheck>
void* allocate(int payloadSize) {
  const std::size_t blockSize = blockSizeFor(payloadSize);
  unsigned char* block = blockSize <= kLargestRecycledBlock ? freeLists.take<Memcheck>(blockSize) : nullptr;
  if (!block) block = static_cast<unsigned char*>(std::malloc(blockSize));
  if (!block) return nullptr;
  void* const payload = payloadOf(block, blockSize);
  Memcheck::handedOut(payload, blockSize - kHeaderSize);
  return payload;
}

template <class Memcheck>
void release(void* payload) {
  if (!payload) return;
  const std::size_t blockSize = blockSizeOf(payload);
  Memcheck::takenBack(payload);
  if (blockSize > kLargestRecycledBlock) return std::free(blockOf(payload));
  freeLists.keep<Memcheck>(blockOf(payload), blockSize);
}

// SQLite may use the whole block: it asks for the size it got.
int usableSize(void* payload) { return payload ? static_cast<int>(blockSizeOf(payload) - kHeaderSize) : 0; }

// Keeps the block where it fits; otherwise moves the payload to a new one.
// On failure the old block stays as it was.
template <class Memcheck>
void* reallocate(void* payload, int payloadSize) {
  if (!payload) return allocate<Memcheck>(payloadSize);
  const std::size_t oldBlockSize = blockSizeOf(payload);
  if (blockSizeFor(payloadSize) == oldBlockSize) return payload;
  void* moved = allocate<Memcheck>(payloadSize);
  if (!moved) return nullptr;
  const std::size_t kept = std::min<std::size_t>(oldBlockSize - kHeaderSize, static_cast<std::size_t>(payloadSize));
  std::memcpy(moved, payload, kept);
  release<Memcheck>(payload);
  return moved;
}

int roundUp(int payloadSize) { return static_cast<int>(blockSizeFor(payloadSize) - kHeaderSize); }

int initialize(void*) { return SQLITE_OK; }
void shutDown(void*) {}

template <class Memcheck>
constexpr sqlite3_mem_methods kRecyclingMemory{allocate<Memcheck>,
                                               release<Memcheck>,
                                               reallocate<Memcheck>,
                                               usableSize,
                                               roundUp,
                                               initialize,
                                               shutDown,
                                               nullptr};

// Memcheck alone answers its own requests: discarding a block description
// that was never made gives 1 there, and nothing (0) outside valgrind and
// under valgrind's other tools, whose counts, callgrind's among them, are
// then those of the routines a plain run uses.
bool underMemcheck() { return VALGRIND_DISCARD(~0UL) == 1; }

}  // namespace

const sqlite3_mem_methods& recyclingSqliteMemory() {
  if (underMemcheck()) return kRecyclingMemory<WatchedByMemcheck>;
  return kRecyclingMemory<Unwatched>;
}

int recycleSqliteMemory() {
#if defined(__SANITIZE_ADDRESS__)
  return SQLITE_OK;
#else
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &recyclingSqliteMemory());
#endif
}
