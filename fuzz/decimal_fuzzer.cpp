// readUnsignedDecimal / readSignedDecimal against std::from_chars on plain
// digits (with one optional sign for the signed reader). Any other text must
// fail: "value out of range" when the digits before the first bad character
// already overflow, else "invalid syntax".

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "decimal_reading.h"
#include "fuzz_support.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// How digits-then-anything fails when read left to right as a uint64.
NumberFailure unsignedFailureOfNonDigits(std::string_view s) {
  std::uint64_t value = 0;
  for (char c : s) {
    if (!isDigit(c)) return NumberFailure::InvalidSyntax;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return NumberFailure::ValueOutOfRange;
    value = value * 10 + digit;
  }
  return NumberFailure::InvalidSyntax;  // empty
}

template <typename Integer>
void expectFromChars(const NumberReading<Integer>& reading, std::string_view text) {
  Integer expected = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
  if (error == std::errc::result_out_of_range) {
    FUZZ_CHECK(reading.failure == NumberFailure::ValueOutOfRange);
    FUZZ_CHECK(reading.value == 0);
    return;
  }
  FUZZ_CHECK(error == std::errc() && end == text.data() + text.size());
  FUZZ_CHECK(!reading.failure.has_value());
  FUZZ_CHECK(reading.value == expected);
}

template <typename Integer>
void expectFailure(const NumberReading<Integer>& reading, NumberFailure failure) {
  FUZZ_CHECK(reading.failure == failure);
  FUZZ_CHECK(reading.value == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto unsignedReading = readUnsignedDecimal(text);
  if (allDigits(text)) expectFromChars(unsignedReading, text);
  else expectFailure(unsignedReading, unsignedFailureOfNonDigits(text));

  const auto signedReading = readSignedDecimal(text);
  const bool hasSign = !text.empty() && (text.front() == '+' || text.front() == '-');
  const std::string_view digits = hasSign ? text.substr(1) : text;
  if (allDigits(digits)) {
    // from_chars takes '-' but not '+'.
    expectFromChars(signedReading, text.front() == '+' ? digits : text);
  } else {
    expectFailure(signedReading, unsignedFailureOfNonDigits(digits));
  }
  return 0;
}
