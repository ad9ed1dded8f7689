/*
 * Supplies what the black-box tests compare against and how they set up a run. It provides the SQL
 * text logged for each domain read, the expected log records, the environment that preloads the
 * fault shim, and checks on the stack trace printed when the tool stops. normalizeLog puts
 * "<stamp>" and "<ms>" in place of time stamps and elapsed times, so the tool's output can be
 * compared with the strings the record builders return. The call sites come from one scan of
 * main's source file. BlackBoxTest::SetUp skips a test when no mount namespace is available.
 */
#include "blackbox_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <vector>

// The id is written inline, as the log record shows the statement; e.g. 7 gives "... WHERE
// website_id = 7".
std::string domainsStatement(std::uint64_t siteId) {
  return "SELECT * FROM `website_domains` WHERE website_id = " + std::to_string(siteId);
}

// Appends after whatever setup.environment already holds: LD_PRELOAD first, then ASAN_OPTIONS in
// sanitized builds, then the caller's settings in their order.
void preloadFaults(ToolRunSetup& setup, const std::vector<std::pair<std::string, std::string>>& settings) {
  setup.environment.emplace_back("LD_PRELOAD", FAULT_SHIM_LIBRARY);
  // AddressSanitizer wants its runtime first among the loaded libraries.
  if (kSanitizedBuild) {
    const char* options = std::getenv("ASAN_OPTIONS");
    // Extends the test process's own ASAN_OPTIONS, so existing options carry over and the
    // link-order check is switched off.
    setup.environment.emplace_back("ASAN_OPTIONS",
                                   std::string(options ? options : "") + ":verify_asan_link_order=0");
  }
  setup.environment.insert(setup.environment.end(), settings.begin(), settings.end());
}

const MainCallSites& mainCallSites() {
  // Computed once per process. Each source line containing CallSite::here() becomes "path:line" in
  // file order, so main must hold the open, sites and domains sites in that order.
  static const MainCallSites sites = [] {
    std::ifstream source(SITES_EXPORT_MAIN_SOURCE);
    std::vector<std::string> found;
    std::string line;
    for (int number = 1; std::getline(source, line); ++number) {
      if (line.find("CallSite::here()") != std::string::npos) {
        found.push_back(std::string(SITES_EXPORT_MAIN_SOURCE) + ":" + std::to_string(number));
      }
    }
    // Any count other than three leaves all three strings empty, which SetUp reports as a failure.
    if (found.size() != 3) return MainCallSites{};
    return MainCallSites{found[0], found[1], found[2]};
  }();
  return sites;
}

std::string normalizeLog(const std::string& standardOutput) {
  // stamp matches "\r\n", a date, a time and a space. elapsed matches forms such as [12.345ms],
  // with exactly three decimals.
  static const std::regex stamp("\r\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  static const std::regex elapsed("\\[[0-9]+\\.[0-9]{3}ms\\]");
  const std::string stamped = std::regex_replace(standardOutput, stamp, "\r\n<stamp> ");
  return std::regex_replace(stamped, elapsed, "[<ms>]");
}

std::string failingReadRecord(const std::string& callSite, const std::string& error, std::uint64_t rows,
                              const std::string& statement) {
  // Holds the colour escape sequences of a failed read with "<stamp>" and "<ms>" already in place,
  // so it compares directly with normalizeLog's output.
  return "\r\n<stamp> \x1b[31;1m" + callSite + " \x1b[35;1m" + error + "\n\x1b[0m\x1b[33m[<ms>] \x1b[34;1m[rows:" +
         std::to_string(rows) + "]\x1b[0m " + statement + "\n";
}

std::string slowReadRecord(const std::string& callSite, std::uint64_t rows, const std::string& statement) {
  return "\r\n<stamp> \x1b[32m" + callSite + " \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m[<ms>] \x1b[33m[rows:" +
         std::to_string(rows) + "]\x1b[35m " + statement + "\x1b[0m\n";
}

std::string openFailureRecord(const std::string& callSite, const std::string& error) {
  return "\r\n<stamp> \x1b[35m" + callSite + "\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize database, got error " +
         error + "\n";
}

void BlackBoxTest::SetUp() {
  // An empty reason means a mount namespace can be used.
  const std::string reason = mountNamespaceUnavailableReason();
  if (!reason.empty()) {
    std::fprintf(stderr, "\n*** BLACK-BOX TEST SKIPPED: %s ***\n\n", reason.c_str());
    GTEST_SKIP() << "BLACK-BOX TEST SKIPPED: " << reason;
  }
  // open is empty only when the source scan did not find exactly three call sites, so this fails
  // before any run.
  ASSERT_FALSE(mainCallSites().open.empty()) << "cannot find the three call sites in " << SITES_EXPORT_MAIN_SOURCE;
}

ToolRunSetup BlackBoxTest::defaultSetup() const {
  ToolRunSetup setup;
  setup.optDirectory = opt_.path();
  setup.workDirectory = work_.path();
  return setup;
}

namespace {

// What follows the report's empty line; absent without one.
std::optional<std::string> stopTrace(const std::string& standardError) {
  // The first blank line ends the panic message; everything after it is the trace.
  const std::size_t emptyLine = standardError.find("\n\n");
  if (emptyLine == std::string::npos) return std::nullopt;
  return standardError.substr(emptyLine + 2);
}

}  // namespace

::testing::AssertionResult hasReadableStopTrace(const std::string& standardError) {
  const std::optional<std::string> found = stopTrace(standardError);
  if (!found) return ::testing::AssertionFailure() << "no empty line in:\n" << standardError;
  const std::string& trace = *found;
  if (!trace.starts_with("stack trace:\n#0 stopWithError(")) {
    return ::testing::AssertionFailure() << "no trace from stopWithError after the empty line:\n" << trace;
  }
  if (trace.find(std::string(" main at ") + SITES_EXPORT_MAIN_SOURCE + ":") == std::string::npos) {
    return ::testing::AssertionFailure() << "no frame of main with its source line in:\n" << trace;
  }
  // "_Z13stopWithError" is the mangled symbol, so finding it means the frames were not demangled.
  if (trace.find("_Z13stopWithError") != std::string::npos) {
    return ::testing::AssertionFailure() << "a mangled name in:\n" << trace;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult hasRawStopTrace(const std::string& standardError) {
  const std::optional<std::string> found = stopTrace(standardError);
  if (!found) return ::testing::AssertionFailure() << "no empty line in:\n" << standardError;
  const std::string& trace = *found;
  const std::string heading = "stack trace:\n";
  const std::string firstFrame =
      trace.starts_with(heading) ? trace.substr(heading.size(), trace.find('\n', heading.size()) - heading.size()) : "";
  if (firstFrame.find("(_Z13stopWithError") == std::string::npos) {
    return ::testing::AssertionFailure() << "no raw frame of stopWithError first after the empty line:\n" << trace;
  }
  // backtrace_symbols_fd writes a frame in main as the symbol plus an offset, hence "(main+0x".
  if (trace.find("(main+0x") == std::string::npos) {
    return ::testing::AssertionFailure() << "no raw frame of main in:\n" << trace;
  }
  return ::testing::AssertionSuccess();
}
