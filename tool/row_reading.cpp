/*
 * Maps a statement's result columns to a record kind's fields and turns each column of the current
 * row into a ColumnValue. buildColumnFieldMap runs once per read, and readColumnValue runs for
 * each column of each row. Whether a column is declared as a date is asked of SQLite at most once
 * and cached in the column's declaredAsDate, which the caller keeps for the rest of the read.
 * Declared types are compared without regard to case, using ICU's upper-casing for characters
 * beyond ASCII.
 */
#include "row_reading.h"

#include <unicode/uchar.h>

#include "utf8.h"

namespace {

// A zero-length text or blob may come with a null pointer, and a size of zero or below gives an
// empty view.
std::string_view bytesOf(const void* data, int size) {
  if (size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

// A null name or declared type, such as an expression column has, is read as empty, which matches
// no date type.
std::string_view textOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// Only ASCII is handled here, which avoids ICU for the common case.
char32_t asciiUpper(char32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// Whether `text`, upper-cased character by character, is the ASCII
// `upperName`. Unicode's mapping matters beyond ASCII: the dotless ı and the
// long ſ upper-case to I and S. Ill-formed UTF-8 matches nothing.
bool upperCasesTo(std::string_view text, std::string_view upperName) {
  // Each expected letter consumes one decoded character; for example, "dAtE" matches "DATE", while
  // "date " fails at the end because a space remains.
  for (const char expected : upperName) {
    if (text.empty()) return false;
    const Utf8Step step = decodeUtf8(text);
    // A step length of zero means the UTF-8 is ill-formed.
    if (step.length == 0) return false;
    const char32_t upper = step.codePoint < 0x80 ? asciiUpper(step.codePoint)
                                                 : static_cast<char32_t>(u_toupper(static_cast<UChar32>(step.codePoint)));
    if (upper != static_cast<unsigned char>(expected)) return false;
    text.remove_prefix(static_cast<std::size_t>(step.length));
  }
  return text.empty();
}

}  // namespace

// Column names are searched in a first pass, so if one field's column name equals another field's
// field name, the column-name match wins.
int fieldForColumn(std::string_view columnName, std::span<const FieldNames> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].columnName == columnName) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].fieldName == columnName) return static_cast<int>(i);
  }
  return MappedColumn::kNoField;
}

bool isDateColumnType(std::string_view declaredType) {
  return upperCasesTo(declaredType, "DATE") || upperCasesTo(declaredType, "DATETIME") ||
         upperCasesTo(declaredType, "TIMESTAMP");
}

ColumnFieldMap buildColumnFieldMap(sqlite3_stmt* statement, std::span<const FieldNames> fields) {
  const int count = sqlite3_column_count(statement);
  ColumnFieldMap map;
  // When the statement has no result columns, the map is empty.
  map.columns.resize(static_cast<std::size_t>(count));
  for (int column = 0; column < count; ++column) {
    MappedColumn& mapped = map.columns[column];
    mapped.name = textOf(sqlite3_column_name(statement, column));
    mapped.field = fieldForColumn(mapped.name, fields);
  }
  return map;
}

ColumnValue readColumnValue(sqlite3_stmt* statement, int column, std::optional<bool>& declaredAsDate) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return std::int64_t{sqlite3_column_int64(statement, column)};
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
      // Text first, then its length: the order that leaves the pointer valid.
      const unsigned char* text = sqlite3_column_text(statement, column);
      const std::string_view bytes = bytesOf(text, sqlite3_column_bytes(statement, column));
      // The declared type is fixed for the statement, so later texts in this column reuse the
      // cached answer.
      if (!declaredAsDate) declaredAsDate = isDateColumnType(textOf(sqlite3_column_decltype(statement, column)));
      if (*declaredAsDate) {
        // A text that does not read as a time is kept as text.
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
  // SQLite has only the five storage classes above; any other type code is treated as null.
  return NullValue{};
}
