// Whole runs of the tool against panel databases: the file, the log and the
// exit status for healthy databases, missing ones and broken ones.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "blackbox_fixture.h"

namespace fs = std::filesystem;

namespace {

// Three sites and five domain rows. Site 2 has no domains, site 3 has one domain name twice, and
// one row points at site 9, which does not exist, so it must not appear.
const std::string kHealthyPanel = kPanelSchema + R"sql(
INSERT INTO websites (id, created_at, alias, name, status) VALUES
  (1, '2024-05-01 10:00:00', 'docs', 'Docs', 1),
  (2, '2024-05-01 10:00:00', 'mail', 'Mail', 1),
  (3, '2024-05-02 11:30:00', 'shop', 'Shop', 0);
INSERT INTO website_domains (created_at, website_id, domain, port) VALUES
  ('2024-05-01 10:00:00', 1, 'alpha', 80),
  ('2024-05-01 10:00:00', 1, 'beta', 443),
  ('2024-05-02 11:30:00', 3, 'shop.example', 80),
  ('2024-05-02 11:30:00', 3, 'shop.example', 443),
  ('2024-05-02 11:30:00', 9, 'orphan.example', 80);
)sql";

// The exact bytes expected from kHealthyPanel: sites in id order, null domains for site 2, the
// duplicate kept, the orphan absent, and no whitespace.
const std::string kHealthySiteList =
    R"([{"key":"docs","domains":["alpha","beta"],"host":null},)"
    R"({"key":"mail","domains":null,"host":null},)"
    R"({"key":"shop","domains":["shop.example","shop.example"],"host":null}])";

// Writes `sql` into a new database in WAL mode and leaves every frame in
// "-wal": nothing checkpoints them, not even closing the writer.
void createWalDatabaseWithFrames(const fs::path& path, const std::string& sql) {
  fs::create_directories(path.parent_path());
  sqlite3* writer = nullptr;
  // NO_CKPT_ON_CLOSE together with wal_autocheckpoint = 0 keeps every committed frame in -wal, so
  // the tool can only see the rows by reading through the WAL.
  if (sqlite3_open(path.c_str(), &writer) != SQLITE_OK ||
      sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK ||
      sqlite3_exec(writer, ("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;" + sql).c_str(), nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    // The writer is closed on failure as well; sqlite3_close accepts a null handle.
    sqlite3_close(writer);
    throw std::runtime_error("cannot create WAL fixture database " + path.string());
  }
  sqlite3_close(writer);
}

// The frames a WAL file holds after its 32-byte header, each a 24-byte frame
// header and a page of the size the WAL header gives.
std::size_t walFrameCount(const fs::path& wal) {
  const std::string bytes = readFile(wal);
  // A file shorter than the header counts as no frames.
  if (bytes.size() < 32) return 0;
  std::size_t pageSize = 0;
  // Bytes 8 to 11 of the header hold the page size big-endian, e.g. 00 00 10 00 gives 4096, making
  // each frame 4120 bytes.
  for (int i = 8; i < 12; ++i) pageSize = pageSize << 8 | static_cast<unsigned char>(bytes[i]);
  // Integer division drops a partial frame at the end.
  return (bytes.size() - 32) / (24 + pageSize);
}

// Whether the file is still there with the bytes it held before the run.
::testing::AssertionResult stillHolds(const fs::path& path, const std::string& before) {
  if (!fs::exists(path)) return ::testing::AssertionFailure() << path.filename() << " is gone";
  const std::string after = readFile(path);
  if (after == before) return ::testing::AssertionSuccess();
  // Gives the first differing byte, or the end of the shorter file when one is a prefix of the
  // other.
  const auto difference = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
  return ::testing::AssertionFailure() << path.filename() << " changed: " << before.size() << " bytes before, "
                                       << after.size() << " after, the first difference at byte "
                                       << (difference.first - before.begin());
}

// The permission bits in octal, as ls and chmod show them.
std::string octalPermissions(const fs::path& path) {
  char text[8];
  // Keeps the twelve permission bits and prints four octal digits, e.g. rw-r--r-- gives "0644".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(fs::status(path).permissions()) & 07777u);
  return text;
}

// How the healthy fixture is stored: a plain rollback-journal database, or WAL mode with the rows
// only in -wal.
enum class JournalMode { Rollback, WalWithFrames };

struct HealthyDatabase {
  const char* name;
  JournalMode journalMode;
  mode_t umask;
  std::string siteListMode;  // 0666 less the umask
  // Makes gtest show only the case name in its messages.
  friend void PrintTo(const HealthyDatabase& database, std::ostream* out) { *out << database.name; }
};

class HealthyDatabaseRun : public BlackBoxTest, public ::testing::WithParamInterface<HealthyDatabase> {};

TEST_P(HealthyDatabaseRun, GivesTheSiteListAndTheCopyLineAloneAndLeavesTheDatabaseAsItWas) {
  const HealthyDatabase& database = GetParam();
  const fs::path wal = databasePath().string() + "-wal";
  if (database.journalMode == JournalMode::WalWithFrames) {
    createWalDatabaseWithFrames(databasePath(), kHealthyPanel);
    // Stops the test if the fixture left no frames, since the run would then not read through the
    // WAL.
    ASSERT_GT(walFrameCount(wal), 0u) << "the sites must lie in the WAL, not yet in the database file";
  } else {
    createPanelDatabase(kHealthyPanel);
  }
  const std::string databaseBefore = readFile(databasePath());
  const std::string walBefore = readFile(wal);
  ToolRunSetup setup = defaultSetup();
  // The umask is set inside the run after entering the work directory, so it applies when the tool
  // creates sites.json.
  setup.afterEnteringWorkDirectory = [mask = database.umask] {
    umask(mask);
    return true;
  };

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, kCopyLine);
  // A healthy run prints the copy line alone and nothing on standard error.
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(readFile(siteListPath()), kHealthySiteList);
  // The tool opens the database read-write, so unchanged bytes show that it wrote nothing.
  EXPECT_TRUE(stillHolds(databasePath(), databaseBefore));
  // Closing the connection would fold the frames into the database file and
  // remove "-wal" and "-shm".
  if (database.journalMode == JournalMode::WalWithFrames) {
    EXPECT_TRUE(stillHolds(wal, walBefore));
  }
  // e.g. umask 022 clears the group and other write bits: 0666 & ~022 = 0644, and 002 gives 0664.
  EXPECT_EQ(octalPermissions(siteListPath()), database.siteListMode) << "0666 less the umask";
}

INSTANTIATE_TEST_SUITE_P(
    Databases, HealthyDatabaseRun,
    ::testing::Values(HealthyDatabase{"RollbackJournal", JournalMode::Rollback, 022, "0644"},
                      HealthyDatabase{"RollbackJournalUnderUmask002", JournalMode::Rollback, 002, "0664"},
                      HealthyDatabase{"WalWithFramesNotCheckpointed", JournalMode::WalWithFrames, 022, "0644"}),
    [](const auto& info) { return std::string(info.param.name); });

using ExportRun = BlackBoxTest;

TEST_F(ExportRun, ArgumentsChangeNothing) {
  createPanelDatabase(kHealthyPanel);
  ToolRunSetup setup = defaultSetup();
  // Arguments are ignored: the same site list is written, and other.json is not created.
  setup.arguments = {"--help", "-v", "other.json"};

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, kCopyLine);
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(readFile(siteListPath()), kHealthySiteList);
  EXPECT_FALSE(fs::exists(workDirectory() / "other.json"));
}

TEST_F(ExportRun, TextsAreEscapedAndKeptByteForByte) {
  createPanelDatabase(kPanelSchema + R"sql(
INSERT INTO websites (id, alias) VALUES
  (1, CAST(X'613C220AC3A9FF' AS TEXT)), (2, ''), (3, NULL), (4, 'dup'), (5, 'dup');
INSERT INTO website_domains (website_id, domain, port) VALUES
  (1, 'a&b>c', 80), (1, CAST(X'E280A8' AS TEXT), 80), (2, '', 80), (3, '中文.example', 80);
)sql");

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, kCopyLine);
  EXPECT_EQ(readFile(siteListPath()),
            R"([{"key":"a\u003c\"\né\ufffd","domains":["a\u0026b\u003ec","\u2028"],"host":null},)"
            R"({"key":"","domains":[""],"host":null},)"
            R"({"key":"","domains":["中文.example"],"host":null},)"
            R"({"key":"dup","domains":null,"host":null},{"key":"dup","domains":null,"host":null}])");
}

// The tables exist but are empty, so the document is the literal null, not [].
TEST_F(ExportRun, NoSitesGivesNull) {
  createPanelDatabase(kPanelSchema);

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, kCopyLine);
  EXPECT_EQ(readFile(siteListPath()), "null");
}

struct UnopenableDatabase {
  const char* name;
  void (*prepare)(const fs::path& databasePath);
  friend void PrintTo(const UnopenableDatabase& cause, std::ostream* out) { *out << cause.name; }
};

class UnopenableDatabaseRun : public BlackBoxTest, public ::testing::WithParamInterface<UnopenableDatabase> {};

TEST_P(UnopenableDatabaseRun, StopsAfterOneOpenFailureRecordAndLeavesTheFileAlone) {
  // prepare shapes the database path before the run; each case makes the open itself fail.
  GetParam().prepare(databasePath());
  // A sites.json written before the run shows that a failed open leaves the file untouched.
  writeFile(siteListPath(), "previous content");

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(normalizeLog(run.standardOutput),
            openFailureRecord(mainCallSites().open, "unable to open database file (14)"));
  // The panic line and a blank line come first; the stack trace after them is checked next.
  EXPECT_TRUE(run.standardError.starts_with("panic: unable to open database file (14)\n\n")) << run.standardError;
  EXPECT_TRUE(hasReadableStopTrace(run.standardError));
  EXPECT_EQ(readFile(siteListPath()), "previous content");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnopenableDatabaseRun,
    ::testing::Values(UnopenableDatabase{"MissingDirectory", [](const fs::path&) {}},
                      UnopenableDatabase{"PathIsADirectory",
                                         [](const fs::path& path) { fs::create_directories(path); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Without an earlier sites.json, a failed open must not create one.
TEST_F(ExportRun, UnopenableDatabaseCreatesNoSiteList) {
  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_FALSE(fs::exists(siteListPath()));
}

TEST_F(ExportRun, MissingFileInExistingDirectoryIsCreatedEmptyAndGivesNull) {
  fs::create_directories(databasePath().parent_path());

  // Only the directory exists, so the open creates an empty file. The sites read then fails with
  // "no such table", which is logged but not fatal, and the output is null.
  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(normalizeLog(run.standardOutput),
            failingReadRecord(mainCallSites().sites, "SQL logic error: no such table: websites (1)", 0,
                              kSitesStatement) +
                kCopyLine);
  EXPECT_EQ(readFile(siteListPath()), "null");
  ASSERT_TRUE(fs::exists(databasePath()));
  // Size 0 shows that the tool created the file but wrote nothing to it.
  EXPECT_EQ(fs::file_size(databasePath()), 0u);
}

TEST_F(ExportRun, FileThatIsNoDatabaseOpensAndGivesNull) {
  fs::create_directories(databasePath().parent_path());
  // Non-database content still opens; the failure comes at the first read as "file is not a
  // database", and the file stays byte for byte.
  writeFile(databasePath(), std::string(4096, 'x'));

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(normalizeLog(run.standardOutput),
            failingReadRecord(mainCallSites().sites, "file is not a database (26)", 0, kSitesStatement) + kCopyLine);
  EXPECT_EQ(readFile(siteListPath()), "null");
  EXPECT_EQ(readFile(databasePath()), std::string(4096, 'x'));
}

TEST_F(ExportRun, SitesWithoutDomainTableGiveOneRecordPerSiteInSiteOrder) {
  // The largest unsigned ID only fits as text; `n` fills no field.
  createPanelDatabase(R"sql(
CREATE TABLE websites (n INTEGER PRIMARY KEY, id TEXT, alias TEXT);
INSERT INTO websites VALUES (1, '7', 'c'), (2, '1', 'a'), (3, '18446744073709551615', 'big');
)sql");

  const ToolRun run = this->run();

  // Each site's domain read fails with this same error. The records follow the order of the
  // websites rows (ids 7, 1 and the largest uint64), and each site gets null domains.
  const std::string missing = "SQL logic error: no such table: website_domains (1)";
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(normalizeLog(run.standardOutput),
            failingReadRecord(mainCallSites().domains, missing, 0, domainsStatement(7)) +
                failingReadRecord(mainCallSites().domains, missing, 0, domainsStatement(1)) +
                failingReadRecord(mainCallSites().domains, missing, 0, domainsStatement(18446744073709551615u)) +
                kCopyLine);
  EXPECT_EQ(readFile(siteListPath()),
            R"([{"key":"c","domains":null,"host":null},{"key":"a","domains":null,"host":null},)"
            R"({"key":"big","domains":null,"host":null}])");
}

TEST_F(ExportRun, DomainTableWithoutSiteColumnFailsEveryDomainRead) {
  createPanelDatabase(R"sql(
CREATE TABLE websites (id INTEGER PRIMARY KEY, alias TEXT);
CREATE TABLE website_domains (id INTEGER PRIMARY KEY, domain TEXT, port INTEGER);
INSERT INTO websites VALUES (1, 'a');
)sql");

  const ToolRun run = this->run();

  EXPECT_EQ(run.exitStatus, 0);
  // Preparing the domain statement fails for each site on the missing column: one record per site,
  // and domains is null.
  EXPECT_EQ(normalizeLog(run.standardOutput),
            failingReadRecord(mainCallSites().domains, "SQL logic error: no such column: website_id (1)", 0,
                              domainsStatement(1)) +
                kCopyLine);
  EXPECT_EQ(readFile(siteListPath()), R"([{"key":"a","domains":null,"host":null}])");
}

TEST_F(ExportRun, LogKeepsCarriageReturnsAndEscapesWhenRedirectedToAFile) {
  fs::create_directories(databasePath().parent_path());
  ToolRunSetup setup = defaultSetup();
  setup.standardOutput = StreamSetup::File;
  setup.standardOutputFile = workDirectory() / "out.log";

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 0);
  // With stdout going to a file, the log still has "\r\n" before each stamp and its colour
  // escapes, which the stamp pattern in normalizeLog relies on.
  EXPECT_EQ(normalizeLog(readFile(workDirectory() / "out.log")),
            failingReadRecord(mainCallSites().sites, "SQL logic error: no such table: websites (1)", 0,
                              kSitesStatement) +
                kCopyLine);
}

// A hot journal starts with this magic number: a writer had begun to put its
// changes into the database file and did not live to commit or roll back.
const std::string kJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

// Leaves the database as a writer that died mid-transaction leaves it: with a
// one-page cache its changes spill into the file while the rollback journal
// holds the pages they replaced.
void crashWriterMidTransaction(const fs::path& database) {
  // The writer runs in a child so that its death leaves the test process alone; the child ends
  // mid-transaction, so SQLite never commits or rolls back.
  const pid_t writer = fork();
  if (writer < 0) throw std::runtime_error("fork failed");
  if (writer == 0) {
    sqlite3* connection = nullptr;
    if (sqlite3_open(database.c_str(), &connection) != SQLITE_OK) _exit(1);
    // cache_size = 1 forces dirty pages into the database file before commit. A hundred rows of
    // 400 random bytes fill enough pages to spill, and the UPDATE also changes the existing rows.
    const char* changes = R"sql(
PRAGMA cache_size = 1;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO websites (alias, remark) SELECT 'unfinished', randomblob(400) FROM n;
UPDATE websites SET alias = 'changed';
)sql";
    if (sqlite3_exec(connection, changes, nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
    // _exit ends the process with the connection still open and the transaction unfinished, so the
    // rollback journal stays hot.
    _exit(0);  // neither commit nor rollback
  }
  int status = 0;
  // Any nonzero exit or death by signal means the crash state was not reached, so setup throws
  // instead of testing something else.
  if (waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the writer failed before its crash");
  }
}

struct ReadOnlyDatabase {
  const char* name;
  bool crashedWriter;
  std::string sitesReadError;  // empty when the read succeeds
  std::string siteList;
  friend void PrintTo(const ReadOnlyDatabase& database, std::ostream* out) { *out << database.name; }
};

class ReadOnlyDatabaseRun : public BlackBoxTest, public ::testing::WithParamInterface<ReadOnlyDatabase> {};

TEST_P(ReadOnlyDatabaseRun, FileIsReadAsUnprivilegedUserAndLeftAsItWas) {
  const ReadOnlyDatabase& database = GetParam();
  const fs::path journal = databasePath().string() + "-journal";
  createPanelDatabase(kHealthyPanel);
  if (database.crashedWriter) {
    crashWriterMidTransaction(databasePath());
    ASSERT_TRUE(readFile(journal).starts_with(kJournalMagic)) << "the journal must be hot";
  }
  // Mode 0444 means the tool can open the file only for reading. The work directory is opened to
  // everyone so that user 65534 can create sites.json.
  fs::permissions(databasePath(), fs::perms(0444));
  fs::permissions(workDirectory(), fs::perms(0777));
  const std::string databaseBefore = readFile(databasePath());
  const std::string journalBefore = readFile(journal);
  ToolRunSetup setup = defaultSetup();
  // Running as uid 65534, which owns none of these files, makes the permission bits apply to the
  // tool.
  setup.runAsUser = 65534;

  const ToolRun run = runTool(setup);

  const std::string expectedLog =
      database.sitesReadError.empty()
          ? kCopyLine
          : failingReadRecord(mainCallSites().sites, database.sitesReadError, 0, kSitesStatement) + kCopyLine;
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(normalizeLog(run.standardOutput), expectedLog);
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(readFile(siteListPath()), database.siteList);
  EXPECT_TRUE(stillHolds(databasePath(), databaseBefore));
  if (database.crashedWriter) {
    EXPECT_TRUE(stillHolds(journal, journalBefore));
  } else {
    // Without a crash there was no journal, and a read-only reader must not create one.
    EXPECT_FALSE(fs::exists(journal));
  }
}

// A connection that could open the file only for reading may not roll a hot
// journal back, however writable the directory: its first read fails and
// the file and the journal stay as the crash left them.
INSTANTIATE_TEST_SUITE_P(
    States, ReadOnlyDatabaseRun,
    ::testing::Values(ReadOnlyDatabase{"Intact", false, "", kHealthySiteList},
                      ReadOnlyDatabase{"HotJournalOfACrashedWriter", true, "attempt to write a readonly database (776)",
                                       "null"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
