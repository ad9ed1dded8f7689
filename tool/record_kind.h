#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// How a record type is read: its kind's name, its table, and for each field
// the column that fills it and the field's own name (a column may carry
// either). Each record type specializes RecordKind.
template <typename Record>
using FieldMember = std::variant<std::string Record::*, std::uint64_t Record::*, std::int64_t Record::*>;

template <typename Record>
struct FieldBinding {
  std::string_view columnName;
  std::string_view fieldName;
  FieldMember<Record> member;
};

template <typename Record>
struct RecordKind;
