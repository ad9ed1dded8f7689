#pragma once

// Independent helpers for the fuzz targets: a strict UTF-8 reader and a check
// that aborts with a message, so that libFuzzer records the input.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_string_oracle.h"

#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzz {

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
inline int wellFormedLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned c = byte(0);
  if (c < 0x80) return 1;
  int length;
  unsigned low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < static_cast<std::size_t>(length) || byte(1) < low || byte(1) > high) return 0;
  for (int i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

inline bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    const int length = wellFormedLength(s);
    if (length == 0) return false;
    s.remove_prefix(static_cast<std::size_t>(length));
  }
  return true;
}

// `s` with every byte that begins no well-formed sequence replaced by U+FFFD.
inline std::string replaceIllFormed(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    const int length = wellFormedLength(s);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, static_cast<std::size_t>(length)));
      s.remove_prefix(static_cast<std::size_t>(length));
    }
  }
  return out;
}

// False for surrogates and values above U+10FFFF.
inline bool appendUtf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  out += encodeScalar(c);
  return true;
}

}  // namespace fuzz
