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

// Another connection that keeps changing the schema while the tool runs, as
// a panel migration would: each change makes SQLite re-prepare the tool's next
// statement.
class SchemaChanger {
 public:
  SchemaChanger(const fs::path& database, std::vector<std::string> changes) : changes_(std::move(changes)) {
    if (sqlite3_open(database.c_str(), &connection_) != SQLITE_OK) throw std::runtime_error("cannot open");
    sqlite3_busy_timeout(connection_, 5000);
    sqlite3_exec(connection_, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    worker_ = std::thread([this] { changeUntilStopped(); });
  }
  ~SchemaChanger() {
    stop_ = true;
    worker_.join();
    sqlite3_close(connection_);
  }

  int changesMade() const { return made_; }

 private:
  void changeUntilStopped() {
    for (std::size_t next = 0; !stop_; next = (next + 1) % changes_.size()) {
      if (sqlite3_exec(connection_, changes_[next].c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) ++made_;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::vector<std::string> changes_;
  sqlite3* connection_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> made_{0};
  std::thread worker_;
};

struct MidRunChange {
  const char* name;
  std::vector<std::string> changes;
  friend void PrintTo(const MidRunChange& change, std::ostream* out) { *out << change.name; }
};

class SchemaChangedMidRun : public BlackBoxTest, public ::testing::WithParamInterface<MidRunChange> {};

// The failure texts quote the column's name long after SQLite re-prepared the
// statement it came from: it must still read "port".
TEST_P(SchemaChangedMidRun, FailureTextsKeepTheColumnNames) {
  constexpr int kSites = 3000;
  createPanelDatabase(kPanelSchema + R"sql(
CREATE INDEX website_domains_site ON website_domains (website_id);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO websites (id, alias) SELECT i, 'site' || i FROM n;
INSERT INTO website_domains (website_id, domain, port) SELECT id, 'd' || id, 'x' FROM websites;
)sql");
  const std::string portFailure =
      "sql: Scan error on column index 5, name \"port\": converting text (\"x\") to a int64: invalid syntax";
  std::string expectedLog;
  std::string expectedList = "[";
  for (int id = 1; id <= kSites; ++id) {
    expectedLog += failingReadRecord(mainCallSites().domains, portFailure, 1, domainsStatement(id));
    if (id > 1) expectedList += ',';
    expectedList += R"({"key":"site)" + std::to_string(id) + R"(","domains":["d)" + std::to_string(id) +
                    R"("],"host":null})";
  }
  expectedList += ']';

  ToolRun run;
  int changes = 0;
  {
    SchemaChanger changer(databasePath(), GetParam().changes);
    run = this->run();
    changes = changer.changesMade();
  }

  EXPECT_GT(changes, 2) << "the schema must change while the tool runs";
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  std::string log = normalizeLog(run.standardOutput);
  // The other connection's locks may hold the read of the sites past 200 ms.
  const std::string slowSitesRead = slowReadRecord(mainCallSites().sites, kSites, kSitesStatement);
  if (log.starts_with(slowSitesRead)) log.erase(0, slowSitesRead.size());
  EXPECT_EQ(log, expectedLog + kCopyLine);
  EXPECT_EQ(readFile(siteListPath()), expectedList);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SchemaChangedMidRun,
    ::testing::Values(MidRunChange{"TableCreatedAndDropped", {"CREATE TABLE migration (x)", "DROP TABLE migration"}},
                      MidRunChange{"ColumnAddedAndDropped",
                                   {"ALTER TABLE website_domains ADD COLUMN extra TEXT DEFAULT 'e'",
                                    "ALTER TABLE website_domains DROP COLUMN extra"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
