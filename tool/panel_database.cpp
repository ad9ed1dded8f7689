#include "panel_database.h"

#include <optional>
#include <string>
#include <utility>

namespace {

// Read-write, create, URI file names, serialized threading mode.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
static_assert(kOpenFlags == 0x10046);

// Runs one statement without bound values; a returned row is not read.
std::optional<DatabaseError> executeOnce(sqlite3* connection, const char* statementText) {
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v2(connection, statementText, -1, &statement, nullptr);
  if (result != SQLITE_OK) return makeDatabaseError(connection, result);
  std::optional<DatabaseError> failure;
  result = sqlite3_step(statement);
  if (result != SQLITE_ROW && result != SQLITE_DONE) failure = makeDatabaseError(connection, result);
  // Finalizing after a failed step repeats that failure; report it once.
  result = sqlite3_finalize(statement);
  if (!failure && result != SQLITE_OK) failure = makeDatabaseError(connection, result);
  return failure;
}

std::variant<ConnectionHandle, DatabaseError> openConnection(std::string_view path) {
  const std::string fileName(path);
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(fileName.c_str(), &opened, kOpenFlags, nullptr);
  // Own the handle before looking at the result: a failed open hands one back
  // too, and it carries the message.
  ConnectionHandle connection(opened);
  if (result != SQLITE_OK) return makeDatabaseError(connection.get(), result);

  const int extended = sqlite3_extended_result_codes(connection.get(), 1);
  if (extended != SQLITE_OK) return makeDatabaseError(connection.get(), extended);
  if (auto failure = executeOnce(connection.get(), "pragma BUSY_TIMEOUT(5000)")) return *std::move(failure);
  return connection;
}

std::optional<DatabaseError> readSqliteVersion(sqlite3* connection) {
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v2(connection, "select sqlite_version()", -1, &statement, nullptr);
  if (result != SQLITE_OK) return makeDatabaseError(connection, result);
  std::optional<DatabaseError> failure;
  result = sqlite3_step(statement);
  if (result == SQLITE_ROW) {
    sqlite3_column_text(statement, 0);  // the version itself is of no further use
  } else if (result != SQLITE_DONE) {
    failure = makeDatabaseError(connection, result);
  }
  result = sqlite3_finalize(statement);
  if (!failure && result != SQLITE_OK) failure = makeDatabaseError(connection, result);
  return failure;
}

}  // namespace

std::variant<PanelDatabase, DatabaseError> openPanelDatabase(std::string_view path, CallSite callSite) {
  StatementLog log;
  auto failed = [&](DatabaseError error) -> std::variant<PanelDatabase, DatabaseError> {
    logOpenFailure(log, callSite, error);
    return error;
  };

  auto opened = openConnection(path);
  if (auto* error = std::get_if<DatabaseError>(&opened)) return failed(std::move(*error));
  ConnectionHandle connection = std::get<ConnectionHandle>(std::move(opened));

  if (auto error = readSqliteVersion(connection.get())) return failed(*std::move(error));
  if (auto error = executeOnce(connection.get(), "select 1")) return failed(*std::move(error));
  return PanelDatabase{std::move(connection), log};
}

// Never destroyed. Held from a global with external linkage, which the
// optimizer must keep, so that leak checkers count it as reachable.
PanelDatabase* databaseKeptOpen = nullptr;

void keepOpenUntilExit(PanelDatabase database) { databaseKeptOpen = new PanelDatabase(std::move(database)); }
