#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// An instant read from a text in a date column: the wall-clock date and time
// at its offset from UTC, and how its zone was given.
struct Time {
  enum class Zone {
    Utc,          // offset zero, written "Z" and "UTC"
    Abbreviated,  // an offset with the zone abbreviation it was read with
    OffsetOnly,   // an offset without an abbreviation
  };

  std::chrono::year_month_day date;
  std::chrono::nanoseconds timeOfDay{0};  // since the wall clock's midnight
  int offsetMinutes = 0;                  // east of UTC; zero for Zone::Utc
  Zone zone = Zone::Utc;
  std::string abbreviation;               // only for Zone::Abbreviated
};

// Recognizes the time forms that panel databases hold in columns declared
// DATE, DATETIME or TIMESTAMP; nothing when the whole text fits none of them.
std::optional<Time> recognizeTime(std::string_view text);

// 2024-05-01T10:00:00.5+08:00, or ...Z for UTC.
std::string formatRfc3339(const Time& time);

// 2024-05-01 10:00:00.5 +0800 CST: the long form, also read back by
// recognizeTime.
std::string formatLongForm(const Time& time);

// A point on the UTC time line, in whole seconds and the nanoseconds past
// them: wide enough for every year from 0000 to 9999, which a single count of
// nanoseconds is not.
struct Instant {
  std::chrono::sys_seconds seconds;
  std::chrono::nanoseconds subsecond{0};

  bool operator==(const Instant&) const = default;
};

Instant instantOf(const Time& time);
