// encodeJsonString: the output is one strict JSON string in valid UTF-8,
// HTML-safe, and it decodes to the input with each ill-formed byte as U+FFFD
// (so to the input itself when that was valid UTF-8).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "site_list_json.h"
#include "utf8.h"

namespace {

// Decodes one JSON string (RFC 8259) that must span the whole text; nothing
// when the text is not exactly that.
std::optional<std::string> decodeJsonString(std::string_view text) {
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1 == text.size() ? std::optional(out) : std::nullopt;
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    const char e = text[i++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        long long unit = fuzz::hexValue(text.substr(i), 4, false);
        if (unit < 0) return std::nullopt;
        i += 4;
        char32_t code = static_cast<char32_t>(unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (text.substr(i, 2) != "\\u") return std::nullopt;
          long long low = fuzz::hexValue(text.substr(i + 2), 4, false);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          i += 6;
          code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        }
        if (!fuzz::appendUtf8(out, code)) return std::nullopt;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string encoded = encodeJsonString(input);

  // The buffer form, into exactly the room it asks for.
  const std::size_t room = maxEncodedStringSize(size);
  std::unique_ptr<char[]> buffer(new char[room]);
  char* end = encodeJsonString(input, buffer.get());
  FUZZ_CHECK(end >= buffer.get() && static_cast<std::size_t>(end - buffer.get()) <= room);
  FUZZ_CHECK(std::string_view(buffer.get(), static_cast<std::size_t>(end - buffer.get())) == encoded);

  FUZZ_CHECK(fuzz::validUtf8(encoded));
  FUZZ_CHECK(encoded.find_first_of("<>&") == std::string::npos);
  FUZZ_CHECK(encoded.find("\xE2\x80\xA8") == std::string::npos);
  FUZZ_CHECK(encoded.find("\xE2\x80\xA9") == std::string::npos);

  const std::optional<std::string> decoded = decodeJsonString(encoded);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == fuzz::replaceIllFormed(input));

  FUZZ_CHECK(isValidUtf8(input) == fuzz::validUtf8(input));
  if (isValidUtf8(input)) FUZZ_CHECK(*decoded == input);
  return 0;
}
