// Faults that no real set-up can cause, injected into the real binary by the
// preloaded fault shim: failing statements of the opening, memory that runs
// out at the places that report it and elsewhere, and a coarse clock that
// lags behind the real one.

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "blackbox_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kCloseMark = "[sqlite3_close_v2]\n";
const std::string kNoSuchFunction = "SQL logic error: no such function: nope (1)";

struct OpeningFailure {
  const char* name;
  const char* failingStatement;  // made to fail; none for a failed open
  std::string error;
  bool closedBeforeTheRecord;
  friend void PrintTo(const OpeningFailure& failure, std::ostream* out) { *out << failure.name; }
};

class OpeningFails : public BlackBoxTest, public ::testing::WithParamInterface<OpeningFailure> {};

// Where the connection is closed shows on standard output: the shim marks the
// close there, before or after the open-failure record.
TEST_P(OpeningFails, ReleasesTheConnectionAsEachStepRequiresAndStops) {
  const OpeningFailure& failure = GetParam();
  if (failure.failingStatement) createPanelDatabase(kPanelSchema);
  ToolRunSetup setup = defaultSetup();
  std::vector<std::pair<std::string, std::string>> faults{{"SHIM_MARK_CLOSE", "1"}};
  if (failure.failingStatement) {
    faults.emplace_back("SHIM_SQL_FROM", failure.failingStatement);
    faults.emplace_back("SHIM_SQL_TO", "select nope()");
  }
  preloadFaults(setup, faults);

  const ToolRun run = runTool(setup);

  const std::string record = openFailureRecord(mainCallSites().open, failure.error);
  EXPECT_EQ(normalizeLog(run.standardOutput), failure.closedBeforeTheRecord ? kCloseMark + record : record);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(run.standardError.starts_with("panic: " + failure.error + "\n\n")) << run.standardError;
  EXPECT_FALSE(fs::exists(siteListPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpeningFails,
    ::testing::Values(OpeningFailure{"Open", nullptr, "unable to open database file (14)", true},
                      OpeningFailure{"BusyTimeout", "pragma BUSY_TIMEOUT(5000)", kNoSuchFunction, true},
                      OpeningFailure{"VersionQuery", "select sqlite_version()", kNoSuchFunction, true},
                      OpeningFailure{"ConnectivityCheck", "select 1", kNoSuchFunction, false}),
    [](const auto& info) { return std::string(info.param.name); });

using MemoryRunsOut = BlackBoxTest;

TEST_F(MemoryRunsOut, ForTheFileNameTheOpeningFailsWithTheByteCount) {
  ToolRunSetup setup = defaultSetup();
  // "/opt/tarvix/db/Tarvix.db" and its terminating zero.
  preloadFaults(setup, {{"SHIM_FAIL_MALLOC", "25:1"}});

  const ToolRun run = runTool(setup);

  const std::string error = "cannot allocate 25 bytes of memory for the file name";
  EXPECT_EQ(normalizeLog(run.standardOutput), openFailureRecord(mainCallSites().open, error));
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_TRUE(run.standardError.starts_with("panic: " + error + "\n\n")) << run.standardError;
  EXPECT_FALSE(fs::exists(siteListPath()));
}

TEST_F(MemoryRunsOut, ForAStatementThatReadFailsAndTheRunGoesOn) {
  createPanelDatabase(kPanelSchema + R"sql(
INSERT INTO websites (id, alias) VALUES (1, 'a'), (2, 'b');
INSERT INTO website_domains (website_id, domain, port) VALUES (1, 'a.example', 80), (2, 'b.example', 80);
)sql");
  ToolRunSetup setup = defaultSetup();
  // The first domain statement (52 characters) and its terminating zero.
  preloadFaults(setup, {{"SHIM_FAIL_MALLOC", "53:1"}});

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  EXPECT_EQ(normalizeLog(run.standardOutput),
            failingReadRecord(mainCallSites().domains, "cannot allocate 53 bytes of memory for the statement", 0,
                              domainsStatement(1)) +
                kCopyLine);
  EXPECT_EQ(readFile(siteListPath()),
            R"([{"key":"a","domains":null,"host":null},{"key":"b","domains":["b.example"],"host":null}])");
}

TEST_F(MemoryRunsOut, ElsewhereTheRunStopsWithoutTouchingTheSiteList) {
  if (kSanitizedBuild) {
    std::fprintf(stderr, "\n*** SKIPPED IN THE SANITIZED BUILD: AddressSanitizer's allocator does not go through the "
                         "malloc the shim wraps ***\n\n");
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail here";
  }
  const std::string alias(3000, 'a');
  createPanelDatabase(kPanelSchema + "INSERT INTO websites (id, alias) VALUES (1, '" + alias + "');");
  const std::string siteList = R"([{"key":")" + alias + R"(","domains":null,"host":null}])";
  writeFile(siteListPath(), "previous content");
  ToolRunSetup setup = defaultSetup();
  // The buffer of the encoded site list, and after it every allocation.
  preloadFaults(setup, {{"SHIM_FAIL_MALLOC", std::to_string(siteList.size()) + ":1"}, {"SHIM_STICKY_OOM", "1"}});

  const ToolRun run = runTool(setup);

  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_TRUE(run.standardError.starts_with("panic: out of memory\n\n")) << run.standardError;
  EXPECT_NE(run.standardError.find("(main+"), std::string::npos) << "the raw frames, through main";
  EXPECT_EQ(readFile(siteListPath()), "previous content");
}

// The stamp of a record, as seconds since the epoch (read as local time).
std::time_t stampOf(const std::string& record) {
  std::tm local{};
  local.tm_isdst = -1;
  if (std::sscanf(record.c_str(), "\r\n%d/%d/%d %d:%d:%d ", &local.tm_year, &local.tm_mon, &local.tm_mday,
                  &local.tm_hour, &local.tm_min, &local.tm_sec) != 6) {
    return -1;
  }
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  return std::mktime(&local);
}

using LogStamp = BlackBoxTest;

TEST_F(LogStamp, ComesFromTheRealTimeClockNotTheCoarseOne) {
  createPanelDatabase("CREATE TABLE unrelated (x);");
  ToolRunSetup setup = defaultSetup();
  preloadFaults(setup, {{"SHIM_COARSE_CLOCK_LAG", "3600"}});

  const std::time_t before = std::time(nullptr);
  const ToolRun run = runTool(setup);
  const std::time_t after = std::time(nullptr) + 1;

  ASSERT_EQ(run.exitStatus, 0);
  const std::time_t stamp = stampOf(run.standardOutput);
  EXPECT_GE(stamp, before) << run.standardOutput;
  EXPECT_LE(stamp, after) << run.standardOutput;
}

}  // namespace
