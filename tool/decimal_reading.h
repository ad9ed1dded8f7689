#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

enum class NumberFailure {
  InvalidSyntax,
  ValueOutOfRange,
};

// "invalid syntax" or "value out of range".
std::string_view numberFailureText(NumberFailure failure);

template <typename Integer>
struct NumberReading {
  Integer value = 0;
  std::optional<NumberFailure> failure;  // value is 0 when set
};

// Plain ASCII digits only, leading zeros allowed, up to 18446744073709551615.
NumberReading<std::uint64_t> readUnsignedDecimal(std::string_view text);

// An optional "+" or "-" and then digits as above, within the int64 range.
NumberReading<std::int64_t> readSignedDecimal(std::string_view text);
