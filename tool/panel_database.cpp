#include "panel_database.h"

#include <cassert>
#include <optional>
#include <utility>

#include "sqlite_memory.h"

namespace {

// Read-write, create, URI file names, serialized threading mode.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
static_assert(kOpenFlags == 0x10046);

using RowReader = void (*)(sqlite3_stmt* row);

// Runs one statement without bound values and steps it once; `readRow`, when
// given, is shown the row the step returned.
std::optional<DatabaseError> executeOnce(sqlite3* connection, const char* statementText, RowReader readRow = nullptr) {
  sqlite3_stmt* statement = nullptr;
  int result = sqlite3_prepare_v2(connection, statementText, -1, &statement, nullptr);
  if (result != SQLITE_OK) return makeDatabaseError(connection, result);
  std::optional<DatabaseError> failure;
  result = sqlite3_step(statement);
  if (result == SQLITE_ROW && readRow) readRow(statement);
  if (result != SQLITE_ROW && result != SQLITE_DONE) failure = makeDatabaseError(connection, result);
  // Finalizing after a failed step repeats that failure; report it once.
  result = sqlite3_finalize(statement);
  if (!failure && result != SQLITE_OK) failure = makeDatabaseError(connection, result);
  return failure;
}

std::optional<DatabaseError> readSqliteVersion(sqlite3* connection) {
  // The version itself is of no further use.
  return executeOnce(connection, "select sqlite_version()", [](sqlite3_stmt* row) { sqlite3_column_text(row, 0); });
}

std::optional<DatabaseError> checkConnectivity(sqlite3* connection) { return executeOnce(connection, "select 1"); }

// Closes the connection, then hands on the error of its failed set-up: it was
// formed first, since it reads the connection's message.
DatabaseError closeAfterFailure(ConnectionHandle& connection, DatabaseError error) {
  connection.reset();
  return error;
}

// Without memory statistics, SQLite allocates without taking its global
// mutex each time; nothing the tool writes depends on them. SQLite takes these
// settings only before it initializes itself, so they are made once, at the
// process's first opening. A refusal means that something started SQLite
// before that: a mistake in the program, not a state of the database. The
// settings make a run cheaper and change none of its bytes, so an assertion
// stops on the mistake where assertions are on, and elsewhere the run goes on
// with SQLite's own settings.
void configureSqliteMemory() {
  [[maybe_unused]] static const bool configured =
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK && recycleSqliteMemory() == SQLITE_OK;
  assert(configured && "SQLite was started before the panel database was opened");
}

std::variant<ConnectionHandle, ErrorValue> openConnection(std::string_view path) {
  configureSqliteMemory();
  const SqliteText fileName = copyForSqlite(path);
  if (!fileName) return allocationFailure(path.size() + 1, "the file name");
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(fileName.get(), &opened, kOpenFlags, nullptr);
  // Own the handle before looking at the result: a failed open hands one back
  // too, and it carries the message.
  ConnectionHandle connection(opened);
  if (result != SQLITE_OK) return closeAfterFailure(connection, makeDatabaseError(connection.get(), result));

  const int extended = sqlite3_extended_result_codes(connection.get(), 1);
  if (extended != SQLITE_OK) return closeAfterFailure(connection, makeDatabaseError(connection.get(), extended));
  if (auto failure = executeOnce(connection.get(), "pragma BUSY_TIMEOUT(5000)")) {
    return closeAfterFailure(connection, *std::move(failure));
  }
  return connection;
}

}  // namespace

std::variant<PanelDatabase, ErrorValue> openPanelDatabase(std::string_view path, CallSite callSite) {
  StatementLog log;
  // Called once whatever each step had to release is released.
  auto failed = [&](ErrorValue error) -> std::variant<PanelDatabase, ErrorValue> {
    logOpenFailure(log, callSite, error);
    return error;
  };

  auto opened = openConnection(path);  // closes its own connection when it fails
  if (auto* error = std::get_if<ErrorValue>(&opened)) return failed(std::move(*error));
  ConnectionHandle connection = std::get<ConnectionHandle>(std::move(opened));

  if (auto error = readSqliteVersion(connection.get())) return failed(closeAfterFailure(connection, *std::move(error)));
  if (auto error = checkConnectivity(connection.get())) {
    // Left open: the run stops right after.
    keepOpenUntilExit(std::move(connection));
    return failed(*std::move(error));
  }
  return PanelDatabase{std::move(connection), log};
}

// Never closed. Held from a global with external linkage, which the optimizer
// must keep, so that leak checkers count it as reachable.
sqlite3* connectionKeptOpen = nullptr;

void keepOpenUntilExit(ConnectionHandle connection) { connectionKeptOpen = connection.release(); }
