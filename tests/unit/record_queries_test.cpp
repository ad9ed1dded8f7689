// Reads over real SQLite files: statements, binding, matching columns to
// fields, conversions of every storage class and how failures are joined.

#include "record_queries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fixture_database.h"
#include "main/records.h"

namespace fs = std::filesystem;

namespace {

// With no condition the whole table is selected. A condition adds its clause text after WHERE
// unchanged, and its values stay out of the statement text.
TEST(ComposeStatement, TheTwoReads) {
  const std::uint64_t id[] = {7};
  EXPECT_EQ(composeStatement("websites", std::nullopt), "SELECT * FROM `websites`");
  EXPECT_EQ(composeStatement("website_domains", ReadCondition{"website_id = ?", id}),
            "SELECT * FROM `website_domains` WHERE website_id = ?");
}

// The name is split at dots and each part is wrapped in backticks. A backtick inside a part is
// doubled so it cannot end the quoting early.
TEST(QuoteIdentifier, QuotesEachPartAndDoublesBackticks) {
  EXPECT_EQ(quoteIdentifier("websites"), "`websites`");
  EXPECT_EQ(quoteIdentifier("main.websites"), "`main`.`websites`");
  EXPECT_EQ(quoteIdentifier("odd`name"), "`odd``name`");
}

// A database file of its own per test, opened as the tool opens it, with the
// log sent to /dev/null. As in the tool, the opening starts SQLite, before the
// fixture's tables are made on a connection of their own.
class ReadRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so pattern holds the created directory's
    // name afterwards.
    char pattern[] = "/tmp/sites-export-unit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    // Only a descriptor opened by open() is closed; -1 means none was.
    if (logDescriptor_ >= 0) close(logDescriptor_);
    fs::remove_all(directory_);
  }

  // A fresh directory and no database, for the next case of a table.
  void startOver() {
    // The database is dropped before its directory is removed. logDescriptor_ is reset to -1 below
    // because TearDown leaves it unchanged, so the TearDown run later by the framework does not
    // close the same descriptor twice.
    database_.reset();
    TearDown();
    logDescriptor_ = -1;
    SetUp();
  }

  std::string databaseFile() const { return (directory_ / "panel.db").string(); }

  PanelDatabase& open(const std::string& sql) {
    const std::string path = databaseFile();
    // std::get throws if opening returned an error instead of a database, which fails the test at
    // this point.
    auto opened = openPanelDatabase(path, CallSite::here());
    database_.emplace(std::get<PanelDatabase>(std::move(opened)));
    createDatabase(path, sql);

    // The statement log writes to this descriptor; /dev/null takes the writes and discards them.
    logDescriptor_ = ::open("/dev/null", O_WRONLY);
    database_->statementLog.descriptor = logDescriptor_;
    return *database_;
  }

  ReadOutcome<Website> readSites(const std::string& sql) {
    return readRecords<Website>(open(sql), std::nullopt, CallSite::here());
  }

  ReadOutcome<WebsiteDomain> readDomains(PanelDatabase& database, const std::uint64_t& siteId) {
    // The id is bound through a one-element span over siteId, so the referenced value must live
    // until the read returns. A temporary argument does, since it lasts for the whole call.
    return readRecords<WebsiteDomain>(database, ReadCondition{"website_id = ?", {&siteId, 1}}, CallSite::here());
  }

 private:
  fs::path directory_;
  std::optional<PanelDatabase> database_;
  int logDescriptor_ = -1;
};

// Empty text stands for no error, so one comparison covers both cases.
std::string errorOf(const std::optional<ErrorValue>& error) { return error ? std::string(errorText(*error)) : ""; }

TEST_F(ReadRecords, EveryStorageClassInEachWebsiteColumn) {
  const auto outcome = readSites(R"sql(
CREATE TABLE websites (n INTEGER PRIMARY KEY, id, alias);
INSERT INTO websites VALUES
  (1, 42, 123),
  (2, 42.0, 0.1),
  (3, '042', 1e21),
  (4, X'3432', X'610062'),
  (5, NULL, NULL),
  (6, 18446744073709551615, 'x'),
  (7, '18446744073709551615', CAST(X'C3A9' AS TEXT));
)sql");

  // The row whose id fails is still counted and kept, with that field zeroed.
  ASSERT_EQ(outcome.records.size(), 7u);
  EXPECT_EQ(outcome.rowsRead, 7u);
  // Integer, real and text ids all give 42, and a blob id is read through its bytes. Alias keeps
  // numbers as text such as 0.1 and 1e+21, and keeps a blob's embedded zero byte. NULL gives 0 and
  // empty without error. Row 6's alias 'x' comes out empty because its id failed, and a failing
  // column clears the fields of later columns.
  const std::pair<std::uint64_t, std::string> expected[] = {
      {42, "123"}, {42, "0.1"}, {42, "1e+21"}, {42, std::string("a\0b", 3)}, {0, ""}, {0, ""},
      {18446744073709551615u, "\xC3\xA9"},
  };
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcome.records[i].ID, expected[i].first);
    EXPECT_EQ(outcome.records[i].Alias, expected[i].second);
  }
  // 2^64 - 1 as an integer literal is stored as a real and cannot go back.
  EXPECT_EQ(errorOf(outcome.error),
            "sql: Scan error on column index 1, name \"id\": converting real (\"1.8446744073709552e+19\") to a uint64: "
            "invalid syntax");
}

TEST_F(ReadRecords, EveryStorageClassInTheSignedPort) {
  PanelDatabase& database = open(R"sql(
CREATE TABLE website_domains (n INTEGER PRIMARY KEY, website_id, domain, port);
INSERT INTO website_domains VALUES
  (1, 1, 'a', '+80'), (2, 1, 'b', 8080.0), (3, 1, 'c', -9223372036854775808),
  (4, 1, 'd', '-9223372036854775808'), (5, 1, 'e', NULL), (6, 1, 'f', X'2D35');
)sql");
  const auto outcome = readDomains(database, 1);

  ASSERT_EQ(outcome.records.size(), 6u);
  // A text with a plus sign, a real with no fraction, both integer and text forms of −2^63 and a
  // blob all convert into the signed port. NULL gives 0.
  const std::int64_t expected[] = {80, 8080, INT64_MIN, INT64_MIN, 0, -5};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcome.records[i].Port, expected[i]);
    EXPECT_EQ(outcome.records[i].WebsiteID, 1u);
  }
  EXPECT_FALSE(outcome.error);
}

TEST_F(ReadRecords, FailingIdClearsTheFieldsOfLaterColumnsOnly) {
  struct Case {
    const char* schema;
    const char* expectedAlias;
    int failingIndex;
  };
  // Column order decides what survives. With id first, its failure empties the alias; with id
  // second, the alias read before it is kept. The leading space makes ' 42' invalid.
  const Case cases[] = {
      {"CREATE TABLE websites (id, alias); INSERT INTO websites VALUES (' 42', 'kept?');", "", 0},
      {"CREATE TABLE websites (alias, id); INSERT INTO websites VALUES ('kept?', ' 42');", "kept?", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    const auto outcome = readSites(c.schema);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].ID, 0u);
    EXPECT_EQ(outcome.records[0].Alias, c.expectedAlias);
    EXPECT_EQ(errorOf(outcome.error), "sql: Scan error on column index " + std::to_string(c.failingIndex) +
                                          ", name \"id\": converting text (\" 42\") to a uint64: invalid syntax");
    // Each case builds its table in a fresh file, since the schemas differ.
    startOver();
  }
}

TEST_F(ReadRecords, ColumnsMatchByColumnNameOrFieldNameWithTheirCase) {
  struct Case {
    const char* schema;
    std::uint64_t expectedId;
    const char* expectedAlias;
  };
  // Field names ID and Alias, or column names id and alias, match exactly. Id and ALIAS match
  // neither and are skipped silently, leaving 0 and empty. The extra columns, holding a blob, a
  // non-date in a DATETIME column and -1, cause no error either.
  const Case cases[] = {
      {"CREATE TABLE websites (ID, Alias); INSERT INTO websites VALUES (5, 'five');", 5, "five"},
      {"CREATE TABLE websites (Id, ALIAS); INSERT INTO websites VALUES (5, 'five');", 0, ""},
      {"CREATE TABLE websites (id, alias, remark, created_at DATETIME, status);"
       "INSERT INTO websites VALUES (5, 'five', X'FF', 'not a date', -1);",
       5, "five"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    const auto outcome = readSites(c.schema);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].ID, c.expectedId);
    EXPECT_EQ(outcome.records[0].Alias, c.expectedAlias);
    EXPECT_FALSE(outcome.error) << errorOf(outcome.error);
    startOver();
  }
}

TEST_F(ReadRecords, SeveralFailingRowsAreJoinedInRowOrderAndAllKept) {
  const auto outcome = readSites(R"sql(
CREATE TABLE websites (id, alias);
INSERT INTO websites VALUES (-1, 'a'), (2, 'b'), ('18446744073709551616', 'c'), ('', 'd');
)sql");

  // All four rows are kept and counted, and each failing row adds one error, joined with "; " in
  // row order. A negative integer is invalid syntax for the unsigned id, while 2^64 as text is out
  // of range.
  ASSERT_EQ(outcome.records.size(), 4u);
  EXPECT_EQ(outcome.rowsRead, 4u);
  EXPECT_EQ(outcome.records[1].ID, 2u);
  EXPECT_EQ(outcome.records[1].Alias, "b");
  EXPECT_EQ(errorOf(outcome.error),
            "sql: Scan error on column index 0, name \"id\": converting integer (\"-1\") to a uint64: invalid syntax; "
            "sql: Scan error on column index 0, name \"id\": converting text (\"18446744073709551616\") to a uint64: "
            "value out of range; "
            "sql: Scan error on column index 0, name \"id\": converting text (\"\") to a uint64: invalid syntax");
}

TEST_F(ReadRecords, SteppingFailureAfterTwoRowsComesLastAfterConversionErrors) {
  const auto outcome = readSites(R"sql(
CREATE TABLE rows_ (n INTEGER PRIMARY KEY, id, alias);
INSERT INTO rows_ VALUES (1, 'x', 'a'), (2, 2, 'b'), (3, 3, 'c');
CREATE VIEW websites AS SELECT id, CASE WHEN n = 3 THEN json('{') ELSE alias END AS alias FROM rows_;
)sql");

  // The view fails only when stepping reaches row 3, where json('{') is evaluated, so two rows are
  // read. The step's database error is appended after the conversion error of row 1.
  ASSERT_EQ(outcome.records.size(), 2u);
  EXPECT_EQ(outcome.rowsRead, 2u);
  EXPECT_EQ(errorOf(outcome.error),
            "sql: Scan error on column index 0, name \"id\": converting text (\"x\") to a uint64: invalid syntax; "
            "SQL logic error: malformed JSON (1)");
}

TEST_F(ReadRecords, FailedPreparationReadsNothing) {
  const auto outcome = readSites("CREATE TABLE other (x);");

  EXPECT_TRUE(outcome.records.empty());
  EXPECT_EQ(outcome.rowsRead, 0u);
  ASSERT_TRUE(outcome.error);
  // Preparation fails because websites does not exist. As the only error, it keeps its database
  // kind and result code 1.
  ASSERT_TRUE(std::holds_alternative<DatabaseError>(*outcome.error));
  EXPECT_EQ(std::get<DatabaseError>(*outcome.error).Text, "SQL logic error: no such table: websites (1)");
  EXPECT_EQ(std::get<DatabaseError>(*outcome.error).ResultCode, 1);
}

TEST_F(ReadRecords, SingleColumnThatFillsNoFieldFailsEveryRow) {
  const auto outcome = readSites(R"sql(
CREATE TABLE websites (name);
INSERT INTO websites VALUES ('a'), (NULL), (3);
)sql");

  ASSERT_EQ(outcome.records.size(), 3u);
  EXPECT_EQ(outcome.records[2].ID, 0u);
  // A table whose one column fills no field fails every row whatever its storage class, NULL
  // included. The records are still kept, zeroed, and the storage class is named in each error.
  EXPECT_EQ(errorOf(outcome.error),
            "sql: Scan error on column index 0, name \"name\": unsupported Scan, storing text into Website; "
            "sql: Scan error on column index 0, name \"name\": unsupported Scan, storing null into Website; "
            "sql: Scan error on column index 0, name \"name\": unsupported Scan, storing integer into Website");
}

TEST_F(ReadRecords, TimesAreRecognizedOnlyInColumnsDeclaredAsDates) {
  struct Case {
    const char* declaredType;
    const char* storedValue;  // as SQL
    const char* expectedDomain;
  };
  // The declared type is upper-cased one character at a time and must equal DATE, DATETIME or
  // TIMESTAMP as a whole, so DATETIME(3), VARCHAR(64) and an empty type keep the text. A
  // recognized value is rewritten with a T and either Z or its own offset, and a date alone gets
  // midnight. Text that does not parse, and an integer, stay as stored without error.
  const Case cases[] = {
      {"DATETIME", "'2024-05-01 10:00:00'", "2024-05-01T10:00:00Z"},
      {"datetime", "'2024-05-01 10:00:00Z'", "2024-05-01T10:00:00Z"},
      {"TIMESTAMP", "'2024-05-01T10:00:00Z'", "2024-05-01T10:00:00Z"},
      {"DATE", "'2024-05-01 10:00:00+08:00'", "2024-05-01T10:00:00+08:00"},
      {"DATETIME", "'no time'", "no time"},
      {"DATETIME", "20240501", "20240501"},
      {"VARCHAR(64)", "'2024-05-01 10:00:00'", "2024-05-01 10:00:00"},
      {"DATETIME(3)", "'2024-05-01 10:00:00'", "2024-05-01 10:00:00"},
      // Upper-cased as Unicode text: the dotless i and the long s become I and S.
      {"DATET\u0131ME", "'2024-05-01 10:00:00'", "2024-05-01T10:00:00Z"},
      {"TIME\u017FTAMP", "'2024-05-01 10:00:00'", "2024-05-01T10:00:00Z"},
      {"dAtE", "'2024-05-01'", "2024-05-01T00:00:00Z"},
      // One character for one: the ligature st does not become two letters.
      {"TIME\uFB06AMP", "'2024-05-01 10:00:00'", "2024-05-01 10:00:00"},
      {"DATET\u0130ME", "'2024-05-01 10:00:00'", "2024-05-01 10:00:00"},
      {"", "'2024-05-01 10:00:00'", "2024-05-01 10:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.declaredType) + " " + c.storedValue);
    // The fixture opens a new database each round; startOver below gives it a fresh file so the
    // table can be created again.
    PanelDatabase& database = open(std::string("CREATE TABLE website_domains (website_id, domain ") + c.declaredType +
                                   ", port); INSERT INTO website_domains VALUES (1, " + c.storedValue + ", 80);");
    const auto outcome = readDomains(database, 1);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].Domain, c.expectedDomain);
    EXPECT_FALSE(outcome.error) << errorOf(outcome.error);
    startOver();
  }
}

TEST_F(ReadRecords, ATimeInAnIntegerFieldFailsQuotingTheLongForm) {
  PanelDatabase& database = open(R"sql(
CREATE TABLE website_domains (website_id, domain, port TIMESTAMP);
INSERT INTO website_domains VALUES (1, 'd', '2024-05-01 10:00:00');
)sql");
  const auto outcome = readDomains(database, 1);
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(outcome.records[0].Domain, "d");
  // The declared TIMESTAMP turns the text into a time before the integer conversion, so the error
  // quotes the time in its long form with zone, not the stored text. The domain, read before port,
  // is kept.
  EXPECT_EQ(errorOf(outcome.error),
            "sql: Scan error on column index 2, name \"port\": converting time (\"2024-05-01 10:00:00 +0000 UTC\") to "
            "a int64: invalid syntax");
}

TEST_F(ReadRecords, LargeIdsAreBoundWithTheirSixtyFourBits) {
  PanelDatabase& database = open(R"sql(
CREATE TABLE website_domains (domain TEXT, port INTEGER, website_id INTEGER);
INSERT INTO website_domains VALUES ('all ones', 1, -1), ('top bit', 2, -9223372036854775808), ('seven', 3, 7);
)sql");
  const struct {
    std::uint64_t id;
    const char* domain;
  } cases[] = {{18446744073709551615u, "all ones"}, {9223372036854775808u, "top bit"}, {7, "seven"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    const auto outcome = readDomains(database, c.id);
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].Domain, c.domain);
    // The stored negative website_id does not fit the unsigned field.
    EXPECT_EQ(outcome.error.has_value(), c.id != 7);
  }
}

TEST_F(ReadRecords, AFailedReadLeavesTheConnectionUsable) {
  PanelDatabase& database = open(R"sql(
CREATE TABLE website_domains (website_id INTEGER, domain TEXT, port INTEGER);
INSERT INTO website_domains VALUES (1, 'one', 'bad'), (2, 'two', 2);
)sql");
  // The first read fails on 'bad' in port. The second read on the same connection must still run
  // and find its row.
  EXPECT_TRUE(readDomains(database, 1).error);
  const auto second = readDomains(database, 2);
  EXPECT_FALSE(second.error);
  ASSERT_EQ(second.records.size(), 1u);
  EXPECT_EQ(second.records[0].Domain, "two");
}

// The connection still holds the schema of its last read, so the next
// statement is prepared with the old columns and re-prepared by its first
// step with the new ones.
TEST_F(ReadRecords, StatementRepreparedWithFewerColumnsReadsOnlyThoseItHas) {
  PanelDatabase& database = open(R"sql(
CREATE TABLE website_domains (website_id INTEGER, domain TEXT, port INTEGER);
INSERT INTO website_domains VALUES (1, 'one', 443);
)sql");
  ASSERT_EQ(readDomains(database, 1).records.at(0).Port, 443);
  // The column is dropped through a separate connection, so the panel connection learns of it only
  // when its next statement is stepped.
  createDatabase(databaseFile(), "ALTER TABLE website_domains DROP COLUMN port");

  const auto outcome = readDomains(database, 1);

  EXPECT_FALSE(outcome.error) << errorOf(outcome.error);
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(outcome.records[0].WebsiteID, 1u);
  EXPECT_EQ(outcome.records[0].Domain, "one");
  // After re-preparation port has no column, so the field stays 0 with no error.
  EXPECT_EQ(outcome.records[0].Port, 0);
}

}  // namespace
