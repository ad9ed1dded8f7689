/*
 * Reads decimal integers from text with strict syntax and reports bad syntax and overflow as
 * separate failures. The signed reader strips one sign, hands the digits to the unsigned reader
 * and then checks the magnitude against the int64 range.
 */
#include "decimal_reading.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

template <typename Integer>
NumberReading<Integer> failed(NumberFailure failure) {
  return NumberReading<Integer>{.value = 0, .failure = failure};
}

}  // namespace

std::string_view numberFailureText(NumberFailure failure) {
  switch (failure) {
    case NumberFailure::InvalidSyntax:
      return "invalid syntax";
    case NumberFailure::ValueOutOfRange:
      return "value out of range";
  }
  // Reached only for a value outside the enum's two members, which then reads as a syntax failure.
  return "invalid syntax";
}

NumberReading<std::uint64_t> readUnsignedDecimal(std::string_view text) {
  // The leading run of digits is read first: a digit that overflows lies
  // before the first non-digit, so its failure is the one that counts.
  const auto firstNonDigit = std::find_if_not(text.begin(), text.end(), isAsciiDigit);
  const std::string_view digits(text.begin(), firstNonDigit);
  if (digits.empty()) {
    return failed<std::uint64_t>(NumberFailure::InvalidSyntax);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow is checked before the trailing text, so "99999999999999999999x" reports out of range,
  // not invalid syntax.
  if (error == std::errc::result_out_of_range) {
    return failed<std::uint64_t>(NumberFailure::ValueOutOfRange);
  }
  if (firstNonDigit != text.end()) {
    return failed<std::uint64_t>(NumberFailure::InvalidSyntax);
  }
  return {.value = value, .failure = std::nullopt};
}

NumberReading<std::int64_t> readSignedDecimal(std::string_view text) {
  // Only one sign is stripped, so in "+-5" or "--5" a sign reaches the digit reader, which rejects
  // it.
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) {
    text.remove_prefix(1);
  }
  const auto magnitude = readUnsignedDecimal(text);
  if (magnitude.failure) {
    return failed<std::int64_t>(*magnitude.failure);
  }
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative number may reach 2^63, one more than the positive limit: "-9223372036854775808"
  // passes, while "9223372036854775808" fails.
  if (magnitude.value > largest + (negative ? 1 : 0)) {
    return failed<std::int64_t>(NumberFailure::ValueOutOfRange);
  }
  if (!negative) {
    return {.value = static_cast<std::int64_t>(magnitude.value), .failure = std::nullopt};
  }
  // 2^63 has no positive int64, so negate one less and step down.
  if (magnitude.value == 0) {
    return {.value = 0, .failure = std::nullopt};
  }
  // For 2^63, the value 2^63 - 1 fits, its negation is -(2^63 - 1), and subtracting one gives the
  // int64 minimum without ever forming +2^63.
  return {.value = -static_cast<std::int64_t>(magnitude.value - 1) - 1, .failure = std::nullopt};
}
