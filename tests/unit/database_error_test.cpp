/*
 * Checks how SQLite failures become error values: formDatabaseError picks a text layout from the
 * generic text, the connection's message and the result code, and makeDatabaseError feeds it from
 * a live connection or from none. addReadError gathers several failures of one read into a single
 * value. The table cases run under SCOPED_TRACE, so a failing case names its expected text.
 */
#include "database_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

TEST(FormDatabaseError, ChoosesTheFormatByComparingTheMessageByteForByte) {
  struct Case {
    const char* generic;
    const char* message;
    int code;
    const char* expected;
  };
  // The layout follows byte equality of the two texts. Equal ones give "generic (code)", and any
  // difference, even in case or a trailing space, gives "generic: message (code)". The busy suffix
  // follows code 5 only: 261 and 517 have the same low byte 5 (261 = 256 + 5) but get none.
  const Case cases[] = {
      {"SQL logic error", "no such table: websites", 1, "SQL logic error: no such table: websites (1)"},
      {"unable to open database file", "unable to open database file", 14, "unable to open database file (14)"},
      {"database is locked", "database is locked", 5, "database is locked (5) (SQLITE_BUSY)"},
      {"database is locked", "database is locked", 261, "database is locked (261)"},
      {"database is locked", "database is locked", 517, "database is locked (517)"},
      {"database is locked", "Database is locked", 5, "database is locked: Database is locked (5) (SQLITE_BUSY)"},
      {"disk I/O error", "disk I/O error ", 10, "disk I/O error: disk I/O error  (10)"},
      {"out of memory", "out of memory", 7, "out of memory (7)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const DatabaseError error = formDatabaseError(c.generic, c.message, c.code);
    EXPECT_EQ(error.Text, c.expected);
    EXPECT_EQ(error.ResultCode, c.code);
  }
}

TEST(MakeDatabaseError, UsesThePrimaryTextForExtendedCodesAndTheConnectionsMessage) {
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
  sqlite3_extended_result_codes(connection, 1);
  sqlite3_stmt* statement = nullptr;
  const int result = sqlite3_prepare_v2(connection, "SELECT * FROM `websites`", -1, &statement, nullptr);

  EXPECT_EQ(makeDatabaseError(connection, result).Text, "SQL logic error: no such table: websites (1)");
  // The connection still holds the message of the failed prepare above, which differs from the
  // generic text for 261, so the joined layout is chosen. Only its first 20 characters are fixed.
  EXPECT_EQ(makeDatabaseError(connection, 261).Text.substr(0, 20), "database is locked: ");
  sqlite3_close(connection);
}

TEST(MakeDatabaseError, NullConnectionMeansOutOfMemory) {
  EXPECT_EQ(makeDatabaseError(nullptr, SQLITE_NOMEM).Text, "out of memory (7)");
}

TEST(AddReadError, KeepsTheFirstErrorAsItIsAndJoinsLaterOnesInOrder) {
  std::optional<ErrorValue> error;
  addReadError(error, DatabaseError{"first (1)", 1});
  ASSERT_TRUE(error);
  ASSERT_TRUE(std::holds_alternative<DatabaseError>(*error)) << "a single error keeps its kind";
  EXPECT_EQ(std::get<DatabaseError>(*error).ResultCode, 1);

  // From the second call on, the value becomes a plain error whose text joins every part with "; "
  // in call order.
  addReadError(error, PlainError{"second"});
  addReadError(error, DatabaseError{"third (5) (SQLITE_BUSY)", 5});
  EXPECT_EQ(errorText(*error), "first (1); second; third (5) (SQLITE_BUSY)");
  EXPECT_TRUE(std::holds_alternative<PlainError>(*error)) << "joined errors carry no result code";
}

}  // namespace
