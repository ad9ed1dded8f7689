// Limits set on the process (as ulimit sets them) give errors, never a kill
// or an abort: a file size limit on "sites.json" and on a redirected
// standard output, an address-space limit with a large alias, and a small
// stack under which a stop still writes its whole report.

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

#include "blackbox_fixture.h"

namespace fs = std::filesystem;

namespace {

using ResourceLimit = BlackBoxTest;

std::string manySitesPanel(int sites) {
  std::string sql = kPanelSchema + "BEGIN;";
  for (int id = 1; id <= sites; ++id) {
    sql += "INSERT INTO websites (id, alias) VALUES (" + std::to_string(id) + ", 'site-" + std::to_string(id) + "');";
  }
  return sql + "COMMIT;";
}

TEST_F(ResourceLimit, FileSizeLimitBelowTheSiteListStopsWithFileTooLarge) {
  createPanelDatabase(manySitesPanel(100));
  std::string siteList = "[";
  for (int id = 1; id <= 100; ++id) {
    if (id > 1) siteList += ',';
    siteList += R"({"key":"site-)" + std::to_string(id) + R"(","domains":null,"host":null})";
  }
  siteList += ']';
  ToolRunSetup setup = defaultSetup();
  setup.resourceLimits = {{RLIMIT_FSIZE, 1000}};

  const ToolRun run = runTool(setup);

  EXPECT_FALSE(run.signal.has_value()) << "killed by signal " << run.signal.value_or(0);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_TRUE(run.standardError.starts_with("panic: write sites.json: file too large\n\n")) << run.standardError;
  EXPECT_EQ(readFile(siteListPath()), siteList.substr(0, 1000)) << "what fitted stays";
}

TEST_F(ResourceLimit, FileSizeLimitOnRedirectedStandardOutputIsIgnored) {
  // No domain table: one log record per site, longer than the limit.
  createPanelDatabase("CREATE TABLE websites (id INTEGER PRIMARY KEY, alias TEXT); INSERT INTO websites VALUES (1, 'a');");
  ToolRunSetup setup = defaultSetup();
  setup.standardOutput = StreamSetup::File;
  setup.standardOutputFile = workDirectory() / "out.log";
  setup.resourceLimits = {{RLIMIT_FSIZE, 100}};

  const ToolRun run = runTool(setup);

  EXPECT_FALSE(run.signal.has_value()) << "killed by signal " << run.signal.value_or(0);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(fs::file_size(workDirectory() / "out.log"), 100u);
  EXPECT_EQ(readFile(siteListPath()), R"([{"key":"a","domains":null,"host":null}])");
}

TEST_F(ResourceLimit, AddressSpaceLimitLeavesRoomForALargeAlias) {
  if (kSanitizedBuild) {
    std::fprintf(stderr, "\n*** SKIPPED IN THE SANITIZED BUILD: AddressSanitizer cannot run under an address-space "
                         "limit ***\n\n");
    GTEST_SKIP() << "AddressSanitizer needs the whole address space";
  }
  constexpr std::size_t kAliasSize = 100'000'000;
  // hex() of zero bytes gives '0's, two per byte.
  createPanelDatabase(kPanelSchema + "INSERT INTO websites (id, alias) VALUES (1, replace(hex(zeroblob(" +
                      std::to_string(kAliasSize / 2) + ")), '0', 'a'));");
  ToolRunSetup setup = defaultSetup();
  // Three times the alias: room for the value as SQLite reads it beside the
  // alias, then for the alias beside its encoded form (about 200 MB at the
  // peak), but not for six bytes per byte of alias reserved before encoding.
  setup.resourceLimits = {{RLIMIT_AS, rlim_t{300} << 20}};

  const ToolRun run = runTool(setup);

  EXPECT_FALSE(run.signal.has_value()) << "killed by signal " << run.signal.value_or(0);
  EXPECT_EQ(run.exitStatus, 0) << run.standardError;
  const std::string log = normalizeLog(run.standardOutput);
  // Reading a value this large may take longer than a read should.
  EXPECT_TRUE(log == kCopyLine || log == slowReadRecord(mainCallSites().sites, 1, kSitesStatement) + kCopyLine) << log;
  EXPECT_EQ(readFile(siteListPath()),
            R"([{"key":")" + std::string(kAliasSize, 'a') + R"(","domains":null,"host":null}])");
}

// A stack limit for a stop ("sites.json" is a directory). The kernel places
// the first stack frame up to 8 KiB below the top of the stack at random, so
// each limit leaves that much room to spare for what the case demands.
struct StackLimit {
  const char* name;
  rlim_t kibibytes;
  // Whether the readable trace always fits; else the raw frames may take its
  // place.
  bool readableTraceFits;
  // Whether the sanitized build, whose frames are larger, always gets as far
  // as the stop: under less, SQLite's opening of the database may already
  // overflow there.
  bool sanitizedBuildReachesTheStop;
  friend void PrintTo(const StackLimit& limit, std::ostream* out) { *out << limit.name; }
};

class StopUnderStackLimit : public ResourceLimit, public ::testing::WithParamInterface<StackLimit> {};

TEST_P(StopUnderStackLimit, WritesTheWholeReportAndExitsWithTwo) {
  const StackLimit& limit = GetParam();
  if (kSanitizedBuild && !limit.sanitizedBuildReachesTheStop) {
    std::fprintf(stderr, "\n*** SKIPPED IN THE SANITIZED BUILD: with AddressSanitizer, %llu KiB of stack may run out "
                         "before the stop ***\n\n",
                 static_cast<unsigned long long>(limit.kibibytes));
    GTEST_SKIP() << "with AddressSanitizer, " << limit.kibibytes << " KiB of stack may run out before the stop";
  }
  createPanelDatabase(kPanelSchema);
  fs::create_directory(siteListPath());
  ToolRunSetup setup = defaultSetup();
  setup.resourceLimits = {{RLIMIT_STACK, limit.kibibytes * 1024}};

  const ToolRun run = runTool(setup);

  EXPECT_FALSE(run.signal.has_value()) << "killed by signal " << run.signal.value_or(0) << ":\n" << run.standardError;
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_TRUE(run.standardError.starts_with("panic: open sites.json: is a directory\n\n")) << run.standardError;
  if (limit.readableTraceFits) {
    EXPECT_TRUE(hasReadableStopTrace(run.standardError));
  } else {
    EXPECT_TRUE(hasReadableStopTrace(run.standardError) || hasRawStopTrace(run.standardError))
        << "neither a readable nor a raw trace:\n" << run.standardError;
  }
}

// Under 24 KiB the plain build as a rule runs out of stack while it collects
// the readable trace, and writes the raw frames instead.
INSTANTIATE_TEST_SUITE_P(Stop, StopUnderStackLimit,
                         ::testing::Values(StackLimit{"Stack24KiB", 24, false, false},
                                           StackLimit{"Stack32KiB", 32, false, true},
                                           StackLimit{"Stack48KiB", 48, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
