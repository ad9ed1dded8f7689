#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "database_error.h"
#include "record_kind.h"
#include "value_conversion.h"

// The two names by which a column can fill a field.
struct FieldNames {
  std::string_view columnName;
  std::string_view fieldName;
};

// How one result column of a read is used.
struct MappedColumn {
  static constexpr int kNoField = -1;

  // Our own copy: the names SQLite hands out live only as long as the
  // statement as it is prepared now.
  std::string name;
  int field = kNoField;  // index into the record kind's fields
  // Whether the column is declared DATE, DATETIME or TIMESTAMP. Only texts
  // depend on it, so it is asked of SQLite when the column first holds one.
  std::optional<bool> declaredAsDate;
};

// The columns of one read's result, in result order, built once when the
// first row has arrived: only then are they the columns of the statement
// that delivers the rows. Lives for one read.
struct ColumnFieldMap {
  std::vector<MappedColumn> columns;

  // A result of one column that fills no field: every row fails.
  bool singleUnmatchedColumn() const { return columns.size() == 1 && columns[0].field == MappedColumn::kNoField; }
};

// The field a column fills: by column name, else by field name; byte for
// byte, letter case included.
int fieldForColumn(std::string_view columnName, std::span<const FieldNames> fields);

// Whether a column's declared type makes its texts candidates for times.
bool isDateColumnType(std::string_view declaredType);

ColumnFieldMap buildColumnFieldMap(sqlite3_stmt* statement, std::span<const FieldNames> fields);

// The value of one column of the row the statement stands on; a text in a
// column declared as a date becomes a time where it reads as one.
ColumnValue readColumnValue(sqlite3_stmt* statement, int column, std::optional<bool>& declaredAsDate);

template <typename Record>
constexpr auto fieldNamesOf() {
  constexpr auto& fields = RecordKind<Record>::fields;
  std::array<FieldNames, fields.size()> names{};
  for (std::size_t i = 0; i < fields.size(); ++i) names[i] = {fields[i].columnName, fields[i].fieldName};
  return names;
}

namespace row_reading_detail {

template <typename Record>
std::optional<std::string> storeValue(const ColumnValue& value, const FieldMember<Record>& member, Record& record) {
  if (const auto* text = std::get_if<std::string Record::*>(&member)) {
    convertToText(value, record.**text);
    return std::nullopt;
  }
  if (const auto* unsignedField = std::get_if<std::uint64_t Record::*>(&member)) {
    return convertToUnsigned(value, record.**unsignedField);
  }
  return convertToSigned(value, record.*std::get<std::int64_t Record::*>(member));
}

template <typename Record>
void resetField(const FieldMember<Record>& member, Record& record) {
  std::visit([&record](auto field) { record.*field = {}; }, member);
}

}  // namespace row_reading_detail

// Fills `record` from the row the statement stands on. A value that cannot be
// converted ends the row: its field and those of later columns stay zero, and
// the failure joins the read's error.
template <typename Record>
void fillRecord(sqlite3_stmt* statement, ColumnFieldMap& map, Record& record,
                std::optional<ErrorValue>& readError) {
  using namespace row_reading_detail;
  constexpr auto& fields = RecordKind<Record>::fields;
  if (map.singleUnmatchedColumn()) {
    MappedColumn& only = map.columns.front();
    const ColumnValue value = readColumnValue(statement, 0, only.declaredAsDate);
    addReadError(readError,
                 PlainError{scanErrorText(0, only.name, unsupportedScanReason(value, RecordKind<Record>::name))});
    return;
  }
  const int columnCount = static_cast<int>(map.columns.size());
  for (int column = 0; column < columnCount; ++column) {
    MappedColumn& mapped = map.columns[column];
    if (mapped.field == MappedColumn::kNoField) continue;
    const ColumnValue value = readColumnValue(statement, column, mapped.declaredAsDate);
    if (std::holds_alternative<NullValue>(value)) continue;
    auto failure = storeValue(value, fields[mapped.field].member, record);
    if (!failure) continue;
    for (int later = column; later < columnCount; ++later) {
      const int laterField = map.columns[later].field;
      if (laterField != MappedColumn::kNoField) resetField(fields[laterField].member, record);
    }
    addReadError(readError, PlainError{scanErrorText(column, mapped.name, *failure)});
    return;
  }
}
