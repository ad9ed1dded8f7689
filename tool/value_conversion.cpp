/*
 * Converts the column values SQLite hands over into a record's text, uint64 and int64 fields, and
 * builds the texts a failed scan reports. An integer field reads a stored integer directly; it
 * reads a real through the text realText writes on the stack, and texts and bytes through their
 * own bytes. valueText gives the text a failure quotes, and conversionFailure joins value kind,
 * quoted text, field kind and cause. A null value leaves every field untouched and reports no
 * failure.
 */
#include "value_conversion.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "decimal_reading.h"
#include "error_quoting.h"

namespace {

// Lets std::visit take one lambda per alternative; the deduction guide below builds it from the
// lambdas' types.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The field kinds named in the failure texts of convertToUnsigned and convertToSigned.
constexpr std::string_view kUnsignedFieldKind = "uint64";
constexpr std::string_view kSignedFieldKind = "int64";

std::string_view valueKindName(const ColumnValue& value) {
  return std::visit(Overloaded{
                        [](NullValue) { return std::string_view("null"); },
                        [](std::int64_t) { return std::string_view("integer"); },
                        [](double) { return std::string_view("real"); },
                        [](const TextValue&) { return std::string_view("text"); },
                        [](const BytesValue&) { return std::string_view("bytes"); },
                        [](const Time&) { return std::string_view("time"); },
                    },
                    value);
}

// The text of a real, kept on the stack so that reading a real into an
// integer field does not allocate.
struct RealText {
  // The longest texts, such as -1.2345678901234567e-308, have 24 characters.
  std::array<char, 32> chars{};
  // Counts the characters written so far; append and appendZeros write at this position without
  // checking it, so callers must keep the whole text within the 32 slots.
  std::size_t length = 0;

  std::string_view view() const { return {chars.data(), length}; }

  void append(std::string_view part) {
    for (const char c : part) {
      chars[length++] = c;
    }
  }

  void appendZeros(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      chars[length++] = '0';
    }
  }
};

// Writes `digits` (the significant digits, the first one standing for
// 10^exponent) without an exponent: 7, 7.5, 250, 0.0001.
void appendPositional(RealText& text, std::string_view digits, int exponent) {
  // Digits "1" with exponent -4 give "0." followed by 3 zeros and "1", which is 0.0001.
  if (exponent < 0) {
    text.append("0.");
    text.appendZeros(static_cast<std::size_t>(-exponent - 1));
    text.append(digits);
    return;
  }
  const auto integerLength = static_cast<std::size_t>(exponent) + 1;
  // Digits "25" with exponent 2 give integerLength 3, so one zero is padded: 250.
  if (digits.size() <= integerLength) {
    text.append(digits);
    text.appendZeros(integerLength - digits.size());
    return;
  }
  // Digits "75" with exponent 0 split after one digit: 7.5.
  text.append(digits.substr(0, integerLength));
  text.append(".");
  text.append(digits.substr(integerLength));
}

// Shortest round-trip digits; positional for exponents -4 to 5, otherwise
// the exponent form that to_chars already writes as 1.5e+06.
RealText realText(double value) {
  RealText text;
  if (std::isnan(value)) {
    text.append("NaN");
    return text;
  }
  if (std::isinf(value)) {
    text.append(value > 0 ? "+Inf" : "-Inf");
    return text;
  }
  // Scientific to_chars without a precision writes the shortest digits that read back to the same
  // double, for example 250 as "2.5e+02".
  std::array<char, 32> scientific{};
  const auto [end, error] =
      std::to_chars(scientific.data(), scientific.data() + scientific.size(), value, std::chars_format::scientific);
  const std::string_view written(scientific.data(), static_cast<std::size_t>(end - scientific.data()));

  const std::size_t exponentMark = written.find('e');
  const std::string_view exponentText = written.substr(exponentMark + 1);  // sign and digits
  int exponent = 0;
  // The exponent text always starts with its sign, which from_chars would not accept, so the
  // digits after it are read and the sign applied below.
  std::from_chars(exponentText.data() + 1, exponentText.data() + exponentText.size(), exponent);
  if (exponentText.front() == '-') {
    exponent = -exponent;
  }
  // 1000000 has exponent 6 and stays "1e+06" as to_chars wrote it.
  if (exponent < -4 || exponent > 5) {
    text.append(written);
    return text;
  }

  std::string_view mantissa = written.substr(0, exponentMark);
  if (mantissa.starts_with('-')) {
    text.append("-");
    mantissa.remove_prefix(1);
  }
  // Dropping the point leaves the significant digits, so "2.5" with exponent 2 becomes "25" and
  // then 250; a mantissa "-0" yields "-" and "0", giving -0.
  std::array<char, 32> digits{};
  std::size_t digitCount = 0;
  for (const char c : mantissa) {
    if (c != '.') {
      digits[digitCount++] = c;
    }
  }
  appendPositional(text, std::string_view(digits.data(), digitCount), exponent);
  return text;
}

template <typename Integer>
NumberReading<Integer> readDecimal(std::string_view text) {
  // Chosen at compile time, so each instantiation calls only the reader for its signedness.
  if constexpr (std::is_signed_v<Integer>) {
    return readSignedDecimal(text);
  } else {
    return readUnsignedDecimal(text);
  }
}

template <typename Integer>
NumberReading<Integer> readStoredInteger(std::int64_t number) {
  if constexpr (std::is_unsigned_v<Integer>) {
    // A minus sign is a syntax fault for an unsigned field, not a range one.
    if (number < 0) {
      return {.value = 0, .failure = NumberFailure::InvalidSyntax};
    }
  }
  // For int64 the cast is the identity; for uint64 only non-negative numbers reach it, so the
  // value is kept.
  return {.value = static_cast<Integer>(number), .failure = std::nullopt};
}

// Reals, texts and bytes go through their decimal text; a time's long form
// is never a decimal.
template <typename Integer>
NumberReading<Integer> readInteger(const ColumnValue& value) {
  return std::visit(Overloaded{
                        [](std::int64_t number) { return readStoredInteger<Integer>(number); },
                        [](double real) { return readDecimal<Integer>(realText(real).view()); },
                        [](const TextValue& text) { return readDecimal<Integer>(text.bytes); },
                        [](const BytesValue& bytes) { return readDecimal<Integer>(bytes.bytes); },
                        [](const auto&) {
                          // Only a time reaches this branch in practice, since convertToInteger
                          // returns before visiting a null.
                          return NumberReading<Integer>{.value = 0, .failure = NumberFailure::InvalidSyntax};
                        },
                    },
                    value);
}

// Text "abc" into an unsigned field gives: converting text (the quoted abc) to a uint64, then the
// failure's text.
std::string conversionFailure(const ColumnValue& value, std::string_view fieldKind, NumberFailure failure) {
  std::string reason = "converting ";
  reason += valueKindName(value);
  reason += " (";
  reason += quoteForError(valueText(value));
  reason += ") to a ";
  reason += fieldKind;
  reason += ": ";
  reason += numberFailureText(failure);
  return reason;
}

template <typename Integer>
std::optional<std::string> convertToInteger(const ColumnValue& value, Integer& field, std::string_view fieldKind) {
  if (std::holds_alternative<NullValue>(value)) {
    return std::nullopt;
  }
  // On failure the field keeps whatever it held before.
  const NumberReading<Integer> reading = readInteger<Integer>(value);
  if (reading.failure) {
    return conversionFailure(value, fieldKind, *reading.failure);
  }
  field = reading.value;
  return std::nullopt;
}

std::string integerText(std::int64_t number) {
  // 24 characters hold any int64, whose longest text is 20 characters with its sign.
  std::array<char, 24> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
  return std::string(digits.data(), end);
}

}  // namespace

// A time is written here in the long form, while convertToText gives text fields the RFC 3339 form
// instead.
std::string valueText(const ColumnValue& value) {
  return std::visit(Overloaded{
                        // Null is never converted; it has no text.
                        [](NullValue) { return std::string(); },
                        [](std::int64_t number) { return integerText(number); },
                        [](double real) { return formatReal(real); },
                        [](const TextValue& text) { return std::string(text.bytes); },
                        [](const BytesValue& bytes) { return std::string(bytes.bytes); },
                        [](const Time& time) { return formatLongForm(time); },
                    },
                    value);
}

// Copies the stack text into a string only at this point, so integer conversion of reals stays
// free of allocation.
std::string formatReal(double value) { return std::string(realText(value).view()); }

void convertToText(const ColumnValue& value, std::string& field) {
  if (std::holds_alternative<NullValue>(value)) return;
  // Straight into the field: most values read are texts.
  if (const TextValue* text = std::get_if<TextValue>(&value)) {
    field.assign(text->bytes);
    return;
  }
  if (const Time* time = std::get_if<Time>(&value)) {
    // Text fields get the RFC 3339 form of a time, not the long form valueText quotes.
    field = formatRfc3339(*time);
    return;
  }
  // Integers, reals and bytes take their valueText, for example -3 as "-3" and 7.5 as "7.5".
  field = valueText(value);
}

// Fails for negative stored integers and for any text unreadable as an unsigned decimal.
std::optional<std::string> convertToUnsigned(const ColumnValue& value, std::uint64_t& field) {
  return convertToInteger(value, field, kUnsignedFieldKind);
}

std::optional<std::string> convertToSigned(const ColumnValue& value, std::int64_t& field) {
  return convertToInteger(value, field, kSignedFieldKind);
}

// The value kind comes from valueKindName, so a time stored into a record reads: unsupported Scan,
// storing time into the given kind.
std::string unsupportedScanReason(const ColumnValue& value, std::string_view recordKindName) {
  std::string reason = "unsupported Scan, storing ";
  reason += valueKindName(value);
  reason += " into ";
  reason += recordKindName;
  return reason;
}

// The column name is quoted with quoteForError, the same quoting failure texts use for values.
std::string scanErrorText(int columnIndex, std::string_view columnName, std::string_view reason) {
  std::string text = "sql: Scan error on column index ";
  text += std::to_string(columnIndex);
  text += ", name ";
  text += quoteForError(columnName);
  text += ": ";
  text += reason;
  return text;
}
