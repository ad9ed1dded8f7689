#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <unistd.h>

#include "call_site.h"
#include "database_error.h"

// Where failing and slow reads and a failed opening are recorded: standard
// output, one unbuffered write per record, always in colour.
struct StatementLog {
  int descriptor = STDOUT_FILENO;
};

// A read that takes longer than this, without failing, is recorded as slow.
inline constexpr std::chrono::milliseconds kSlowThreshold{200};

// Records a finished read: as failing when it has an error, as slow when it
// took longer than kSlowThreshold, else not at all.
void logRead(const StatementLog& log, CallSite callSite, std::chrono::nanoseconds elapsed, std::string_view statement,
             std::span<const std::uint64_t> values, std::uint64_t rowsRead, const std::optional<ErrorValue>& error);

void logOpenFailure(const StatementLog& log, CallSite callSite, const ErrorValue& error);

// The statement with each "?" replaced by the next bound value in decimal.
std::string renderStatement(std::string_view statement, std::span<const std::uint64_t> values);

// Milliseconds with exactly three decimals, rounded to nearest, ties to even.
std::string formatElapsedMilliseconds(std::chrono::nanoseconds elapsed);

std::string failingReadMessage(CallSite callSite, std::string_view errorText, std::chrono::nanoseconds elapsed,
                               std::uint64_t rowsRead, std::string_view renderedStatement);
std::string slowReadMessage(CallSite callSite, std::chrono::nanoseconds elapsed, std::uint64_t rowsRead,
                            std::string_view renderedStatement);
std::string openFailureMessage(CallSite callSite, std::string_view errorText);

// "\r\nYYYY/MM/DD HH:MM:SS " + message + "\n" (the line feed only when the
// message lacks one).
std::string frameLogRecord(const std::tm& localTime, std::string_view message);

// The local date and time now, from the real-time clock.
std::tm localTimeNow();

// Frames `message` with `localTime` and writes it in one go.
void writeLogRecord(const StatementLog& log, const std::tm& localTime, std::string_view message);
