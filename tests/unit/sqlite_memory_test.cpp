#include "sqlite_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <variant>
#include <vector>

#include "panel_database.h"

namespace {

const sqlite3_mem_methods& memory = recyclingSqliteMemory();

bool holds(const void* block, int size, unsigned char fill) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int i = 0; i < size; ++i) {
    if (bytes[i] != fill) return false;
  }
  return true;
}

TEST(SqliteMemory, EveryBlockIsAlignedAndUsableToTheSizeItReports) {
  // Around the largest recycled block, and far past it.
  for (const int requested : {1, 7, 8, 9, 24, 100, 1000, 4080, 4088, 4089, 5000, 70000}) {
    SCOPED_TRACE(requested);
    void* block = memory.xMalloc(requested);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
    const int usable = memory.xSize(block);
    EXPECT_GE(usable, requested);
    EXPECT_LT(usable, requested + 16);
    EXPECT_EQ(usable, memory.xRoundup(requested));
    // Under AddressSanitizer a size past the block's end shows here.
    std::memset(block, 0xA5, static_cast<std::size_t>(usable));
    memory.xFree(block);
  }
}

TEST(SqliteMemory, ASmallBlockFreedIsHandedOutAgainForTheSameSize) {
  void* first = memory.xMalloc(100);
  void* second = memory.xMalloc(100);
  memory.xFree(first);
  EXPECT_EQ(memory.xMalloc(100), first);
  memory.xFree(second);
  memory.xFree(first);
}

TEST(SqliteMemory, ReallocationKeepsTheContents) {
  void* block = memory.xMalloc(10);
  std::memset(block, 'a', 10);

  void* same = memory.xRealloc(block, memory.xSize(block));
  EXPECT_EQ(same, block) << "a block that still fits is not moved";

  void* grown = memory.xRealloc(same, 9000);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(holds(grown, 10, 'a'));
  std::memset(grown, 'b', 9000);

  void* shrunk = memory.xRealloc(grown, 20);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_TRUE(holds(shrunk, 20, 'b'));
  memory.xFree(shrunk);
}

TEST(SqliteMemory, BlocksInUseNeverShareBytes) {
  // Random allocations, reallocations and frees; every live block is filled
  // with its own byte and must still hold it when it is next touched.
  struct Live {
    void* block;
    int size;
    unsigned char fill;
  };
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> size(1, 6000);
  std::vector<Live> live;
  for (int step = 0; step < 20000; ++step) {
    const int action = static_cast<int>(random() % 3);
    if (action == 0 || live.empty()) {
      const Live made{memory.xMalloc(size(random)), 0, static_cast<unsigned char>(step)};
      ASSERT_NE(made.block, nullptr);
      live.push_back({made.block, memory.xSize(made.block), made.fill});
      std::memset(made.block, made.fill, static_cast<std::size_t>(live.back().size));
      continue;
    }
    const std::size_t index = random() % live.size();
    Live& chosen = live[index];
    ASSERT_TRUE(holds(chosen.block, chosen.size, chosen.fill)) << "step " << step;
    if (action == 1) {
      const int newSize = size(random);
      void* moved = memory.xRealloc(chosen.block, newSize);
      ASSERT_NE(moved, nullptr);
      ASSERT_TRUE(holds(moved, std::min(chosen.size, newSize), chosen.fill)) << "step " << step;
      chosen.block = moved;
      chosen.size = memory.xSize(moved);
      std::memset(moved, chosen.fill, static_cast<std::size_t>(chosen.size));
    } else {
      memory.xFree(chosen.block);
      chosen = live.back();
      live.pop_back();
    }
  }
  for (const Live& remaining : live) {
    EXPECT_TRUE(holds(remaining.block, remaining.size, remaining.fill));
    memory.xFree(remaining.block);
  }
}

// In the tool SQLite is started by the opening of the panel database, which
// gives SQLite the recycler's memory routines and turns its memory statistics
// off. SQLite takes both only before it starts, so the test needs a process
// of its own, which ctest gives every test case.
TEST(SqliteMemoryOfTheTool, IsTheRecyclersFromTheOpeningOn) {
  {
    auto opened = openPanelDatabase(":memory:", CallSite::here());
    ASSERT_TRUE(std::holds_alternative<PanelDatabase>(opened));
    EXPECT_EQ(sqlite3_memory_used(), 0) << "SQLite keeps memory statistics";
  }
  // Shut down, with its connection closed, SQLite tells which routines it used.
  ASSERT_EQ(sqlite3_shutdown(), SQLITE_OK);
  sqlite3_mem_methods used{};
  ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_GETMALLOC, &used), SQLITE_OK);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_FALSE(used.xMalloc == recyclingSqliteMemory().xMalloc) << "AddressSanitizer watches SQLite's own allocation";
#else
  EXPECT_TRUE(used.xMalloc == recyclingSqliteMemory().xMalloc) << "SQLite allocates on its own";
#endif
}

}  // namespace
