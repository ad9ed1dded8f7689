#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "call_site.h"
#include "database_error.h"
#include "panel_database.h"
#include "row_reading.h"
#include "sqlite_handles.h"
#include "statement_log.h"

// An optional restriction of a read: the condition, with one "?" per value.
struct ReadCondition {
  std::string_view text;
  std::span<const std::uint64_t> values;
};

template <typename Record>
struct ReadOutcome {
  std::vector<Record> records;
  std::uint64_t rowsRead = 0;
  std::optional<ErrorValue> error;
};

// `name` between backticks, per dot-separated part, inner backticks doubled.
std::string quoteIdentifier(std::string_view name);

// SELECT * FROM `table` [WHERE condition]
std::string composeStatement(std::string_view table, const std::optional<ReadCondition>& condition);
std::size_t statementLength(std::string_view table, const std::optional<ReadCondition>& condition);

// The same statement as the text SQLite is given; null when memory for it
// cannot be had.
SqliteText composeStatementForSqlite(std::string_view table, const std::optional<ReadCondition>& condition);

// Prepares the statement and binds each value as the signed 64-bit integer
// with the same bits.
std::variant<StatementHandle, DatabaseError> prepareRead(sqlite3* connection, const char* statementText,
                                                         std::span<const std::uint64_t> values);

// Finalizes; a failure counts only when every step succeeded, since it
// repeats a failed step's error otherwise.
std::optional<DatabaseError> finishRead(sqlite3* connection, StatementHandle statement, bool everyStepSucceeded);

// Runs the prepared statement's rows into records: fillRecord for each row,
// then the finalization; every failure joins the outcome's error.
template <typename Record>
void readRows(sqlite3* connection, StatementHandle statement, ReadOutcome<Record>& outcome) {
  static constexpr auto fieldNames = fieldNamesOf<Record>();
  int result = sqlite3_step(statement.get());
  if (result == SQLITE_ROW) {
    // The columns are taken only now: when another connection has changed the
    // schema since this connection last read it, the first step re-prepares
    // the statement with the new columns, and from then on the read holds
    // the schema until it ends.
    ColumnFieldMap map = buildColumnFieldMap(statement.get(), fieldNames);
    do {
      ++outcome.rowsRead;
      Record& record = outcome.records.emplace_back();
      fillRecord(statement.get(), map, record, outcome.error);
    } while ((result = sqlite3_step(statement.get())) == SQLITE_ROW);
  }
  const bool everyStepSucceeded = result == SQLITE_DONE;
  if (!everyStepSucceeded) addReadError(outcome.error, makeDatabaseError(connection, result));
  if (auto failure = finishRead(connection, std::move(statement), everyStepSucceeded)) {
    addReadError(outcome.error, *std::move(failure));
  }
}

// Reads every row of the record kind's table that meets the condition, in the
// order SQLite returns them, and reports the read to the statement log. A
// failure never stops the run: it is in the outcome, with the rows read
// before it.
template <typename Record>
ReadOutcome<Record> readRecords(PanelDatabase& database, const std::optional<ReadCondition>& condition,
                                CallSite callSite) {
  const auto start = std::chrono::steady_clock::now();
  sqlite3* connection = database.connection.get();
  constexpr std::string_view table = RecordKind<Record>::table;
  const SqliteText statementText = composeStatementForSqlite(table, condition);
  const std::span<const std::uint64_t> values = condition ? condition->values : std::span<const std::uint64_t>{};
  ReadOutcome<Record> outcome;

  if (!statementText) {
    addReadError(outcome.error, allocationFailure(statementLength(table, condition) + 1, "the statement"));
  } else if (auto prepared = prepareRead(connection, statementText.get(), values);
             auto* failure = std::get_if<DatabaseError>(&prepared)) {
    addReadError(outcome.error, std::move(*failure));
  } else {
    readRows(connection, std::get<StatementHandle>(std::move(prepared)), outcome);
  }

  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Without memory for the statement, the record shows it composed afresh:
  // making the record needs memory anyway.
  const std::string composedAfresh = statementText ? std::string() : composeStatement(table, condition);
  const std::string_view statement = statementText ? std::string_view(statementText.get()) : composedAfresh;
  logRead(database.statementLog, callSite, elapsed, statement, values, outcome.rowsRead, outcome.error);
  return outcome;
}
