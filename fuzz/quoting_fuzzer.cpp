// quoteForError: the output is valid UTF-8 between two double quotes, holds
// no raw control byte or DEL, and unquotes back to the input byte for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error_quoting.h"
#include "fuzz_support.h"

namespace {

// Reverses the quoting: \a \b \f \n \r \t \v \\ \" \xhh \uhhhh \Uhhhhhhhh
// (lower-case hex); nothing when the text is not one such quoted string.
std::optional<std::string> unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i == text.size()) return std::nullopt;
    const char e = text[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        const std::optional<char32_t> byte = readHexDigits(text, i, 2, true);
        if (!byte) return std::nullopt;
        out += static_cast<char>(*byte);
        break;
      }
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        const std::optional<char32_t> code = readHexDigits(text, i, digits, true);
        if (!code || !fuzz::appendUtf8(out, *code)) return std::nullopt;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string quoted = quoteForError(input);

  FUZZ_CHECK(fuzz::validUtf8(quoted));
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  for (unsigned char c : quoted) FUZZ_CHECK(c >= 0x20 && c != 0x7F);

  const std::optional<std::string> unquoted = unquote(quoted);
  FUZZ_CHECK(unquoted.has_value());
  FUZZ_CHECK(*unquoted == input);
  return 0;
}
