/*
 * Tests recognizeTime, which reads a text as a Time or yields nothing, together with
 * formatRfc3339, formatLongForm and instantOf, which places a Time on the UTC time line. The cases
 * cover short ISO-like forms, long forms with a four-digit offset and a zone name, texts that must
 * be rejected, and offsets beyond a day. They also cover formatting of hand-built Times, round
 * trips through the long form, and instants. The two helpers turn a failed recognition into a
 * fixed marker, so a mismatch prints as readable text on both sides.
 */
#include "time_recognition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;

// No formatted time can equal this marker, because every formatted time starts with digits.
constexpr std::string_view kNotRecognized = "(not recognized)";

std::string rfc3339Of(std::string_view text) {
  const auto time = recognizeTime(text);
  return time ? formatRfc3339(*time) : std::string(kNotRecognized);
}

std::string longFormOf(std::string_view text) {
  const auto time = recognizeTime(text);
  return time ? formatLongForm(*time) : std::string(kNotRecognized);
}

// One input text and the RFC 3339 text it must be written back as.
struct RecognitionCase {
  std::string_view text;
  std::string_view rfc3339;
};

TEST(TimeRecognition, ShortForms) {
  // Date and time are split by a space or a T. A Z is optional and is ignored after a numeric
  // offset. An offset of zero, with either sign, is written as Z. A fraction may start with a dot
  // or a comma. Digits past the ninth are cut, not rounded: .0000000009 gives no fraction at all.
  // The hour may have one digit, and seconds may be missing. Year 0000 is accepted.
  const std::vector<RecognitionCase> cases = {
      {"2024-05-01 10:00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00+08:00", "2024-05-01T10:00:00+08:00"},
      {"2024-05-01T10:00:00-05:30", "2024-05-01T10:00:00-05:30"},
      {"2024-05-01 10:00:00+08:00Z", "2024-05-01T10:00:00+08:00"},
      {"2024-05-01 10:00:00-00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00+00:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00.5", "2024-05-01T10:00:00.5Z"},
      {"2024-05-01 10:00:00,25", "2024-05-01T10:00:00.25Z"},
      {"2024-05-01T10:00:00.000123Z", "2024-05-01T10:00:00.000123Z"},
      {"2024-05-01 10:00:00.123456789987", "2024-05-01T10:00:00.123456789Z"},
      {"2024-05-01 10:00:00.0000000009", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00.5+08:00", "2024-05-01T10:00:00.5+08:00"},
      {"2024-05-01 9:05:07", "2024-05-01T09:05:07Z"},
      {"2024-05-01 0:00:00", "2024-05-01T00:00:00Z"},
      {"2024-05-01 23:59:59", "2024-05-01T23:59:59Z"},
      {"2024-05-01 10:00", "2024-05-01T10:00:00Z"},
      {"2024-05-01T7:30Z", "2024-05-01T07:30:00Z"},
      {"2024-05-01", "2024-05-01T00:00:00Z"},
      {"2024-05-01Z", "2024-05-01T00:00:00Z"},
      {"2024-02-29", "2024-02-29T00:00:00Z"},
      {"2000-02-29 12:00:00", "2000-02-29T12:00:00Z"},
      {"0000-01-01", "0000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rfc3339Of(c.text), c.rfc3339);
  }
}

TEST(TimeRecognition, TextsThatFitNoForm) {
  // The year takes exactly four digits, the month and day two each. Minutes and seconds take two
  // digits, and the hour stops at 23. A fraction needs a digit after its dot. The short form has
  // no surrounding spaces and one separator only. An offset needs two-digit hours and a colon, and
  // it is rejected when seconds are missing, although a Z after minutes is fine. A leap day is
  // accepted only in Gregorian leap years, so a century year must divide by 400.
  const std::vector<std::string_view> texts = {
      "",
      "Z",
      "2023-02-29",
      "1900-02-29",
      "2024-04-31",
      "2024-13-01",
      "2024-00-10",
      "2024-05-00",
      "2024-5-01",
      "24-05-01",
      "20240-05-01",
      "2024-05-01 24:00:00",
      "2024-05-01 10:60:00",
      "2024-05-01 10:00:60",
      "2024-05-01 10:0:00",
      "2024-05-01 100:00:00",
      "2024-05-01 10",
      "2024-05-01 10:00:00.",
      "2024-05-01 10:00:00.5.",
      "2024-05-01 10:00:00 extra",
      "2024-05-01 10:00:00ZZ",
      "2024-05-01  10:00:00",
      "2024-05-01X10:00:00",
      " 2024-05-01 10:00:00",
      "2024-05-01 10:00:00 ",
      "2024-05-01 10:00:00+8:00",
      "2024-05-01 10:00:00+100:39",
      "2024-05-01 10:00:00+0800",
      "2024-05-01 10:00:00+08",
      "2024-05-01 10:00:00 +08:00",
      "2024-05-01 10:00+08:00",
      "2024-05-01 10:00:00 m=+0.001",
      "twenty twenty-four",
  };
  for (const auto text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(recognizeTime(text).has_value());
  }
}

// One input text with its expected long form and RFC 3339 form.
struct LongFormCase {
  std::string_view text;
  std::string_view longForm;
  std::string_view rfc3339;
};

// Each text reads as a time that is written back in both forms.
void expectBothForms(const std::vector<LongFormCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(longFormOf(c.text), c.longForm);
    EXPECT_EQ(rfc3339Of(c.text), c.rfc3339);
  }
}

TEST(TimeRecognition, LongForm) {
  // The long form is date, time, a signed four-digit offset and a zone name. Surrounding
  // whitespace is trimmed, including no-break and ideographic spaces. A trailing m= part is cut
  // even with no space before it. A fraction's comma is written back as a dot. A zone name may be
  // mixed-case letters, or a signed numeric name such as +0530 or +08, which is kept as written.
  const std::vector<LongFormCase> cases = {
      {"2024-05-01 10:00:00 +0000 UTC", "2024-05-01 10:00:00 +0000 UTC", "2024-05-01T10:00:00Z"},
      {"  2024-05-01 10:00:00.001 +0000 UTC m=+0.001  ", "2024-05-01 10:00:00.001 +0000 UTC",
       "2024-05-01T10:00:00.001Z"},
      {"2024-05-01 10:00:00 +0000 UTCm=+0.001", "2024-05-01 10:00:00 +0000 UTC", "2024-05-01T10:00:00Z"},
      {"\t2024-05-01 10:00:00 +0000 UTC\r\n", "2024-05-01 10:00:00 +0000 UTC", "2024-05-01T10:00:00Z"},
      {"\u00a02024-05-01 10:00:00 +0000 UTC\u3000", "2024-05-01 10:00:00 +0000 UTC", "2024-05-01T10:00:00Z"},
      // "UTC" keeps the wall clock and drops the numeric offset.
      {"2024-05-01 10:00:00 +0800 UTC", "2024-05-01 10:00:00 +0000 UTC", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00 +2400 UTC", "2024-05-01 10:00:00 +0000 UTC", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00 +0800 CST", "2024-05-01 10:00:00 +0800 CST", "2024-05-01T10:00:00+08:00"},
      {"2024-05-01 9:00:00,5 -0500 EST", "2024-05-01 09:00:00.5 -0500 EST", "2024-05-01T09:00:00.5-05:00"},
      {"2024-05-01 10:00:00 +0000 GMT", "2024-05-01 10:00:00 +0000 GMT", "2024-05-01T10:00:00Z"},
      {"2024-05-01 10:00:00 +1000 ChST", "2024-05-01 10:00:00 +1000 ChST", "2024-05-01T10:00:00+10:00"},
      {"2024-05-01 10:00:00 +0200 CEST", "2024-05-01 10:00:00 +0200 CEST", "2024-05-01T10:00:00+02:00"},
      {"2024-05-01 10:00:00 +0530 +0530", "2024-05-01 10:00:00 +0530 +0530", "2024-05-01T10:00:00+05:30"},
      {"2024-05-01 10:00:00 +0800 +08", "2024-05-01 10:00:00 +0800 +08", "2024-05-01T10:00:00+08:00"},
      {"2024-05-01 10:00:00 -0330 -03", "2024-05-01 10:00:00 -0330 -03", "2024-05-01T10:00:00-03:30"},
  };
  expectBothForms(cases);
}

// An offset's digits have no range; it is written from its total minutes,
// so it fits only when its hours then take two digits.
TEST(TimeRecognition, OffsetsBeyondAClock) {
  // The offset is taken as total minutes and written from them. +00:60 is 60 minutes, written
  // +0100. -98:99 is 98×60+99 = 5979 minutes, which is 99 hours 39 minutes, written -9939.
  const std::vector<LongFormCase> cases = {
      {"2024-05-01 10:00:00+24:00", "2024-05-01 10:00:00 +2400 +2400", "2024-05-01T10:00:00+24:00"},
      {"2024-05-01 10:00:00+00:60", "2024-05-01 10:00:00 +0100 +0100", "2024-05-01T10:00:00+01:00"},
      {"2024-05-01T10:00:00-98:99", "2024-05-01 10:00:00 -9939 -9939", "2024-05-01T10:00:00-99:39"},
      {"2024-05-01 10:00:00 +9959 XYZ", "2024-05-01 10:00:00 +9959 XYZ", "2024-05-01T10:00:00+99:59"},
  };
  expectBothForms(cases);
}

TEST(TimeRecognition, OffsetsWithoutATwoDigitFormFitNot) {
  // Each of these needs three hour digits. 99:60 is 6000 minutes, which is 100 hours. 99:99 is
  // 6039 minutes, which is 100 hours 39 minutes. 9960 and 9999 overflow the same way.
  const std::vector<std::string_view> texts = {
      "2024-05-01 10:00:00+99:60",
      "2024-05-01T10:00:00-99:99",
      "2024-05-01 10:00:00 +9960 XYZ",
      "2024-05-01 10:00:00 -9999 -9999",
  };
  for (const std::string_view text : texts) {
    EXPECT_FALSE(recognizeTime(text).has_value()) << text;
  }
}

TEST(TimeRecognition, LongFormsThatFitNot) {
  // A letter zone name needs three to five letters, so two or six fail, and a digit inside one
  // fails too. A numeric name needs a sign and two or four digits. The zone name is required. The
  // offset takes four digits without a colon. Seconds are required, and the parts are split by
  // single spaces with nothing after the name.
  const std::vector<std::string_view> texts = {
      "2024-05-01 10:00:00 +0800 AB",
      "2024-05-01 10:00:00 +0800 ABCDEF",
      "2024-05-01 10:00:00 +0800 C1T",
      "2024-05-01 10:00:00 +0800 +080",
      "2024-05-01 10:00:00 +0800 +8",
      "2024-05-01 10:00:00 +0800 0800",
      "2024-05-01 10:00:00 +0800",
      "2024-05-01 10:00:00 +08:00 CST",
      "2024-05-01 10:00:00 +800 CST",
      "2024-05-01 10:00:00 -10039 -10039",
      "2024-05-01 10:00 +0000 UTC",
      "2024-05-01 10:00:00  +0000 UTC",
      "2024-05-01 10:00:00 +0000 UTC extra",
      "2023-02-29 10:00:00 +0000 UTC",
      // "m=" at the very start is no suffix to cut.
      "m=2024-05-01 10:00:00 +0000 UTC",
  };
  for (const auto text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(recognizeTime(text).has_value());
  }
}

// All Times built here fall on one fixed date. Only the time of day, the offset, the zone kind and
// the name vary.
Time makeTime(std::chrono::nanoseconds timeOfDay, int offsetMinutes, Time::Zone zone, std::string abbreviation) {
  return Time{.date = std::chrono::year{2024} / 5 / 1,
              .timeOfDay = timeOfDay,
              .offsetMinutes = offsetMinutes,
              .zone = zone,
              .abbreviation = std::move(abbreviation)};
}

struct FormattingCase {
  Time time;
  std::string_view rfc3339;
  std::string_view longForm;
};

TEST(TimeRecognition, Formatting) {
  // Fractions drop trailing zeros: 500ms gives .5 and 1ns gives .000000001. A zero offset is
  // written as Z in RFC 3339 even with a zone name such as GMT. An offset-only Time repeats its
  // offset as the name, so -90 minutes gives -0130 -0130.
  const std::vector<FormattingCase> cases = {
      {makeTime(10h, 0, Time::Zone::Utc, ""), "2024-05-01T10:00:00Z", "2024-05-01 10:00:00 +0000 UTC"},
      {makeTime(10h + 500ms, 480, Time::Zone::Abbreviated, "CST"), "2024-05-01T10:00:00.5+08:00",
       "2024-05-01 10:00:00.5 +0800 CST"},
      {makeTime(10h + 123us, -90, Time::Zone::OffsetOnly, ""), "2024-05-01T10:00:00.000123-01:30",
       "2024-05-01 10:00:00.000123 -0130 -0130"},
      {makeTime(23h + 59min + 59s + 999999999ns, 0, Time::Zone::Abbreviated, "GMT"),
       "2024-05-01T23:59:59.999999999Z", "2024-05-01 23:59:59.999999999 +0000 GMT"},
      {makeTime(1h + 2min + 3s + 1ns, 840, Time::Zone::OffsetOnly, ""), "2024-05-01T01:02:03.000000001+14:00",
       "2024-05-01 01:02:03.000000001 +1400 +1400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.longForm);
    EXPECT_EQ(formatRfc3339(c.time), c.rfc3339);
    EXPECT_EQ(formatLongForm(c.time), c.longForm);
  }
}

// The list holds one Time for each Zone kind. Writing the long form and reading it back must give
// the same long form, the same RFC 3339 text and the same instant.
TEST(TimeRecognition, LongFormReadsBackForEveryZone) {
  const std::vector<Time> times = {
      makeTime(10h, 0, Time::Zone::Utc, ""),
      makeTime(10h + 250ms, 480, Time::Zone::Abbreviated, "CST"),
      makeTime(10h, -345, Time::Zone::OffsetOnly, ""),
      makeTime(7h + 1ns, 60, Time::Zone::OffsetOnly, ""),
  };
  for (const auto& time : times) {
    const std::string longForm = formatLongForm(time);
    SCOPED_TRACE(longForm);
    const auto readBack = recognizeTime(longForm);
    ASSERT_TRUE(readBack.has_value());
    EXPECT_EQ(formatLongForm(*readBack), longForm);
    EXPECT_EQ(formatRfc3339(*readBack), formatRfc3339(time));
    EXPECT_EQ(instantOf(*readBack), instantOf(time));
  }
}

// instant is built from a time point and, where given, a separate sub-second part.
struct InstantCase {
  std::string_view text;
  Instant instant;
};

TEST(TimeRecognition, InstantOnTheUtcTimeLine) {
  using std::chrono::sys_days;
  const sys_days mayFirst{std::chrono::year{2024} / 5 / 1};
  // The instant is the wall clock minus the offset. 10:00:00.5 at +08:00 is 02:00:00.5 UTC. 00:30
  // at +01:00 falls 30 minutes before the day starts. 22:00 at -05:00 is 27 hours after it. A UTC
  // zone name ignores even a +9999 offset. Offsets of up to 99:59 reach beyond the date's own day.
  const std::vector<InstantCase> cases = {
      {"2024-05-01 10:00:00", {mayFirst + 10h}},
      {"2024-05-01 10:00:00.5+08:00", {mayFirst + 2h, 500ms}},
      {"2024-05-01 00:30:00+01:00", {mayFirst - 30min}},
      {"2024-05-01 22:00:00-05:00", {mayFirst + 27h}},
      {"2024-05-01 10:00:00 +0800 CST", {mayFirst + 2h}},
      {"2024-05-01 10:00:00 +0800 UTC", {mayFirst + 10h}},
      {"2024-05-01 10:00:00 +9999 UTC", {mayFirst + 10h}},
      {"2024-05-01 10:00:00+24:00", {mayFirst - 14h}},
      // Far outside what a count of nanoseconds since 1970 can hold.
      {"0000-01-01 00:00:00 -2359 ABC", {sys_days{std::chrono::year{0} / 1 / 1} + 23h + 59min}},
      {"9999-12-31 23:59:59.999999999+00:00",
       {sys_days{std::chrono::year{9999} / 12 / 31} + 23h + 59min + 59s, 999999999ns}},
      {"9999-12-31 23:59:59-99:59", {sys_days{std::chrono::year{9999} / 12 / 31} + 23h + 59min + 59s + 5999min}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto time = recognizeTime(c.text);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(instantOf(*time), c.instant);
  }
}

}  // namespace
