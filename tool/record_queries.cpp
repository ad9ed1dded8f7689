#include "record_queries.h"

namespace {

void appendQuotedIdentifier(std::string& out, std::string_view name) {
  out += '`';
  for (const char c : name) {
    if (c == '.') {
      out += "`.`";
      continue;
    }
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
  std::string quoted;
  appendQuotedIdentifier(quoted, name);
  return quoted;
}

std::string composeStatement(std::string_view table, const std::optional<ReadCondition>& condition) {
  constexpr std::string_view kSelect = "SELECT * FROM ";
  constexpr std::string_view kWhere = " WHERE ";
  std::string statement;
  statement.reserve(kSelect.size() + table.size() + 2 + (condition ? kWhere.size() + condition->text.size() : 0));
  statement += kSelect;
  appendQuotedIdentifier(statement, table);
  if (condition) {
    statement += kWhere;
    statement += condition->text;
  }
  return statement;
}

std::variant<StatementHandle, DatabaseError> prepareRead(sqlite3* connection, const std::string& statementText,
                                                         std::span<const std::uint64_t> values) {
  sqlite3_stmt* prepared = nullptr;
  const int result = sqlite3_prepare_v2(connection, statementText.c_str(), -1, &prepared, nullptr);
  StatementHandle statement(prepared);
  if (result != SQLITE_OK) return makeDatabaseError(connection, result);

  const int parameterCount = sqlite3_bind_parameter_count(statement.get());
  for (int parameter = 1; parameter <= parameterCount; ++parameter) {
    const std::size_t position = static_cast<std::size_t>(parameter - 1);
    // Same 64 bits: 2^64 - 1 goes in as -1. A parameter without a value
    // stays NULL, as SQLite leaves it.
    if (position >= values.size()) break;
    const int bound = sqlite3_bind_int64(statement.get(), parameter, static_cast<sqlite3_int64>(values[position]));
    if (bound != SQLITE_OK) return makeDatabaseError(connection, bound);
  }
  return statement;
}

std::optional<DatabaseError> finishRead(sqlite3* connection, StatementHandle statement, bool everyStepSucceeded) {
  const int result = sqlite3_finalize(statement.release());
  if (!everyStepSucceeded || result == SQLITE_OK) return std::nullopt;
  return makeDatabaseError(connection, result);
}
