#include "row_reading.h"

#include <algorithm>
#include <cctype>

namespace {

int findField(std::string_view columnName, std::span<const FieldNames> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].columnName == columnName) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].fieldName == columnName) return static_cast<int>(i);
  }
  return ColumnFieldMap::kNoField;
}

std::string_view bytesOf(const void* data, int size) {
  if (size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

}  // namespace

bool isDateColumnType(std::string_view declaredType) {
  auto is = [declaredType](std::string_view upperName) {
    return std::equal(declaredType.begin(), declaredType.end(), upperName.begin(), upperName.end(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
  };
  return is("DATE") || is("DATETIME") || is("TIMESTAMP");
}

ColumnFieldMap buildColumnFieldMap(std::span<const std::string> columnNames,
                                   std::span<const std::string_view> declaredTypes,
                                   std::span<const FieldNames> fields) {
  ColumnFieldMap map;
  map.columnNames.assign(columnNames.begin(), columnNames.end());
  for (std::size_t column = 0; column < columnNames.size(); ++column) {
    map.fieldOfColumn.push_back(findField(columnNames[column], fields));
    map.isDateColumn.push_back(column < declaredTypes.size() && isDateColumnType(declaredTypes[column]));
  }
  map.singleUnmatchedColumn = map.fieldOfColumn.size() == 1 && map.fieldOfColumn[0] == ColumnFieldMap::kNoField;
  return map;
}

ColumnFieldMap mapStatementColumns(sqlite3_stmt* statement, std::span<const FieldNames> fields) {
  const int count = sqlite3_column_count(statement);
  std::vector<std::string> names;
  std::vector<std::string_view> declaredTypes;
  for (int column = 0; column < count; ++column) {
    const char* name = sqlite3_column_name(statement, column);
    names.emplace_back(name ? name : "");
    const char* declared = sqlite3_column_decltype(statement, column);
    declaredTypes.emplace_back(declared ? declared : "");
  }
  return buildColumnFieldMap(names, declaredTypes, fields);
}

ColumnValue readColumnValue(sqlite3_stmt* statement, int column, bool isDateColumn) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return std::int64_t{sqlite3_column_int64(statement, column)};
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      // Text first, then its length: the order that leaves the pointer valid.
      const unsigned char* text = sqlite3_column_text(statement, column);
      const std::string_view bytes = bytesOf(text, sqlite3_column_bytes(statement, column));
      if (isDateColumn) {
        if (auto time = recognizeTime(bytes)) return *std::move(time);
      }
      return TextValue{bytes};
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(statement, column);
      return BytesValue{bytesOf(blob, sqlite3_column_bytes(statement, column))};
    }
    case SQLITE_NULL:
      return NullValue{};
  }
  return NullValue{};
}
