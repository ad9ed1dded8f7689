// Limits set on the process (as ulimit sets them) give errors, never a kill
// or an abort: a file size limit on "sites.json" and on a redirected
// standard output, and an address-space limit with a large alias.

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

}  // namespace
