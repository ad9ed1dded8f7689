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
#include "json_string_oracle.h"
#include "site_list_json.h"
#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string encoded = encodeJsonString(input);

  // The buffer form fills exactly the size counted for it.
  const std::size_t room = encodedStringSize(input);
  std::unique_ptr<char[]> buffer(new char[room]);
  char* end = encodeJsonString(input, buffer.get());
  FUZZ_CHECK(end == buffer.get() + room);
  FUZZ_CHECK(std::string_view(buffer.get(), room) == encoded);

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
