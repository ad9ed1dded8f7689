#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <sqlite3.h>

struct ConnectionCloser {
  void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using ConnectionHandle = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A zero-terminated text made for SQLite to take. It is allocated with
// malloc, not new: a lack of memory for it is an error of the operation that
// needs it, not the end of the run.
struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using SqliteText = std::unique_ptr<char, FreeDeleter>;

// Null when memory for `length` + 1 bytes cannot be had.
inline SqliteText allocateSqliteText(std::size_t length) {
  return SqliteText(static_cast<char*>(std::malloc(length + 1)));
}

inline SqliteText copyForSqlite(std::string_view text) {
  SqliteText copy = allocateSqliteText(text.size());
  if (!copy) return copy;
  std::memcpy(copy.get(), text.data(), text.size());
  copy.get()[text.size()] = '\0';
  return copy;
}
