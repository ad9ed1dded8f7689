#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

// Creates an SQLite database at `path` (and its parent directories) and runs
// `sql` on it; throws when either fails, which fails the test.
inline void createDatabase(const std::filesystem::path& path, const std::string& sql) {
  std::filesystem::create_directories(path.parent_path());
  sqlite3* connection = nullptr;
  if (sqlite3_open(path.c_str(), &connection) != SQLITE_OK) {
    sqlite3_close(connection);
    throw std::runtime_error("cannot create fixture database " + path.string());
  }
  char* message = nullptr;
  const int result = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message);
  const std::string failure = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(connection);
  if (result != SQLITE_OK) throw std::runtime_error("fixture SQL failed: " + failure);
}
