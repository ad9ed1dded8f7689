#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "time_recognition.h"

// The value of one column in one row, as SQLite hands it over. Text and bytes
// point into SQLite's memory and are valid until the next step.
struct NullValue {};
struct TextValue {
  std::string_view bytes;
};
struct BytesValue {
  std::string_view bytes;
};
using ColumnValue = std::variant<NullValue, std::int64_t, double, TextValue, BytesValue, Time>;

// The text form of a value that is not null: the input of every conversion
// into an integer field and what a failure quotes.
std::string valueText(const ColumnValue& value);

// Shortest round-trip text of a real: 7, 7.5, 0.0001, 1e+06, 1e-05, -0, +Inf.
std::string formatReal(double value);

// Each conversion stores into `field` only when it succeeds; a failure gives
// the reason text: converting <value kind> ("<text>") to a <field kind>: <cause>.
// Text fields take every value that is not null.
void convertToText(const ColumnValue& value, std::string& field);
std::optional<std::string> convertToUnsigned(const ColumnValue& value, std::uint64_t& field);
std::optional<std::string> convertToSigned(const ColumnValue& value, std::int64_t& field);

// The reason when a result's only column fills no field of the record:
// unsupported Scan, storing <value kind> into <record kind>.
std::string unsupportedScanReason(const ColumnValue& value, std::string_view recordKindName);

// sql: Scan error on column index N, name "<name>": <reason>
std::string scanErrorText(int columnIndex, std::string_view columnName, std::string_view reason);
