// Misuses a recycled block of SQLite's memory in the way named on the command
// line, for memcheck to report; "sound" uses it as SQLite would. SQLite is
// started as in the tool, by opening the panel database, and the block has
// been freed and handed out again once.
//
// usage: sqlite_block_misuse sound|use-after-free|write-after-free|double-free|uninitialised

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <variant>

#include "panel_database.h"

namespace {

constexpr int kSize = 100;

unsigned char* recycledBlock() {
  void* first = sqlite3_malloc(kSize);
  sqlite3_free(first);
  void* again = sqlite3_malloc(kSize);
  if (again != first) std::fputs("the block was not recycled\n", stderr);
  return static_cast<unsigned char*>(again);
}

// Reads a byte as written: the compiler may not drop or move the read.
unsigned char read(const unsigned char* byte) { return *static_cast<const volatile unsigned char*>(byte); }

// Runs the misuse; false for an unknown name.
bool misuse(std::string_view name) {
  unsigned char* const block = recycledBlock();
  std::memset(block, 1, kSize);
  if (name == "sound") {
    if (read(block + kSize - 1) != 1) std::abort();
    sqlite3_free(block);
  } else if (name == "use-after-free") {
    sqlite3_free(block);
    if (read(block) == 1) std::puts("the old contents are still there");
  } else if (name == "write-after-free") {
    sqlite3_free(block);
    std::memset(block, 0x41, 16);  // where a free list keeps its link
  } else if (name == "double-free") {
    sqlite3_free(block);
    sqlite3_free(block);
  } else if (name == "uninitialised") {
    sqlite3_free(block);
    unsigned char* const again = recycledBlock();
    if (read(again) == 1) std::puts("the old contents are still there");
    sqlite3_free(again);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  auto opened = openPanelDatabase(":memory:", CallSite::here());
  if (!std::holds_alternative<PanelDatabase>(opened)) return 2;
  const std::string_view name = argc == 2 ? argv[1] : "";
  if (!misuse(name)) {
    std::fputs("usage: sqlite_block_misuse sound|use-after-free|write-after-free|double-free|uninitialised\n", stderr);
    return 64;
  }
  // A misuse may have broken the free lists, which go back to malloc when
  // the process ends normally; memcheck has reported it by now.
  if (name != "sound") std::_Exit(0);
  return 0;
}
