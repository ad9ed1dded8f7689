// Reads that fail part-way, wait on a lock, take long or meet values that do
// not convert: the run goes on, and the log shows each as it happened.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "blackbox_fixture.h"

namespace fs = std::filesystem;

namespace {

using Reading = BlackBoxTest;

TEST_F(Reading, StepFailureAfterTwoRowsKeepsThoseTwoSites) {
  createPanelDatabase(R"sql(
CREATE TABLE site_rows (id INTEGER PRIMARY KEY, alias TEXT);
INSERT INTO site_rows VALUES (1, 'a'), (2, 'b'), (3, 'c');
CREATE VIEW websites AS
  SELECT id, CASE WHEN id = 3 THEN json('{') ELSE alias END AS alias FROM site_rows;
CREATE TABLE website_domains (website_id INTEGER, domain TEXT, port INTEGER);
)sql");

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(normalizeLog(run.standardOutput),
            failingReadRecord(mainCallSites().sites, "SQL logic error: malformed JSON (1)", 2, kSitesStatement) +
                kCopyLine);
  EXPECT_EQ(readFile(siteListPath()),
            R"([{"key":"a","domains":null,"host":null},{"key":"b","domains":null,"host":null}])");
}

TEST_F(Reading, ConversionFailuresAreJoinedInRowOrderAndEveryRowIsKept) {
  createPanelDatabase(R"sql(
CREATE TABLE websites (alias TEXT, id);
INSERT INTO websites (rowid, alias, id) VALUES
  (1, 'first', '+42'), (2, 'second', 5), (3, 'third', -7), (4, 'fourth', X'2D31');
CREATE TABLE website_domains (website_id INTEGER, domain TEXT, port);
INSERT INTO website_domains VALUES (0, 'zero', 80), (0, 'late', '1e+06'), (5, 'five', 8080.0);
)sql");

  const ToolRun run = this->run();

  // Read once for each site whose id failed.
  const std::string domainsOfSiteZero = failingReadRecord(
      mainCallSites().domains,
      "sql: Scan error on column index 2, name \"port\": converting text (\"1e+06\") to a int64: invalid syntax", 2,
      domainsStatement(0));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(normalizeLog(run.standardOutput),
            failingReadRecord(mainCallSites().sites,
                              "sql: Scan error on column index 1, name \"id\": converting text (\"+42\") to a uint64: "
                              "invalid syntax; "
                              "sql: Scan error on column index 1, name \"id\": converting integer (\"-7\") to a uint64: "
                              "invalid syntax; "
                              "sql: Scan error on column index 1, name \"id\": converting bytes (\"-1\") to a uint64: "
                              "invalid syntax",
                              4, kSitesStatement) +
                domainsOfSiteZero + domainsOfSiteZero + domainsOfSiteZero + kCopyLine);
  // A failing id leaves ID at 0, so those sites list the domains of site 0.
  EXPECT_EQ(readFile(siteListPath()),
            R"([{"key":"first","domains":["zero","late"],"host":null},)"
            R"({"key":"second","domains":["five"],"host":null},)"
            R"({"key":"third","domains":["zero","late"],"host":null},)"
            R"({"key":"fourth","domains":["zero","late"],"host":null}])");
}

TEST_F(Reading, SlowReadIsLoggedWithItsRows) {
  // A view that counts to a few million before it yields its two rows.
  createPanelDatabase(R"sql(
CREATE VIEW websites AS
  WITH RECURSIVE counter(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM counter WHERE n < 6000000)
  SELECT 1 AS id, 'slow' AS alias FROM (SELECT count(*) FROM counter)
  UNION ALL SELECT 2, 'second';
CREATE TABLE website_domains (website_id INTEGER, domain TEXT, port INTEGER);
)sql");

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(normalizeLog(run.standardOutput), slowReadRecord(mainCallSites().sites, 2, kSitesStatement) + kCopyLine);
  EXPECT_EQ(readFile(siteListPath()),
            R"([{"key":"slow","domains":null,"host":null},{"key":"second","domains":null,"host":null}])");
}

TEST_F(Reading, DatabaseLockedBeyondTheBusyTimeout) {
  createPanelDatabase(kPanelSchema + "INSERT INTO websites (id, alias) VALUES (1, 'a');");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  const ToolRun run = this->run();

  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(normalizeLog(run.standardOutput),
            failingReadRecord(mainCallSites().sites, "database is locked (5) (SQLITE_BUSY)", 0, kSitesStatement) +
                kCopyLine);
  EXPECT_EQ(readFile(siteListPath()), "null");
}

// Another connection that changes the schema while the tool runs, as a panel
// migration would: each change makes SQLite re-prepare the tool's next
// statement. It makes its changes over and over, or once, after `delay`.
class SchemaChanger {
 public:
  SchemaChanger(const fs::path& database, std::vector<std::string> changes, bool repeated,
                std::chrono::steady_clock::duration delay = {})
      : changes_(std::move(changes)), repeated_(repeated), delay_(delay) {
    if (sqlite3_open(database.c_str(), &connection_) != SQLITE_OK) throw std::runtime_error("cannot open");
    sqlite3_busy_timeout(connection_, 5000);
    sqlite3_exec(connection_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    worker_ = std::thread([this] { repeated_ ? changeUntilStopped() : changeOnce(); });
  }
  ~SchemaChanger() {
    stop_ = true;
    worker_.join();
    sqlite3_close(connection_);
  }

  int changesMade() const { return made_; }

 private:
  void change(const std::string& sql) {
    if (sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) ++made_;
  }
  void changeUntilStopped() {
    for (std::size_t next = 0; !stop_; next = (next + 1) % changes_.size()) {
      change(changes_[next]);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void changeOnce() {
    std::this_thread::sleep_for(delay_);
    for (const std::string& sql : changes_) change(sql);
  }

  std::vector<std::string> changes_;
  bool repeated_;
  std::chrono::steady_clock::duration delay_;
  sqlite3* connection_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> made_{0};
  std::thread worker_;
};

// Which domain reads fail, and with what.
enum class FailingReads {
  Every,          // every read, with `failure`
  None,           // none
  ChangedMidRun,  // those before the change with `failure`, those after it with `failureAfterChange`
};

struct MidRunChange {
  const char* name;
  // Creates website_domains with one row for each site.
  std::string domainsTable;
  std::vector<std::string> changes;
  bool repeated;
  FailingReads failingReads;
  std::string failure;
  std::string failureAfterChange;
  friend void PrintTo(const MidRunChange& change, std::ostream* out) { *out << change.name; }
};

class SchemaChangedMidRun : public BlackBoxTest, public ::testing::WithParamInterface<MidRunChange> {};

// Every domain read sees the columns as they are when its rows come, however
// many times SQLite re-prepared the statement: each site keeps its own
// domain, and a failure text names the column as it is then.
TEST_P(SchemaChangedMidRun, RowsAreReadByTheColumnsTheyHave) {
  constexpr int kSites = 3000;
  const MidRunChange& change = GetParam();
  createPanelDatabase(R"sql(
CREATE TABLE websites (id INTEGER PRIMARY KEY, alias TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO websites (id, alias) SELECT i, 'site' || i FROM n;
)sql" + change.domainsTable + "CREATE INDEX website_domains_site ON website_domains (website_id);");
  std::string expectedList = "[";
  for (int id = 1; id <= kSites; ++id) {
    if (id > 1) expectedList += ',';
    expectedList += R"({"key":"site)" + std::to_string(id) + R"(","domains":["d)" + std::to_string(id) +
                    R"("],"host":null})";
  }
  expectedList += ']';

  // A change made once comes half-way through a run as long as this one,
  // well inside the reads of domains.
  std::chrono::steady_clock::duration halfARun{};
  if (!change.repeated) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(this->run().exitStatus, 0);
    halfARun = (std::chrono::steady_clock::now() - start) / 2;
  }

  ToolRun run;
  int changes = 0;
  {
    SchemaChanger changer(databasePath(), change.changes, change.repeated, halfARun);
    run = this->run();
    changes = changer.changesMade();
  }

  if (change.repeated) {
    EXPECT_GT(changes, 2) << "the schema must change while the tool runs";
  } else {
    EXPECT_EQ(changes, static_cast<int>(change.changes.size())) << "the schema must change while the tool runs";
  }
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  std::string log = normalizeLog(run.standardOutput);
  // The other connection's locks may hold the read of the sites past 200 ms.
  const std::string slowSitesRead = slowReadRecord(mainCallSites().sites, kSites, kSitesStatement);
  if (log.starts_with(slowSitesRead)) log.erase(0, slowSitesRead.size());

  auto recordOf = [](int id, const std::string& failure) {
    return failingReadRecord(mainCallSites().domains, failure, 1, domainsStatement(static_cast<std::uint64_t>(id)));
  };
  int failingBefore = 0;
  switch (change.failingReads) {
    case FailingReads::Every:
      failingBefore = kSites;
      break;
    case FailingReads::None:
      break;
    case FailingReads::ChangedMidRun: {
      std::string_view rest = log;
      while (rest.starts_with(recordOf(failingBefore + 1, change.failure))) {
        rest.remove_prefix(recordOf(++failingBefore, change.failure).size());
      }
      EXPECT_GT(failingBefore, 0) << "the change must come after the first read of domains";
      EXPECT_LT(failingBefore, kSites) << "the change must come before the last read of domains";
      break;
    }
  }
  std::string expectedLog;
  for (int id = 1; id <= kSites; ++id) {
    if (id <= failingBefore) {
      expectedLog += recordOf(id, change.failure);
    } else if (change.failingReads == FailingReads::ChangedMidRun) {
      expectedLog += recordOf(id, change.failureAfterChange);
    }
  }
  EXPECT_EQ(log, expectedLog + kCopyLine);
  EXPECT_EQ(readFile(siteListPath()), expectedList);
}

const std::string kPanelDomainsWithFailingPort = R"sql(
CREATE TABLE website_domains (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at DATETIME, updated_at DATETIME,
  website_id INTEGER NOT NULL, domain VARCHAR(255) NOT NULL, port);
INSERT INTO website_domains (website_id, domain, port) SELECT id, 'd' || id, 'x' FROM websites;
)sql";
const std::string kPortFailure =
    "sql: Scan error on column index 5, name \"port\": converting text (\"x\") to a int64: invalid syntax";

INSTANTIATE_TEST_SUITE_P(
    Changes, SchemaChangedMidRun,
    ::testing::Values(
        MidRunChange{"TableCreatedAndDropped", kPanelDomainsWithFailingPort,
                     {"CREATE TABLE migration (x)", "DROP TABLE migration"}, true, FailingReads::Every, kPortFailure,
                     ""},
        MidRunChange{"ColumnAddedAndDropped", kPanelDomainsWithFailingPort,
                     {"ALTER TABLE website_domains ADD COLUMN extra TEXT DEFAULT 'e'",
                      "ALTER TABLE website_domains DROP COLUMN extra"},
                     true, FailingReads::Every, kPortFailure, ""},
        // The columns after the dropped one move up by one: read by the old
        // columns, a site would get its port as its domain.
        MidRunChange{"ColumnBeforeDomainDropped", R"sql(
CREATE TABLE website_domains (website_id INTEGER, pad TEXT, domain TEXT, port INTEGER);
INSERT INTO website_domains SELECT id, 'p', 'd' || id, 443 FROM websites;
)sql",
                     {"ALTER TABLE website_domains DROP COLUMN pad"}, false, FailingReads::None, "", ""},
        MidRunChange{"ColumnBeforePortDropped", R"sql(
CREATE TABLE website_domains (website_id INTEGER, pad TEXT, port INTEGER, domain TEXT);
INSERT INTO website_domains SELECT id, 'p', 443, 'd' || id FROM websites;
)sql",
                     {"ALTER TABLE website_domains DROP COLUMN pad"}, false, FailingReads::None, "", ""},
        // Renamed and given new values at once: a failure that quotes the new
        // value under the old name would come from a stale column name.
        MidRunChange{"ColumnRenamed", R"sql(
CREATE TABLE website_domains (website_id INTEGER, domain TEXT, port);
INSERT INTO website_domains SELECT id, 'd' || id, 'x' FROM websites;
)sql",
                     {"BEGIN; ALTER TABLE website_domains RENAME COLUMN port TO Port; "
                      "UPDATE website_domains SET Port = 'y'; COMMIT;"},
                     false, FailingReads::ChangedMidRun,
                     "sql: Scan error on column index 2, name \"port\": converting text (\"x\") to a int64: invalid "
                     "syntax",
                     "sql: Scan error on column index 2, name \"Port\": converting text (\"y\") to a int64: invalid "
                     "syntax"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
