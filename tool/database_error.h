#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;

// The error of one failing SQLite call.
struct DatabaseError {
  std::string Text;
  int ResultCode = 0;
};

// An error of the database layer that carries a text and no result code: a
// column value that cannot be converted, or several errors of one read joined.
struct PlainError {
  std::string text;
};

using ErrorValue = std::variant<DatabaseError, PlainError>;

// The error when the copy of a text that SQLite is to take cannot be had:
// "cannot allocate N bytes of memory for <what>".
PlainError allocationFailure(std::size_t bytes, std::string_view what);

std::string_view errorText(const ErrorValue& error);

// Forms the error of a call that has just returned the failing `resultCode` on
// `connection` (which may be null when SQLite could not allocate one). Must run
// before anything else touches the connection, since it reads its message.
DatabaseError makeDatabaseError(sqlite3* connection, int resultCode);

// Pure form of the above, for given texts.
DatabaseError formDatabaseError(std::string_view genericText, std::string_view message, int resultCode);

// Adds `added` to the error of the read under way: the first error is kept as
// it is, each later one is joined to the text so far with "; ".
void addReadError(std::optional<ErrorValue>& readError, ErrorValue added);
