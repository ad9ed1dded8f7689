// recognizeTime: never crashes, recognizes no offset whose hours need more
// than two digits, and every time it recognizes, written back in RFC 3339 or
// in the long form, is recognized again as the same instant.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "time_recognition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<Time> time = recognizeTime(input);
  if (!time) return 0;
  FUZZ_CHECK(time->offsetMinutes > -100 * 60 && time->offsetMinutes < 100 * 60);
  const auto instant = instantOf(*time);

  const std::string rfc3339 = formatRfc3339(*time);
  const std::string longForm = formatLongForm(*time);

  const std::optional<Time> again = recognizeTime(rfc3339);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(instantOf(*again) == instant);
  FUZZ_CHECK(formatRfc3339(*again) == rfc3339);

  const std::optional<Time> fromLong = recognizeTime(longForm);
  FUZZ_CHECK(fromLong.has_value());
  FUZZ_CHECK(instantOf(*fromLong) == instant);
  return 0;
}
