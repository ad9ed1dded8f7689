/*
 * Checks the two strict decimal readers. They accept only ASCII digits, plus one optional sign for
 * the signed reader, and no spaces, prefixes, separators or exponents. Each returns a value or a
 * failure kind, and the value is 0 on any failure.
 */
#include "decimal_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr auto kInvalid = NumberFailure::InvalidSyntax;
constexpr auto kOutOfRange = NumberFailure::ValueOutOfRange;

// One expected reading: no failure means success with value, otherwise value must be 0.
template <typename Integer>
struct DecimalCase {
  std::string_view text;
  Integer value;
  std::optional<NumberFailure> failure;
};

TEST(DecimalReading, FailureTexts) {
  EXPECT_EQ(numberFailureText(kInvalid), "invalid syntax");
  EXPECT_EQ(numberFailureText(kOutOfRange), "value out of range");
}

TEST(DecimalReading, Unsigned) {
  // Leading zeros are accepted at any length, and 2^64 − 1 is the largest value. Any sign, even on
  // zero, is invalid for this reader.
  const std::vector<DecimalCase<std::uint64_t>> cases = {
      {"0", 0, std::nullopt},
      {"42", 42, std::nullopt},
      {"042", 42, std::nullopt},
      {"00000000000000000000000001", 1, std::nullopt},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), std::nullopt},
      {"18446744073709551616", 0, kOutOfRange},
      {"99999999999999999999", 0, kOutOfRange},
      {"", 0, kInvalid},
      {" 42", 0, kInvalid},
      {"42 ", 0, kInvalid},
      {"+42", 0, kInvalid},
      {"-0", 0, kInvalid},
      {"4_2", 0, kInvalid},
      {"0x10", 0, kInvalid},
      {"1e3", 0, kInvalid},
      {"1.0", 0, kInvalid},
      {"1x", 0, kInvalid},
      // Read left to right: the overflowing digit comes before the letter.
      {"99999999999999999999x", 0, kOutOfRange},
      // Here the letter comes first.
      {"1x99999999999999999999", 0, kInvalid},
      {"4\xd9\xa2", 0, kInvalid},  // an Arabic-Indic digit is not an ASCII one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reading = readUnsignedDecimal(c.text);
    EXPECT_EQ(reading.value, c.value);
    EXPECT_EQ(reading.failure, c.failure);
  }
}

TEST(DecimalReading, Signed) {
  // Both bounds are reached. A minus sign lets −2^63 through, while 2^63 without it is out of
  // range, so the allowed magnitude depends on the sign. A lone sign or a second one is invalid,
  // and an overflow before a bad byte still reports out of range.
  const std::vector<DecimalCase<std::int64_t>> cases = {
      {"80", 80, std::nullopt},
      {"+80", 80, std::nullopt},
      {"-80", -80, std::nullopt},
      {"-0", 0, std::nullopt},
      {"007", 7, std::nullopt},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"+9223372036854775807", std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {"9223372036854775808", 0, kOutOfRange},
      {"+9223372036854775808", 0, kOutOfRange},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {"-9223372036854775809", 0, kOutOfRange},
      {"18446744073709551616", 0, kOutOfRange},
      {"-99999999999999999999x", 0, kOutOfRange},
      {"-", 0, kInvalid},
      {"+", 0, kInvalid},
      {"", 0, kInvalid},
      {"--1", 0, kInvalid},
      {"+-1", 0, kInvalid},
      {" 80", 0, kInvalid},
      {"-1x", 0, kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reading = readSignedDecimal(c.text);
    EXPECT_EQ(reading.value, c.value);
    EXPECT_EQ(reading.failure, c.failure);
  }
}

}  // namespace
