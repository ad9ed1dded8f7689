#include "error_quoting.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

#include <unicode/uchar.h>

#include "utf8.h"

namespace {

// `prefix` and `value` in lower-case hex, zero-padded to `width` digits.
void appendHexEscape(std::string& out, std::string_view prefix, char32_t value, int width) {
  // Eight hex digits hold any 32-bit value, so to_chars cannot run out of room.
  char digits[8];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(value), 16);
  const auto length = static_cast<int>(end - digits);
  out += prefix;
  out.append(static_cast<std::size_t>(width > length ? width - length : 0), '0');
  out.append(digits, end);
}

// Letters, marks, numbers, punctuation and symbols; of the spaces only the
// ASCII one.
bool isPrintable(char32_t codePoint) {
  // Besides the ASCII space, no other space, line or paragraph separator, control, format,
  // private-use or unassigned character is printable; these fall to the default and are escaped.
  if (codePoint == U' ') {
    return true;
  }
  switch (u_charType(static_cast<UChar32>(codePoint))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// The escape for an ASCII byte, or an empty view when it stands as it is.
std::string_view asciiEscape(char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return {};
  }
}

void appendAscii(std::string& out, char byte) {
  if (const std::string_view escape = asciiEscape(byte); !escape.empty()) {
    out += escape;
  } else if (byte < 0x20 || byte == 0x7F) {
    appendHexEscape(out, "\\x", static_cast<unsigned char>(byte), 2);
  } else {
    out += byte;
  }
}

void appendCharacter(std::string& out, std::string_view encoded, char32_t codePoint) {
  if (isPrintable(codePoint)) {
    out += encoded;
  } else if (codePoint < 0x10000) {
    appendHexEscape(out, "\\u", codePoint, 4);
  } else {
    appendHexEscape(out, "\\U", codePoint, 8);
  }
}

}  // namespace

std::string quoteForError(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      appendAscii(out, bytes[at]);
      ++at;
      continue;
    }
    const Utf8Step step = decodeUtf8(bytes.substr(at));
    // A length of zero marks an invalid or cut-off sequence. Only its first byte is escaped, and
    // the scan goes on at the next byte, so a valid character after it is still decoded.
    if (step.length == 0) {
      appendHexEscape(out, "\\x", byte, 2);
      ++at;
      continue;
    }
    const auto length = static_cast<std::size_t>(step.length);
    appendCharacter(out, bytes.substr(at, length), step.codePoint);
    at += length;
  }
  out += '"';
  return out;
}
