#pragma once

// Oracles for the tests and fuzz targets of the JSON writer, written
// independently of the code under test: a UTF-8 encoder and a strict reader
// of one JSON string.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The shortest UTF-8 encoding of a scalar value, written independently of the
// decoder under test.
inline std::string encodeScalar(char32_t v) {
  std::string out;
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
  return out;
}

// The value of `count` hexadecimal digits at `text[i]`, advancing `i` past
// them; nothing when there are fewer or one is not a digit (`lowerOnly`
// rejects A-F).
inline std::optional<char32_t> readHexDigits(std::string_view text, std::size_t& i, std::size_t count,
                                             bool lowerOnly = false) {
  if (text.size() - i < count) return std::nullopt;
  char32_t value = 0;
  for (std::size_t n = 0; n < count; ++n, ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (!lowerOnly && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = (value << 4) | static_cast<char32_t>(digit);
  }
  return value;
}

inline bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Reads exactly one JSON string and returns its value as UTF-8, or nothing
// when the text breaks the grammar: a raw control byte, a bare quotation mark,
// an unknown escape or an unpaired surrogate.
inline std::optional<std::string> decodeJsonString(std::string_view json) {
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  const std::string_view body = json.substr(1, json.size() - 2);
  std::string value;
  std::size_t i = 0;
  while (i < body.size()) {
    const auto c = static_cast<unsigned char>(body[i++]);
    if (c < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') {
      value += static_cast<char>(c);
      continue;
    }
    if (i == body.size()) return std::nullopt;
    switch (body[i++]) {
      case '"': value += '"'; continue;
      case '\\': value += '\\'; continue;
      case '/': value += '/'; continue;
      case 'b': value += '\b'; continue;
      case 'f': value += '\f'; continue;
      case 'n': value += '\n'; continue;
      case 'r': value += '\r'; continue;
      case 't': value += '\t'; continue;
      case 'u': break;
      default: return std::nullopt;
    }
    std::optional<char32_t> unit = readHexDigits(body, i, 4);
    if (!unit || isLowSurrogate(*unit)) return std::nullopt;
    char32_t codePoint = *unit;
    if (isHighSurrogate(codePoint)) {
      if (body.substr(i, 2) != "\\u") return std::nullopt;
      i += 2;
      const std::optional<char32_t> low = readHexDigits(body, i, 4);
      if (!low || !isLowSurrogate(*low)) return std::nullopt;
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
    }
    value += encodeScalar(codePoint);
  }
  return value;
}
