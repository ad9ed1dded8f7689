#include "utf8.h"

#include <cstddef>

namespace {

// What a lead byte allows: the sequence length and the range of the second
// byte. The range is narrower than 80–BF where it has to rule out overlong
// forms, surrogates and values above U+10FFFF.
struct LeadByteRule {
  int length = 0;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
};

LeadByteRule ruleForLeadByte(unsigned char lead) {
  if (lead < 0xC2) return {};  // continuation bytes and overlong C0, C1
  if (lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead <= 0xF3) return {4};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Step decodeUtf8(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1};

  const LeadByteRule rule = ruleForLeadByte(lead);
  if (rule.length == 0 || bytes.size() < static_cast<std::size_t>(rule.length)) return {};

  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second < rule.secondMin || second > rule.secondMax) return {};

  // The lead byte keeps 5, 4 or 3 value bits for lengths 2, 3 and 4.
  char32_t codePoint = lead & (0x7F >> rule.length);
  codePoint = (codePoint << 6) | (second & 0x3F);
  for (int i = 2; i < rule.length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!isContinuationByte(byte)) return {};
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  return {codePoint, rule.length};
}

bool isValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const int length = decodeUtf8(bytes).length;
    if (length == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return true;
}
