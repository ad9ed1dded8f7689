/*
 * Builds and writes the records for reads that failed or ran slow and for a database that failed
 * to open. logRead filters out unremarkable reads, takes a local time stamp, fills each "?" of the
 * statement with its bound value and picks the failing or slow message. writeLogRecord then frames
 * that message with the stamp and passes it to writeToConsole on the log's descriptor. Messages
 * wrap the call site, elapsed time, row count and statement in ANSI colour codes.
 */
#include "statement_log.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "console.h"

std::string renderStatement(std::string_view statement, std::span<const std::uint64_t> values) {
  std::string rendered;
  // Twenty characters per value is the width of the largest 64-bit number in decimal, so rendering
  // rarely needs to grow the string.
  rendered.reserve(statement.size() + 20 * values.size());
  for (const char c : statement) {
    // Values fill the placeholders in order. A "?" left over once the values run out stays as
    // written, and surplus values are dropped: "a=? and b=?" with {7} gives "a=7 and b=?".
    if (c == '?' && !values.empty()) {
      rendered += std::to_string(values.front());
      values = values.subspan(1);
      continue;
    }
    rendered += c;
  }
  return rendered;
}

std::string formatElapsedMilliseconds(std::chrono::nanoseconds elapsed) {
  // For example, 1234567 ns becomes 1.234567 ms and prints as "1.235".
  const double milliseconds = static_cast<double>(elapsed.count()) / 1e6;
  char buffer[64];
  // Even the largest nanosecond count is about 9.2e12 ms, seventeen characters with three
  // decimals, so the buffer always has room.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, milliseconds, std::chars_format::fixed, 3);
  return std::string(buffer, result.ptr);
}

std::string failingReadMessage(CallSite callSite, std::string_view errorText, std::chrono::nanoseconds elapsed,
                               std::uint64_t rowsRead, std::string_view renderedStatement) {
  std::string message = "\x1b[31;1m" + printCallSite(callSite) + " \x1b[35;1m";
  message += errorText;
  message += "\n\x1b[0m\x1b[33m[" + formatElapsedMilliseconds(elapsed) + "ms] \x1b[34;1m[rows:" +
             std::to_string(rowsRead) + "]\x1b[0m ";
  message += renderedStatement;
  return message;
}

std::string slowReadMessage(CallSite callSite, std::chrono::nanoseconds elapsed, std::uint64_t rowsRead,
                            std::string_view renderedStatement) {
  std::string message = "\x1b[32m" + printCallSite(callSite) + " \x1b[33mSLOW SQL >= " +
                        std::to_string(kSlowThreshold.count()) + "ms\n\x1b[0m\x1b[31;1m[" +
                        formatElapsedMilliseconds(elapsed) + "ms] \x1b[33m[rows:" + std::to_string(rowsRead) +
                        "]\x1b[35m ";
  message += renderedStatement;
  message += "\x1b[0m";
  return message;
}

std::string openFailureMessage(CallSite callSite, std::string_view errorText) {
  std::string message = "\x1b[35m" + printCallSite(callSite) +
                        "\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize database, got error ";
  message += errorText;
  return message;
}

std::string frameLogRecord(const std::tm& localTime, std::string_view message) {
  char stamp[64];
  // std::tm counts years from 1900 and months from 0, hence the offsets.
  const int length = std::snprintf(stamp, sizeof stamp, "\r\n%04d/%02d/%02d %02d:%02d:%02d ", localTime.tm_year + 1900,
                                   localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                                   localTime.tm_sec);
  std::string record(stamp, static_cast<std::size_t>(length));
  record += message;
  // The stamp makes the record non-empty, so back() always has a character to read.
  if (record.back() != '\n') record += '\n';
  return record;
}

std::tm localTimeNow() {
  // Not std::time: the coarse clock behind it lags by up to a kernel tick,
  // so a record made just after a full second could carry the one before.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm localTime{};
  localtime_r(&now.tv_sec, &localTime);
  return localTime;
}

void writeLogRecord(const StatementLog& log, const std::tm& localTime, std::string_view message) {
  writeToConsole(log.descriptor, frameLogRecord(localTime, message));
}

// The clock is read before the message is made, so the stamp is the moment
// the event was logged, not the moment its text was ready.
void logRead(const StatementLog& log, CallSite callSite, std::chrono::nanoseconds elapsed, std::string_view statement,
             std::span<const std::uint64_t> values, std::uint64_t rowsRead, const std::optional<ErrorValue>& error) {
  // A failed read is always recorded, whatever its time. A read that succeeded is recorded only
  // when it took strictly longer than the threshold, so exactly 200 ms passes silently.
  if (!error && elapsed <= kSlowThreshold) return;
  const std::tm now = localTimeNow();
  const std::string rendered = renderStatement(statement, values);
  writeLogRecord(log, now,
                 error ? failingReadMessage(callSite, errorText(*error), elapsed, rowsRead, rendered)
                       : slowReadMessage(callSite, elapsed, rowsRead, rendered));
}

// Unlike reads, a failed opening is recorded unconditionally.
void logOpenFailure(const StatementLog& log, CallSite callSite, const ErrorValue& error) {
  const std::tm now = localTimeNow();
  writeLogRecord(log, now, openFailureMessage(callSite, errorText(error)));
}
