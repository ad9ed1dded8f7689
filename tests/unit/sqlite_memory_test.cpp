#include "sqlite_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "panel_database.h"
#include "sqlite_handles.h"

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

TEST(SqliteMemory, AThreadThatEndsHandsItsBlocksBackToMalloc) {
  // Freed on another thread, a block joins that thread's lists and is handed
  // out there again. The leak checker of the sanitized build sees the blocks
  // that the thread still kept when it ended.
  std::vector<void*> blocks;
  for (const int size : {10, 100, 1000, 4000}) blocks.push_back(memory.xMalloc(size));
  std::vector<void*> reused;
  std::thread([&] {
    for (void* block : blocks) memory.xFree(block);
    for (const int size : {10, 100, 1000, 4000}) reused.push_back(memory.xMalloc(size));
    for (void* block : reused) memory.xFree(block);
  }).join();
  EXPECT_EQ(reused, blocks);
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

// Tests that start SQLite on the recycler, without memory statistics as the
// tool does: SQLite then calls its memory routines with no lock held, from
// whatever thread needs memory. SQLite takes both settings only before it
// starts, so each of these tests needs a process of its own, which ctest
// gives every test case.
void startSqliteOn(const sqlite3_mem_methods& methods) {
  ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0), SQLITE_OK)
      << "SQLite was started before this test: run each test case in a process of its own";
  ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_MALLOC, &methods), SQLITE_OK);
}

ConnectionHandle openInMemory() {
  sqlite3* opened = nullptr;
  const int result =
      sqlite3_open_v2(":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  ConnectionHandle connection(opened);
  EXPECT_EQ(result, SQLITE_OK);
  return connection;
}

void execute(sqlite3* connection, const std::string& sql) {
  char* message = nullptr;
  const int result = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(result, SQLITE_OK) << (message ? message : "") << " in " << sql;
  sqlite3_free(message);
}

// Each row's first column as text, in order.
std::vector<std::string> textsOf(sqlite3* connection, const char* query) {
  std::vector<std::string> texts;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(connection, query, -1, &statement, nullptr), SQLITE_OK) << query;
  const StatementHandle finalized(statement);
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  EXPECT_EQ(result, SQLITE_DONE) << sqlite3_errmsg(connection);
  return texts;
}

// A connection of its own at work: many statements of many sizes, each
// prepared, run and finalized, as the tool runs one per site. Returns the
// names it stored, read back in order.
std::vector<std::string> storeAndReadNames(int names) {
  ConnectionHandle connection = openInMemory();
  execute(connection.get(), "CREATE TABLE site (id INTEGER PRIMARY KEY, name TEXT); CREATE INDEX site_name ON site (name)");
  for (int i = 0; i < names; ++i) {
    execute(connection.get(), "INSERT INTO site (name) VALUES ('" + std::string(i % 300, 'n') + std::to_string(i) + "')");
  }
  return textsOf(connection.get(), "SELECT name FROM site ORDER BY id");
}

TEST(SqliteOnTheRecycler, TwoThreadsEachWithItsOwnConnection) {
  startSqliteOn(recyclingSqliteMemory());
  constexpr int kNames = 2000;
  std::vector<std::string> expected;
  for (int i = 0; i < kNames; ++i) expected.push_back(std::string(i % 300, 'n') + std::to_string(i));

  std::latch start(2);
  std::vector<std::string> stored[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      start.arrive_and_wait();
      stored[t] = storeAndReadNames(kNames);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(stored[0], expected);
  EXPECT_EQ(stored[1], expected);
}

// The recycler, counting the allocations made on threads other than the
// test's. A relaxed count sets no order between the threads, so it hides no
// race from ThreadSanitizer.
std::thread::id testThread;
std::atomic<int> allocationsElsewhere{0};

sqlite3_mem_methods countingRecycler() {
  sqlite3_mem_methods counting = recyclingSqliteMemory();
  counting.xMalloc = [](int size) {
    if (std::this_thread::get_id() != testThread) allocationsElsewhere.fetch_add(1, std::memory_order_relaxed);
    return recyclingSqliteMemory().xMalloc(size);
  };
  return counting;
}

TEST(SqliteOnTheRecycler, ASortThatSpillsToFilesOnSqlitesWorkerThreads) {
  testThread = std::this_thread::get_id();
  static const sqlite3_mem_methods counting = countingRecycler();
  startSqliteOn(counting);
  ConnectionHandle connection = openInMemory();
  // A sort larger than the cache is written in sorted runs to temporary
  // files, and worker threads sort and merge the runs.
  execute(connection.get(), "PRAGMA threads = 4; PRAGMA cache_size = 10; PRAGMA temp_store = FILE");
  constexpr int kRows = 20000;
  execute(connection.get(),
          "CREATE TABLE t (x TEXT); "
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
              std::to_string(kRows - 1) +
              ") "
              "INSERT INTO t SELECT printf('%05d-%s', i * 7919 % " +
              std::to_string(kRows) + ", hex(randomblob(24))) FROM n");

  const std::vector<std::string> sorted = textsOf(connection.get(), "SELECT x FROM t ORDER BY x");

  ASSERT_EQ(sorted.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(sorted[i].substr(0, 6), std::to_string(100000 + i).substr(1) + "-");
  EXPECT_GT(allocationsElsewhere.load(), 0) << "SQLite's worker threads took no memory";
}

}  // namespace
