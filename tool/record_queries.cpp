/*
 * Builds the SELECT text for a record kind's table and runs the prepare, bind and finalize steps
 * around a read. Every statement is first counted by statementLength and then written by
 * writeStatement into a buffer of exactly that size, so the counting functions and the writers
 * must agree byte for byte. prepareRead binds values in parameter order, readRows steps the
 * statement, and finishRead finalizes it.
 */
#include "record_queries.h"

namespace {

constexpr std::string_view kSelect = "SELECT * FROM ";
constexpr std::string_view kWhere = " WHERE ";

// Counts two outer backticks, two more per dot and one per inner backtick; for example, "a.b"
// gives 3 + 2 + 2 = 7 bytes, written as `a`.`b`.
std::size_t quotedIdentifierLength(std::string_view name) {
  std::size_t length = name.size() + 2;
  for (const char c : name) {
    if (c == '.') length += 2;  // the part's closing and the next part's opening backtick
    if (c == '`') length += 1;
  }
  return length;
}

char* writeBytes(char* out, std::string_view bytes) {
  bytes.copy(out, bytes.size());
  return out + bytes.size();
}

// This must write exactly the bytes that quotedIdentifierLength counts, since callers size their
// buffers by that count.
char* writeQuotedIdentifier(char* out, std::string_view name) {
  *out++ = '`';
  for (const char c : name) {
    if (c == '.') {
      out = writeBytes(out, "`.`");
      continue;
    }
    if (c == '`') *out++ = '`';
    *out++ = c;
  }
  *out++ = '`';
  return out;
}

// Writes the statement, statementLength bytes, at `out`.
char* writeStatement(char* out, std::string_view table, const std::optional<ReadCondition>& condition) {
  out = writeBytes(out, kSelect);
  out = writeQuotedIdentifier(out, table);
  if (!condition) return out;
  out = writeBytes(out, kWhere);
  return writeBytes(out, condition->text);
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
  // The string is sized by the count and then overwritten in place, so no reallocation happens
  // while it is written.
  std::string quoted(quotedIdentifierLength(name), '\0');
  writeQuotedIdentifier(quoted.data(), name);
  return quoted;
}

std::size_t statementLength(std::string_view table, const std::optional<ReadCondition>& condition) {
  return kSelect.size() + quotedIdentifierLength(table) + (condition ? kWhere.size() + condition->text.size() : 0);
}

std::string composeStatement(std::string_view table, const std::optional<ReadCondition>& condition) {
  std::string statement(statementLength(table, condition), '\0');
  writeStatement(statement.data(), table, condition);
  return statement;
}

SqliteText composeStatementForSqlite(std::string_view table, const std::optional<ReadCondition>& condition) {
  SqliteText statement = allocateSqliteText(statementLength(table, condition));
  // The buffer holds length + 1 bytes, so the terminator lands right after the written statement;
  // a null text is returned unchanged for the caller to report.
  if (statement) *writeStatement(statement.get(), table, condition) = '\0';
  return statement;
}

std::variant<StatementHandle, DatabaseError> prepareRead(sqlite3* connection, const char* statementText,
                                                         std::span<const std::uint64_t> values) {
  sqlite3_stmt* prepared = nullptr;
  // The length -1 makes SQLite read up to the terminator, so the text must be zero-terminated.
  const int result = sqlite3_prepare_v2(connection, statementText, -1, &prepared, nullptr);
  // The pointer is wrapped before the result is checked, so whatever SQLite stored in it is
  // finalized on every return path.
  StatementHandle statement(prepared);
  if (result != SQLITE_OK) return makeDatabaseError(connection, result);

  const int parameterCount = sqlite3_bind_parameter_count(statement.get());
  // Parameters are numbered from 1, and any values beyond the parameter count are ignored.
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
  // Releasing the handle hands the statement to sqlite3_finalize once, so the handle's deleter
  // does not finalize it again.
  const int result = sqlite3_finalize(statement.release());
  if (!everyStepSucceeded || result == SQLITE_OK) return std::nullopt;
  return makeDatabaseError(connection, result);
}
