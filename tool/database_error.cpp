#include "database_error.h"

#include <sqlite3.h>

#include <utility>

std::string_view errorText(const ErrorValue& error) {
  if (const auto* database = std::get_if<DatabaseError>(&error)) return database->Text;
  return std::get<PlainError>(error).text;
}

PlainError allocationFailure(std::size_t bytes, std::string_view what) {
  std::string text = "cannot allocate ";
  text += std::to_string(bytes);
  text += " bytes of memory for ";
  text += what;
  return PlainError{std::move(text)};
}

DatabaseError formDatabaseError(std::string_view genericText, std::string_view message, int resultCode) {
  std::string text(genericText);
  if (message != genericText) {
    text += ": ";
    text += message;
  }
  text += " (";
  text += std::to_string(resultCode);
  text += ')';
  // Only the plain busy code carries the name; its extended forms do not.
  if (resultCode == SQLITE_BUSY) text += " (SQLITE_BUSY)";
  return DatabaseError{std::move(text), resultCode};
}

DatabaseError makeDatabaseError(sqlite3* connection, int resultCode) {
  // sqlite3_errmsg(nullptr) gives SQLite's out-of-memory text, which is what a
  // null connection from a failed open means.
  return formDatabaseError(sqlite3_errstr(resultCode), sqlite3_errmsg(connection), resultCode);
}

void addReadError(std::optional<ErrorValue>& readError, ErrorValue added) {
  if (!readError) {
    readError = std::move(added);
    return;
  }
  // The joined text grows in place: copying it for every further error would
  // make a read with many failing rows quadratic in their number.
  if (auto* first = std::get_if<DatabaseError>(&*readError)) readError = PlainError{std::move(first->Text)};
  std::string& joined = std::get<PlainError>(*readError).text;
  joined += "; ";
  joined += errorText(added);
}
