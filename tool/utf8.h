#pragma once

#include <string_view>

// One step of decoding UTF-8: the character at the start of a byte string, or
// `length` 0 when the first byte begins no well-formed sequence (overlong
// forms, surrogates, values above U+10FFFF and cut-short sequences included).
struct Utf8Step {
  char32_t codePoint = 0;
  int length = 0;
};

// `bytes` must not be empty.
Utf8Step decodeUtf8(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);
