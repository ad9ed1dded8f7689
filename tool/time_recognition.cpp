#include "time_recognition.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include <unicode/uchar.h>

#include "utf8.h"

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int kFractionDigits = 9;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads a text from left to right; each take* either consumes what it
// recognizes or leaves the cursor where it was and returns nothing.
struct Cursor {
  std::string_view rest;

  bool atEnd() const { return rest.empty(); }

  bool take(char c) {
    if (!rest.starts_with(c)) {
      return false;
    }
    rest.remove_prefix(1);
    return true;
  }

  std::size_t digitRunLength() const {
    return static_cast<std::size_t>(std::find_if_not(rest.begin(), rest.end(), isAsciiDigit) -
                                    rest.begin());
  }

  // Exactly `count` ASCII digits, read as a number.
  std::optional<int> takeNumber(std::size_t count) {
    if (digitRunLength() < count) {
      return std::nullopt;
    }
    int value = 0;
    std::from_chars(rest.data(), rest.data() + count, value);
    rest.remove_prefix(count);
    return value;
  }

  std::optional<int> takeNumberAtMost(std::size_t count, int largest) {
    const Cursor start = *this;
    const auto value = takeNumber(count);
    if (!value || *value > largest) {
      *this = start;
      return std::nullopt;
    }
    return value;
  }

  // A plus or a minus sign as +1 or -1.
  std::optional<int> takeSign() {
    if (take('+')) {
      return 1;
    }
    if (take('-')) {
      return -1;
    }
    return std::nullopt;
  }
};

std::optional<std::chrono::year_month_day> takeDate(Cursor& cursor) {
  const Cursor start = cursor;
  const auto year = cursor.takeNumber(4);
  const bool firstHyphen = year && cursor.take('-');
  const auto month = firstHyphen ? cursor.takeNumber(2) : std::nullopt;
  const bool secondHyphen = month && cursor.take('-');
  const auto day = secondHyphen ? cursor.takeNumber(2) : std::nullopt;
  if (!day) {
    cursor = start;
    return std::nullopt;
  }
  // ok() rejects month 00 or 13 and days the month lacks, such as 2023-02-29.
  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) {
    cursor = start;
    return std::nullopt;
  }
  return date;
}

// One or two digits, 0 to 23.
std::optional<int> takeHour(Cursor& cursor) {
  const std::size_t width = std::min<std::size_t>(cursor.digitRunLength(), 2);
  if (width == 0) {
    return std::nullopt;
  }
  return cursor.takeNumberAtMost(width, 23);
}

// Hours and two-digit minutes, joined by a colon.
std::optional<nanoseconds> takeHourMinute(Cursor& cursor) {
  const Cursor start = cursor;
  const auto hour = takeHour(cursor);
  const bool colon = hour && cursor.take(':');
  const auto minute = colon ? cursor.takeNumberAtMost(2, 59) : std::nullopt;
  if (!minute) {
    cursor = start;
    return std::nullopt;
  }
  return hours{*hour} + minutes{*minute};
}

// A point or a comma and one or more digits, of which the first nine count.
std::optional<nanoseconds> takeFraction(Cursor& cursor) {
  const Cursor start = cursor;
  if (!cursor.take('.') && !cursor.take(',')) {
    return std::nullopt;
  }
  const std::size_t length = cursor.digitRunLength();
  if (length == 0) {
    cursor = start;
    return std::nullopt;
  }
  const std::size_t counted = std::min<std::size_t>(length, kFractionDigits);
  long long value = 0;
  std::from_chars(cursor.rest.data(), cursor.rest.data() + counted, value);
  for (std::size_t i = counted; i < kFractionDigits; ++i) {
    value *= 10;
  }
  cursor.rest.remove_prefix(length);
  return nanoseconds{value};
}

// Hours, minutes and seconds with an optional fraction of a second.
std::optional<nanoseconds> takeTimeOfDay(Cursor& cursor) {
  const Cursor start = cursor;
  const auto hourMinute = takeHourMinute(cursor);
  const bool colon = hourMinute && cursor.take(':');
  const auto second = colon ? cursor.takeNumberAtMost(2, 59) : std::nullopt;
  if (!second) {
    cursor = start;
    return std::nullopt;
  }
  return *hourMinute + seconds{*second} + takeFraction(cursor).value_or(nanoseconds{0});
}

// A sign, two-digit hours and two-digit minutes, with `separator` between
// them when it is not '\0'; minutes east of UTC. Unlike a time of day, an
// offset's digits have no range: +24:00 and +00:60 are read as written.
// Whether the offset can be written again is hasTwoDigitHours' question.
std::optional<int> takeOffset(Cursor& cursor, char separator) {
  const Cursor start = cursor;
  const auto sign = cursor.takeSign();
  const auto hour = sign ? cursor.takeNumber(2) : std::nullopt;
  const bool separated = hour && (separator == '\0' || cursor.take(separator));
  const auto minute = separated ? cursor.takeNumber(2) : std::nullopt;
  if (!minute) {
    cursor = start;
    return std::nullopt;
  }
  return *sign * (*hour * 60 + *minute);
}

// Three to five ASCII letters, or a numeric abbreviation such as +08 or
// +0800, which is what an offset without a name is written as.
bool isZoneAbbreviation(std::string_view text) {
  if (text.size() >= 3 && text.size() <= 5 && std::all_of(text.begin(), text.end(), isAsciiLetter)) {
    return true;
  }
  const std::string_view digits = text.empty() ? text : text.substr(1);
  return (text.starts_with('+') || text.starts_with('-')) &&
         (digits.size() == 2 || digits.size() == 4) &&
         std::all_of(digits.begin(), digits.end(), isAsciiDigit);
}

// An offset is written from its total minutes (+00:60 as +01:00), always
// with two-digit hours, so one of 100 hours or more (-99:99) has no written
// form and a text that carries it is no time.
bool hasTwoDigitHours(int offsetMinutes) { return offsetMinutes > -100 * 60 && offsetMinutes < 100 * 60; }

Time timeAtOffset(std::chrono::year_month_day date, nanoseconds timeOfDay, int offsetMinutes) {
  if (offsetMinutes == 0) {
    return Time{.date = date, .timeOfDay = timeOfDay, .offsetMinutes = 0, .zone = Time::Zone::Utc, .abbreviation = {}};
  }
  return Time{.date = date,
              .timeOfDay = timeOfDay,
              .offsetMinutes = offsetMinutes,
              .zone = Time::Zone::OffsetOnly,
              .abbreviation = {}};
}

// The text without any part from the first "m=" on (unless that is at its
// start) and without white space at either end; times printed by some
// programs carry a monotonic clock reading there.
std::string_view longFormCandidate(std::string_view text) {
  const auto marker = text.find("m=");
  if (marker != std::string_view::npos && marker > 0) {
    text = text.substr(0, marker);
  }
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seenNonSpace = false;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decodeUtf8(text.substr(at));
    const std::size_t length = step.length == 0 ? 1 : static_cast<std::size_t>(step.length);
    if (step.length == 0 || !u_isUWhiteSpace(static_cast<UChar32>(step.codePoint))) {
      if (!seenNonSpace) {
        begin = at;
        seenNonSpace = true;
      }
      end = at + length;
    }
    at += length;
  }
  return text.substr(begin, end - begin);
}

// 2024-05-01 10:00:00.5 +0800 CST
std::optional<Time> recognizeLongForm(std::string_view text) {
  Cursor cursor{longFormCandidate(text)};
  const auto date = takeDate(cursor);
  if (!date || !cursor.take(' ')) {
    return std::nullopt;
  }
  const auto timeOfDay = takeTimeOfDay(cursor);
  if (!timeOfDay || !cursor.take(' ')) {
    return std::nullopt;
  }
  const auto offset = takeOffset(cursor, '\0');
  if (!offset || !cursor.take(' ') || !isZoneAbbreviation(cursor.rest)) {
    return std::nullopt;
  }
  // "UTC" wins over the numeric offset: the wall clock is taken as UTC.
  if (cursor.rest == "UTC") {
    return timeAtOffset(*date, *timeOfDay, 0);
  }
  if (!hasTwoDigitHours(*offset)) {
    return std::nullopt;
  }
  return Time{.date = *date,
              .timeOfDay = *timeOfDay,
              .offsetMinutes = *offset,
              .zone = Time::Zone::Abbreviated,
              .abbreviation = std::string(cursor.rest)};
}

enum class Clock {
  TimeOfDay,   // hours, minutes, seconds and an optional fraction
  HourMinute,  // hours and minutes
};

struct ShortForm {
  char separator;  // between the date and the clock
  Clock clock;
  bool offset;  // ±hh:mm directly after the clock
};

// In the order they are tried. Seconds without a fraction need no forms of
// their own: the fraction is optional in TimeOfDay.
constexpr ShortForm kShortForms[] = {
    {' ', Clock::TimeOfDay, true},   {'T', Clock::TimeOfDay, true},   //
    {' ', Clock::TimeOfDay, false},  {'T', Clock::TimeOfDay, false},  //
    {' ', Clock::HourMinute, false}, {'T', Clock::HourMinute, false},
};

std::optional<Time> recognizeShortForm(std::string_view text, const ShortForm& form) {
  Cursor cursor{text};
  const auto date = takeDate(cursor);
  if (!date || !cursor.take(form.separator)) {
    return std::nullopt;
  }
  const auto timeOfDay = form.clock == Clock::TimeOfDay ? takeTimeOfDay(cursor) : takeHourMinute(cursor);
  if (!timeOfDay) {
    return std::nullopt;
  }
  const auto offset = form.offset ? takeOffset(cursor, ':') : std::optional<int>{0};
  if (!offset || !cursor.atEnd() || !hasTwoDigitHours(*offset)) {
    return std::nullopt;
  }
  return timeAtOffset(*date, *timeOfDay, *offset);
}

std::optional<Time> recognizeDateAlone(std::string_view text) {
  Cursor cursor{text};
  const auto date = takeDate(cursor);
  if (!date || !cursor.atEnd()) {
    return std::nullopt;
  }
  return timeAtOffset(*date, nanoseconds{0}, 0);
}

void appendNumber(std::string& out, long long value, int width) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  const auto length = static_cast<int>(end - digits);
  out.append(static_cast<std::size_t>(std::max(0, width - length)), '0');
  out.append(digits, end);
}

void appendDate(std::string& out, std::chrono::year_month_day date) {
  appendNumber(out, static_cast<int>(date.year()), 4);
  out += '-';
  appendNumber(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  appendNumber(out, static_cast<unsigned>(date.day()), 2);
}

// hh:mm:ss, then a point and the fraction without trailing zeros when there
// is one.
void appendClock(std::string& out, nanoseconds timeOfDay) {
  const std::chrono::hh_mm_ss<nanoseconds> clock{timeOfDay};
  appendNumber(out, clock.hours().count(), 2);
  out += ':';
  appendNumber(out, clock.minutes().count(), 2);
  out += ':';
  appendNumber(out, clock.seconds().count(), 2);
  const auto fraction = clock.subseconds().count();
  if (fraction == 0) {
    return;
  }
  std::string digits;
  appendNumber(digits, fraction, kFractionDigits);
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out += digits;
}

// From the total minutes, so +00:60 comes out as +01:00.
void appendOffset(std::string& out, int offsetMinutes, std::string_view separator) {
  out += offsetMinutes < 0 ? '-' : '+';
  const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  appendNumber(out, magnitude / 60, 2);
  out += separator;
  appendNumber(out, magnitude % 60, 2);
}

}  // namespace

std::optional<Time> recognizeTime(std::string_view text) {
  if (auto time = recognizeLongForm(text)) {
    return time;
  }
  const std::string_view withoutZ = text.ends_with('Z') ? text.substr(0, text.size() - 1) : text;
  for (const ShortForm& form : kShortForms) {
    if (auto time = recognizeShortForm(withoutZ, form)) {
      return time;
    }
  }
  return recognizeDateAlone(withoutZ);
}

std::string formatRfc3339(const Time& time) {
  std::string out;
  appendDate(out, time.date);
  out += 'T';
  appendClock(out, time.timeOfDay);
  if (time.offsetMinutes == 0) {
    out += 'Z';
  } else {
    appendOffset(out, time.offsetMinutes, ":");
  }
  return out;
}

std::string formatLongForm(const Time& time) {
  std::string out;
  appendDate(out, time.date);
  out += ' ';
  appendClock(out, time.timeOfDay);
  out += ' ';
  appendOffset(out, time.offsetMinutes, "");
  out += ' ';
  switch (time.zone) {
    case Time::Zone::Utc:
      out += "UTC";
      break;
    case Time::Zone::Abbreviated:
      out += time.abbreviation;
      break;
    case Time::Zone::OffsetOnly:
      appendOffset(out, time.offsetMinutes, "");
      break;
  }
  return out;
}

Instant instantOf(const Time& time) {
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(time.timeOfDay);
  return Instant{std::chrono::sys_days{time.date} + wholeSeconds - minutes{time.offsetMinutes},
                 time.timeOfDay - wholeSeconds};
}
