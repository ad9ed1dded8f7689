/*
 * Tests decodeUtf8, which reads the first character of some bytes as a Utf8Step holding a code
 * point and a length that is 0 when the bytes are ill-formed, and isValidUtf8, which checks a
 * whole string. Three approaches are used: a table of cases on both sides of each boundary,
 * decoding the encoding of every scalar value made by encodeScalar, and a brute-force sweep over
 * every three-byte input. hex formats bytes for failure messages, since most of them are not
 * printable.
 */
#include "utf8.h"

#include <gtest/gtest.h>

#include "json_string_oracle.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

struct DecodeCase {
  std::string_view bytes;
  char32_t codePoint;
  // When length is 0, codePoint is not checked.
  int length;  // 0: ill-formed
};

// Both sides of every boundary of the table of well-formed sequences.
const DecodeCase kDecodeCases[] = {
    {"a"sv, U'a', 1},
    {"\0"sv, 0, 1},
    {"\x7F"sv, 0x7F, 1},
    {"\x80"sv, 0, 0},
    {"\xBF"sv, 0, 0},
    {"\xC0\x80"sv, 0, 0},
    {"\xC0\xAF"sv, 0, 0},
    {"\xC1\xBF"sv, 0, 0},
    {"\xC2\x80"sv, 0x80, 2},
    {"\xC3\xA9"sv, 0xE9, 2},
    {"\xDF\xBF"sv, 0x7FF, 2},
    {"\xC2\x7F"sv, 0, 0},
    {"\xC2\xC0"sv, 0, 0},
    {"\xE0\x80\x80"sv, 0, 0},
    {"\xE0\x9F\x80"sv, 0, 0},
    {"\xE0\x9F\xBF"sv, 0, 0},
    {"\xE0\xA0\x80"sv, 0x800, 3},
    {"\xE1\x80\x80"sv, 0x1000, 3},
    {"\xEC\xBF\xBF"sv, 0xCFFF, 3},
    {"\xED\x80\x80"sv, 0xD000, 3},
    {"\xED\x9F\xBF"sv, 0xD7FF, 3},
    {"\xED\xA0\x80"sv, 0, 0},
    {"\xED\xBF\xBF"sv, 0, 0},
    {"\xEE\x80\x80"sv, 0xE000, 3},
    {"\xE2\x80\xA8"sv, 0x2028, 3},
    {"\xEF\xBF\xBD"sv, 0xFFFD, 3},
    {"\xEF\xBF\xBF"sv, 0xFFFF, 3},
    {"\xE4\xB8\xAD"sv, 0x4E2D, 3},
    {"\xF0\x80\x80\x80"sv, 0, 0},
    {"\xF0\x8F\xBF\xBF"sv, 0, 0},
    {"\xF0\x90\x80\x80"sv, 0x10000, 4},
    {"\xF0\x9F\x98\x80"sv, 0x1F600, 4},
    {"\xF1\x80\x80\x80"sv, 0x40000, 4},
    {"\xF3\xBF\xBF\xBF"sv, 0xFFFFF, 4},
    {"\xF4\x80\x80\x80"sv, 0x100000, 4},
    {"\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4},
    {"\xF4\x90\x80\x80"sv, 0, 0},
    {"\xF5\x80\x80\x80"sv, 0, 0},
    {"\xF8\x88\x80\x80\x80"sv, 0, 0},
    {"\xFE"sv, 0, 0},
    {"\xFF"sv, 0, 0},
    // Cut short by the end of the bytes, which here are followed in memory by
    // the rest of a good sequence that must not be read.
    {"\xC2\x80"sv.substr(0, 1), 0, 0},
    {"\xE0\xA0\x80"sv.substr(0, 2), 0, 0},
    {"\xE2\x82\xAC"sv.substr(0, 1), 0, 0},
    {"\xE2\x82\xAC"sv.substr(0, 2), 0, 0},
    {"\xF0\x9F\x98\x80"sv.substr(0, 2), 0, 0},
    {"\xF0\x9F\x98\x80"sv.substr(0, 3), 0, 0},
    {"\xF4\x8F\xBF\xBF"sv.substr(0, 3), 0, 0},
    // Cut short by a byte that is no continuation byte.
    {"\xC3" "a"sv, 0, 0},
    {"\xE2\x28\xA1"sv, 0, 0},
    {"\xE2\x82\x28"sv, 0, 0},
    {"\xE2\x82\xC0"sv, 0, 0},
    {"\xF0\x9F\x98" "A"sv, 0, 0},
    {"\xF0\x9F\x41\x80"sv, 0, 0},
    // Only the first character counts.
    {"\xC3\xA9" "a"sv, 0xE9, 2},
    {"a\xFF"sv, U'a', 1},
    {"\xE2\x82\xAC\xFF"sv, 0x20AC, 3},
};

// Each byte is written as two uppercase hex digits, separated by spaces, so "\xC3\xA9" is written
// "C3 A9".
std::string hex(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// For rejected bytes only the length of 0 is compared. For accepted ones, the code point is
// compared as well.
TEST(DecodeUtf8, FollowsTheTableOfWellFormedSequences) {
  for (const DecodeCase& c : kDecodeCases) {
    const Utf8Step step = decodeUtf8(c.bytes);
    EXPECT_EQ(step.length, c.length) << hex(c.bytes);
    if (c.length == 0) continue;
    EXPECT_EQ(static_cast<std::uint32_t>(step.codePoint), static_cast<std::uint32_t>(c.codePoint)) << hex(c.bytes);
  }
}


// Surrogates have no UTF-8 form. encodeScalar would still write three bytes for them, and the
// decoder must reject those bytes.
bool isSurrogate(char32_t v) { return v >= 0xD800 && v <= 0xDFFF; }

// That is 0x110000 values less 2048 surrogates, 1,112,064 in all. ASSERT stops at the first
// failure rather than flooding the output.
TEST(DecodeUtf8, DecodesTheEncodingOfEveryScalarValue) {
  for (char32_t v = 0; v <= 0x10FFFF; ++v) {
    if (isSurrogate(v)) continue;
    const std::string bytes = encodeScalar(v);
    const Utf8Step step = decodeUtf8(bytes);
    ASSERT_EQ(step.length, static_cast<int>(bytes.size())) << hex(bytes);
    ASSERT_EQ(static_cast<std::uint32_t>(step.codePoint), static_cast<std::uint32_t>(v)) << hex(bytes);
  }
}

// Whatever it accepts must be the shortest encoding of a scalar value, so no
// overlong form or surrogate slips through.
::testing::AssertionResult acceptedOnlyIfCanonical(std::string_view bytes) {
  const Utf8Step step = decodeUtf8(bytes);
  // A rejection always passes. The sweep tests only that nothing ill-formed gets in.
  if (step.length == 0) return ::testing::AssertionSuccess();
  // The range check comes before encodeScalar, so a value past 0x10FFFF fails whatever bytes it
  // re-encodes to. Only the step's own length of bytes is compared, so trailing bytes are ignored.
  const bool canonical = !isSurrogate(step.codePoint) && step.codePoint <= 0x10FFFF &&
                         encodeScalar(step.codePoint) == bytes.substr(0, static_cast<std::size_t>(step.length));
  if (canonical) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "accepted " << hex(bytes) << " as length " << step.length;
}

TEST(DecodeUtf8, AcceptsOnlyShortestEncodingsOfScalarValues) {
  std::string bytes(3, '\0');
  // ASCII leads are skipped. Each remaining lead is paired with every second and third byte, which
  // is 128×256×256 = 8,388,608 inputs.
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      for (int third = 0; third <= 0xFF; ++third) {
        bytes[0] = static_cast<char>(lead);
        bytes[1] = static_cast<char>(second);
        bytes[2] = static_cast<char>(third);
        ASSERT_TRUE(acceptedOnlyIfCanonical(bytes));
        // For the 16 leads F0–FF, each three-byte prefix gets six fourth bytes, which adds
        // 6,291,456 inputs.
        if (lead < 0xF0) continue;
        // Four-byte leads: the last byte at and across the edges of 80–BF.
        for (int fourth : {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF}) {
          ASSERT_TRUE(acceptedOnlyIfCanonical(bytes + static_cast<char>(fourth)));
        }
      }
    }
  }
}

struct ValidityCase {
  std::string_view bytes;
  bool valid;
};

TEST(IsValidUtf8, ChecksEveryCharacter) {
  // The whole string must be well-formed, not only its first character. An empty string passes. An
  // embedded NUL is kept by the sv literal and is valid. A lead cut off at the end, a surrogate,
  // an overlong form, a stray continuation byte or a value past 0x10FFFF each fails.
  const ValidityCase cases[] = {
      {""sv, true},
      {"plain ascii\n\0"sv, true},
      {"caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"sv, true},
      {"\xEF\xBF\xBD"sv, true},
      {"\xFF"sv, false},
      {"abc\xC3"sv, false},
      {"\xC3" "abc"sv, false},
      {"ok\xED\xA0\x80ok"sv, false},
      {"\xC0\xAF"sv, false},
      {"\xE4\xB8\xAD\x80"sv, false},
      {"\xF4\x90\x80\x80"sv, false},
  };
  for (const ValidityCase& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << hex(c.bytes);
}

}  // namespace
