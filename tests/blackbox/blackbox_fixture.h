#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tool_run.h"

inline const std::string kCopyLine =
    "请把生成的 sites.json 文件替换到 Openresty 目录下 例如 /opt/tarvix/apps/openresty/openresty/zunfo/data/conf\n";

// The three places in the procedure that start a database operation, printed
// as the log prints them ("/path/to/main.cpp:LINE").
struct MainCallSites {
  std::string open;
  std::string sites;
  std::string domains;
};
const MainCallSites& mainCallSites();

// The log with its time stamps and elapsed times replaced by "<stamp>" and
// "<ms>", after checking their form.
std::string normalizeLog(const std::string& standardOutput);

// Expected records, in the normalized form.
std::string failingReadRecord(const std::string& callSite, const std::string& error, std::uint64_t rows,
                              const std::string& statement);
std::string slowReadRecord(const std::string& callSite, std::uint64_t rows, const std::string& statement);
std::string openFailureRecord(const std::string& callSite, const std::string& error);

// Makes the run preload the fault shim (fault_shim.c) with these settings.
void preloadFaults(ToolRunSetup& setup, const std::vector<std::pair<std::string, std::string>>& settings);

// In a sanitized build the binary's allocator is AddressSanitizer's, which
// needs the whole address space and answers running out of memory itself.
constexpr bool kSanitizedBuild = SITES_EXPORT_SANITIZED;

inline const std::string kSitesStatement = "SELECT * FROM `websites`";
std::string domainsStatement(std::uint64_t siteId);

// A panel database at /opt/tarvix/db/Tarvix.db (inside the run's namespace)
// and a working directory for each test.
class BlackBoxTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::filesystem::path databasePath() const { return opt_.path() / "tarvix" / "db" / "Tarvix.db"; }
  const std::filesystem::path& workDirectory() const { return work_.path(); }
  std::filesystem::path siteListPath() const { return work_.path() / "sites.json"; }

  void createPanelDatabase(const std::string& sql) { createDatabase(databasePath(), sql); }
  ToolRunSetup defaultSetup() const;
  ToolRun run() const { return runTool(defaultSetup()); }

 private:
  TemporaryDirectory opt_;
  TemporaryDirectory work_;
};

// The panel's two tables with the columns a panel holds besides those read.
inline const std::string kPanelSchema = R"sql(
CREATE TABLE websites (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at DATETIME, updated_at DATETIME,
  alias VARCHAR(64), name VARCHAR(255), status INTEGER, remark TEXT, path VARCHAR(255));
CREATE TABLE website_domains (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at DATETIME, updated_at DATETIME,
  website_id INTEGER NOT NULL, domain VARCHAR(255) NOT NULL, port INTEGER NOT NULL);
)sql";

// Whether the standard error of a stop holds, after the report's empty line, a
// readable stack trace: from stopWithError through main with main's source
// line, and no mangled names.
::testing::AssertionResult hasReadableStopTrace(const std::string& standardError);

// Whether it holds instead the raw stack trace, the frames as
// backtrace_symbols_fd writes them: stopWithError first, and main.
::testing::AssertionResult hasRawStopTrace(const std::string& standardError);
