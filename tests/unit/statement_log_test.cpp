/*
 * Tests the formatting of SQL log records. Three message builders, for a failing read, a slow read
 * and an open failure, produce text with terminal color escapes. frameLogRecord puts a CR LF and a
 * timestamp taken from a std::tm in front of a message. formatElapsedMilliseconds and
 * renderStatement are checked on their own. logRead, which writes to a file descriptor, is run
 * through a pipe so its output can be read back. A fixed time and call site make most expected
 * records exact strings.
 */
#include "statement_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

using namespace std::chrono_literals;

namespace {

// Every expected record below shows this site as path:line.
const CallSite kSite{"/src/tool/main/main.cpp", 42};

// tm_year counts from 1900 and tm_mon from zero, so a tm_mon of 4 is written as month 05. Fields
// left unset stay zero.
std::tm fixedTime() {
  std::tm time{};
  time.tm_year = 2024 - 1900;
  time.tm_mon = 4;
  time.tm_mday = 1;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 7;
  return time;
}

// The elapsed time is rounded to three decimals, so 1234567ns shows as 1.235ms. The error text,
// the row count and the statement follow it.
TEST(StatementLogRecords, FailingRead) {
  EXPECT_EQ(frameLogRecord(fixedTime(), failingReadMessage(kSite, "SQL logic error: no such table: websites (1)",
                                                           1234567ns, 0, "SELECT * FROM `websites`")),
            "\r\n2024/05/01 09:05:07 \x1b[31;1m/src/tool/main/main.cpp:42 \x1b[35;1mSQL logic error: no such table: "
            "websites (1)\n\x1b[0m\x1b[33m[1.235ms] \x1b[34;1m[rows:0]\x1b[0m SELECT * FROM `websites`\n");
}

// 250ms is written with three decimals as 250.000ms. The header names the 200ms threshold, not the
// measured time.
TEST(StatementLogRecords, SlowRead) {
  EXPECT_EQ(frameLogRecord(fixedTime(), slowReadMessage(kSite, 250ms, 3, "SELECT * FROM `websites`")),
            "\r\n2024/05/01 09:05:07 \x1b[32m/src/tool/main/main.cpp:42 \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m"
            "[250.000ms] \x1b[33m[rows:3]\x1b[35m SELECT * FROM `websites`\x1b[0m\n");
}

// An open failure carries only the site and the error, with no elapsed time, row count or
// statement.
TEST(StatementLogRecords, OpenFailure) {
  EXPECT_EQ(frameLogRecord(fixedTime(), openFailureMessage(kSite, "unable to open database file (14)")),
            "\r\n2024/05/01 09:05:07 \x1b[35m/src/tool/main/main.cpp:42\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to "
            "initialize database, got error unable to open database file (14)\n");
}

// A default CallSite leaves its place empty, but its color escape and line break remain. Without
// frameLogRecord, no CR LF or timestamp comes first.
TEST(StatementLogRecords, EmptyCallSitePrintsNothingInItsPlace) {
  EXPECT_EQ(openFailureMessage(CallSite{}, "x"), "\x1b[35m\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize database, got error x");
}

// The message already ends in a line feed, and the frame adds none. A year below 1000 is
// zero-padded to four digits.
TEST(FrameLogRecord, AddsNoSecondLineFeedAndPadsTheYear) {
  std::tm early = fixedTime();
  early.tm_year = 999 - 1900;
  EXPECT_EQ(frameLogRecord(early, "done\n"), "\r\n0999/05/01 09:05:07 done\n");
}

// 1234499ns is 1.234499ms and goes down to 1.234. Halves go up: 1500ns gives 0.002 and 2500ns
// gives 0.003, so ties are not rounded to even.
TEST(FormatElapsedMilliseconds, RoundsToThreeDecimals) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0.000"},           {1234567ns, "1.235"},      {1234499ns, "1.234"},
      {250ms, "250.000"},       {200000001ns, "200.000"},  {999ns, "0.001"},
      {1500ns, "0.002"},        {2500ns, "0.003"},         {5123456789ns, "5123.457"},
  };
  for (const auto& [elapsed, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(formatElapsedMilliseconds(elapsed), expected);
  }
}

// Values are unsigned 64-bit, so the largest one is printed in full with no sign. An empty span
// leaves the text as it is.
TEST(RenderStatement, ReplacesEachQuestionMarkByTheNextValue) {
  const std::uint64_t one[] = {7};
  const std::uint64_t largest[] = {18446744073709551615u};
  const std::uint64_t two[] = {1, 2};
  EXPECT_EQ(renderStatement("SELECT * FROM `websites`", {}), "SELECT * FROM `websites`");
  EXPECT_EQ(renderStatement("SELECT * FROM `website_domains` WHERE website_id = ?", one),
            "SELECT * FROM `website_domains` WHERE website_id = 7");
  EXPECT_EQ(renderStatement("a = ?", largest), "a = 18446744073709551615");
  EXPECT_EQ(renderStatement("? ? ?", two), "1 2 ?") << "a ? after the values are used up stays";
}

// Runs logRead into a pipe and returns what it wrote.
std::string logReadOutput(std::chrono::nanoseconds elapsed, const std::optional<ErrorValue>& error) {
  int ends[2];
  if (pipe(ends) != 0) return "pipe failed";
  const std::uint64_t values[] = {7};
  // The value 7 fills the statement's one ?, and 2 is the row count that appears as [rows:2].
  logRead(StatementLog{ends[1]}, kSite, elapsed, "w = ?", values, 2, error);
  // Closing the write end lets read return 0 once the record is drained. Otherwise the loop below
  // would wait for more input.
  close(ends[1]);
  std::string output;
  char buffer[4096];
  ssize_t count;
  while ((count = read(ends[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(count));
  close(ends[0]);
  return output;
}

// The slow threshold is strictly greater than 200ms, so exactly 200ms writes nothing.
TEST(LogRead, WritesNothingForAQuickSuccessfulReadOrOneOfExactly200ms) {
  EXPECT_EQ(logReadOutput(1ms, std::nullopt), "");
  EXPECT_EQ(logReadOutput(200ms, std::nullopt), "");
}

// 200ms plus 1ns is slow, yet it rounds to 200.000ms. logRead takes the current clock for the
// timestamp, so the pattern accepts any digits there.
TEST(LogRead, SlowFromOneNanosecondPast200ms) {
  const std::string output = logReadOutput(200ms + 1ns, std::nullopt);
  EXPECT_TRUE(std::regex_match(output, std::regex("\r\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                  "\x1b\\[32m.*SLOW SQL >= 200ms\n\x1b\\[0m\x1b\\[31;1m\\[200\\.000ms\\] "
                                                  "\x1b\\[33m\\[rows:2\\]\x1b\\[35m w = 7\x1b\\[0m\n")))
      << output;
}

// When an error is present the failing format wins, and no SLOW header appears even at 5s.
TEST(LogRead, FailingAndSlowIsRecordedOnlyAsFailing) {
  const std::string output = logReadOutput(5s, PlainError{"broken"});
  EXPECT_NE(output.find("\x1b[35;1mbroken\n"), std::string::npos) << output;
  EXPECT_NE(output.find("[rows:2]\x1b[0m w = 7\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("SLOW"), std::string::npos);
}

}  // namespace
