/*
 * Checks, table by table, how a ColumnValue of each kind (null, integer, real, text, bytes, time)
 * is printed as text and stored into text, unsigned and signed fields, and how conversion and scan
 * failures are worded. Each test builds a vector of cases and loops over it, naming the case with
 * SCOPED_TRACE so a mismatch shows which one failed. The integer tests start every field at a
 * sentinel, so a null or failing conversion can be seen to leave the field alone. The expected
 * reasons quote the value in the form valueText gives it.
 */
#include "value_conversion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// NaN compares unequal to itself, so its cases check only the text produced or the field left
// untouched, never a NaN value read back.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each result of recognizeTime is dereferenced without a check, so these three literals must
// parse. They differ in zone: none given, a named zone with a fraction of a second, and a bare
// numeric offset whose printed zone name is the offset itself.
Time utcTime() { return *recognizeTime("2024-05-01 10:00:00"); }
Time chinaTime() { return *recognizeTime("2024-05-01 10:00:00.25 +0800 CST"); }
Time offsetTime() { return *recognizeTime("2024-05-01 10:00:00-05:30"); }

// A double and the exact text formatReal must give for it.
struct RealCase {
  double value;
  std::string_view text;
};

// The texts use the shortest digits that read back to the same double. They are plain while the
// decimal exponent is from -4 to 5 and otherwise take an e, a sign and at least two exponent
// digits: 999999 stays plain, 1234567 gives 1.234567e+06 and 0.00012345 stays plain while 1e-05
// does not. The sign of -0 is kept, infinities carry a sign and NaN has none.
TEST(ValueConversion, RealTexts) {
  const std::vector<RealCase> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {7.0, "7"},
      {7.5, "7.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {250.0, "250"},
      {8080.0, "8080"},
      {999999.0, "999999"},
      {123456.0, "123456"},
      {123456.789, "123456.789"},
      {100000.5, "100000.5"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {-0.0001, "-0.0001"},
      {1e6, "1e+06"},
      {-1e6, "-1e+06"},
      {1234567.0, "1.234567e+06"},
      {12345678.0, "1.2345678e+07"},
      {1e-05, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {1e21, "1e+21"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
      {kInfinity, "+Inf"},
      {-kInfinity, "-Inf"},
      {kNaN, "NaN"},
  };
  // Each case is checked twice, so a real prints the same alone and inside a ColumnValue.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatReal(c.value), c.text);
    EXPECT_EQ(valueText(ColumnValue{c.value}), c.text);
  }
}

// Any value with its expected text; the text-field and scan-reason tables use it as well.
struct TextCase {
  ColumnValue value;
  std::string_view text;
};

// Texts and bytes pass through byte for byte, NUL and bytes outside UTF-8 included; the sv
// literals keep the NUL that a plain literal would end at. Times print the fraction only when it
// is nonzero, then a numeric offset and a zone name.
TEST(ValueConversion, ValueTexts) {
  const std::vector<TextCase> cases = {
      {std::int64_t{123}, "123"},
      {std::int64_t{-5}, "-5"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {7.5, "7.5"},
      {TextValue{"a\0b\xff"sv}, "a\0b\xff"sv},
      {TextValue{""}, ""},
      {BytesValue{"\x00\x01\xfe"sv}, "\x00\x01\xfe"sv},
      {utcTime(), "2024-05-01 10:00:00 +0000 UTC"},
      {chinaTime(), "2024-05-01 10:00:00.25 +0800 CST"},
      {offsetTime(), "2024-05-01 10:00:00 -0530 -0530"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valueText(c.value), c.text);
  }
}

// Null leaves the field as it was, as the sentinel shows, and every other kind overwrites it.
// Reals use the formatReal form, while times change to the RFC 3339 form with a T and either Z or
// a colon offset, unlike valueText.
TEST(ValueConversion, IntoTextField) {
  const std::vector<TextCase> cases = {
      {NullValue{}, "untouched"},
      {std::int64_t{123}, "123"},
      {std::int64_t{-42}, "-42"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {TextValue{"shop.example"}, "shop.example"},
      {TextValue{""}, ""},
      {BytesValue{"\xff\x00raw"sv}, "\xff\x00raw"sv},
      {BytesValue{""}, ""},
      {utcTime(), "2024-05-01T10:00:00Z"},
      {chinaTime(), "2024-05-01T10:00:00.25+08:00"},
      {offsetTime(), "2024-05-01T10:00:00-05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Reset for each case, so one case's result cannot carry into the next.
    std::string field = "untouched";
    convertToText(c.value, field);
    EXPECT_EQ(field, c.text);
  }
}

// One integer case: the field's expected content after the call and the expected failure text,
// absent on success.
template <typename Integer>
struct IntegerCase {
  ColumnValue value;
  Integer field;                      // after the conversion; starts at kUntouched
  std::optional<std::string> reason;  // of the failure
};

// The starting value of every integer field; expecting it back means the call left the field
// alone, for null or on failure.
constexpr std::int64_t kUntouched = 777;

// Reals succeed only when their printed text is plain digits: 999999.0 passes, but 1e6 ("1e+06"),
// 1e-05 and -0 ("-0") fail as invalid syntax. Texts and bytes take ASCII digits with leading
// zeros, up to 18446744073709551615, and one more is out of range. Signs, spaces, empty input,
// negative integers and times are invalid syntax.
TEST(ValueConversion, IntoUnsignedField) {
  const std::vector<IntegerCase<std::uint64_t>> cases = {
      {NullValue{}, kUntouched, std::nullopt},
      {std::int64_t{42}, 42, std::nullopt},
      {std::int64_t{0}, 0, std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), 9223372036854775807u, std::nullopt},
      {std::int64_t{-5}, kUntouched, R"(converting integer ("-5") to a uint64: invalid syntax)"},
      {std::numeric_limits<std::int64_t>::min(), kUntouched,
       R"(converting integer ("-9223372036854775808") to a uint64: invalid syntax)"},
      {8080.0, 8080, std::nullopt},
      {0.0, 0, std::nullopt},
      {999999.0, 999999, std::nullopt},
      {-0.0, kUntouched, R"(converting real ("-0") to a uint64: invalid syntax)"},
      {-1.0, kUntouched, R"(converting real ("-1") to a uint64: invalid syntax)"},
      {7.5, kUntouched, R"(converting real ("7.5") to a uint64: invalid syntax)"},
      {1000000.0, kUntouched, R"(converting real ("1e+06") to a uint64: invalid syntax)"},
      {1e-05, kUntouched, R"(converting real ("1e-05") to a uint64: invalid syntax)"},
      {kNaN, kUntouched, R"(converting real ("NaN") to a uint64: invalid syntax)"},
      {kInfinity, kUntouched, R"(converting real ("+Inf") to a uint64: invalid syntax)"},
      {TextValue{"42"}, 42, std::nullopt},
      {TextValue{"042"}, 42, std::nullopt},
      {TextValue{"18446744073709551615"}, 18446744073709551615u, std::nullopt},
      {TextValue{"18446744073709551616"}, kUntouched,
       R"(converting text ("18446744073709551616") to a uint64: value out of range)"},
      {TextValue{" 42"}, kUntouched, R"(converting text (" 42") to a uint64: invalid syntax)"},
      {TextValue{"+42"}, kUntouched, R"(converting text ("+42") to a uint64: invalid syntax)"},
      {TextValue{""}, kUntouched, R"(converting text ("") to a uint64: invalid syntax)"},
      {TextValue{"4\n\xff"}, kUntouched, R"(converting text ("4\n\xff") to a uint64: invalid syntax)"},
      {BytesValue{"7"}, 7, std::nullopt},
      {BytesValue{""}, kUntouched, R"(converting bytes ("") to a uint64: invalid syntax)"},
      {BytesValue{"\x00"sv}, kUntouched, R"(converting bytes ("\x00") to a uint64: invalid syntax)"},
      {utcTime(), kUntouched, R"(converting time ("2024-05-01 10:00:00 +0000 UTC") to a uint64: invalid syntax)"},
  };
  for (const auto& c : cases) {
    // The case holds no text of its own, so the trace shows the value as valueText prints it.
    SCOPED_TRACE(valueText(c.value));
    std::uint64_t field = kUntouched;
    // Both the reason and the field are checked, so a failure must leave the sentinel in place and
    // never a partial value.
    EXPECT_EQ(convertToUnsigned(c.value, field), c.reason);
    EXPECT_EQ(field, c.field);
  }
}

// Same shape as the unsigned table, but a leading + or - is accepted. -0.0 gives 0 here because
// its text "-0" is a valid signed number. Both int64 limits read from text, and one past either
// end is out of range.
TEST(ValueConversion, IntoSignedField) {
  const std::vector<IntegerCase<std::int64_t>> cases = {
      {NullValue{}, kUntouched, std::nullopt},
      {std::int64_t{-5}, -5, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {8080.0, 8080, std::nullopt},
      {-42.0, -42, std::nullopt},
      {-0.0, 0, std::nullopt},
      {1000000.0, kUntouched, R"(converting real ("1e+06") to a int64: invalid syntax)"},
      {-1000000.0, kUntouched, R"(converting real ("-1e+06") to a int64: invalid syntax)"},
      {7.5, kUntouched, R"(converting real ("7.5") to a int64: invalid syntax)"},
      {-kInfinity, kUntouched, R"(converting real ("-Inf") to a int64: invalid syntax)"},
      {TextValue{"+80"}, 80, std::nullopt},
      {TextValue{"-80"}, -80, std::nullopt},
      {TextValue{"9223372036854775807"}, std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {TextValue{"9223372036854775808"}, kUntouched,
       R"(converting text ("9223372036854775808") to a int64: value out of range)"},
      {TextValue{"-9223372036854775808"}, std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {TextValue{"-9223372036854775809"}, kUntouched,
       R"(converting text ("-9223372036854775809") to a int64: value out of range)"},
      {TextValue{"-"}, kUntouched, R"(converting text ("-") to a int64: invalid syntax)"},
      {TextValue{""}, kUntouched, R"(converting text ("") to a int64: invalid syntax)"},
      {TextValue{"80 "}, kUntouched, R"(converting text ("80 ") to a int64: invalid syntax)"},
      {BytesValue{"-3"}, -3, std::nullopt},
      {BytesValue{""}, kUntouched, R"(converting bytes ("") to a int64: invalid syntax)"},
      {utcTime(), kUntouched, R"(converting time ("2024-05-01 10:00:00 +0000 UTC") to a int64: invalid syntax)"},
      {chinaTime(), kUntouched,
       R"(converting time ("2024-05-01 10:00:00.25 +0800 CST") to a int64: invalid syntax)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(valueText(c.value));
    std::int64_t field = kUntouched;
    EXPECT_EQ(convertToSigned(c.value, field), c.reason);
    EXPECT_EQ(field, c.field);
  }
}

// The reason names the value's kind and the target type passed in, null included.
TEST(ValueConversion, UnsupportedScanReasons) {
  const std::vector<TextCase> cases = {
      {NullValue{}, "unsupported Scan, storing null into Website"},
      {std::int64_t{1}, "unsupported Scan, storing integer into Website"},
      {1.5, "unsupported Scan, storing real into Website"},
      {TextValue{"x"}, "unsupported Scan, storing text into Website"},
      {BytesValue{""}, "unsupported Scan, storing bytes into Website"},
      {utcTime(), "unsupported Scan, storing time into Website"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unsupportedScanReason(c.value, "Website"), c.text);
  }
}

// The column name is quoted with escapes for the quote, the line feed and the byte outside UTF-8,
// while the reason is appended as given.
TEST(ValueConversion, ScanErrorTexts) {
  EXPECT_EQ(scanErrorText(0, "id", R"(converting integer ("-5") to a uint64: invalid syntax)"),
            R"(sql: Scan error on column index 0, name "id": converting integer ("-5") to a uint64: invalid syntax)");
  EXPECT_EQ(scanErrorText(12, "we\"ird\n\xff", "unsupported Scan, storing null into WebsiteDomain"),
            R"(sql: Scan error on column index 12, name "we\"ird\n\xff": unsupported Scan, storing null into WebsiteDomain)");
}

}  // namespace
