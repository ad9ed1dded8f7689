// recognizeTime: never crashes, and every time it recognizes, written back in
// RFC 3339 or in the long form, is recognized again as the same instant,
// unless its offset needs three hour digits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "time_recognition.h"

namespace {

// Written from its total minutes, an offset of 100 hours or more (only
// reachable through minutes above 59, as in -99:99) takes three hour digits;
// both forms read exactly two, so such a text must not be recognized again.
bool hasTwoDigitOffsetHours(const Time& time) {
  return time.offsetMinutes > -100 * 60 && time.offsetMinutes < 100 * 60;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<Time> time = recognizeTime(input);
  if (!time) return 0;
  const auto instant = instantOf(*time);

  const std::string rfc3339 = formatRfc3339(*time);
  const std::string longForm = formatLongForm(*time);
  if (!hasTwoDigitOffsetHours(*time)) {
    FUZZ_CHECK(!recognizeTime(rfc3339).has_value());
    FUZZ_CHECK(!recognizeTime(longForm).has_value());
    return 0;
  }

  const std::optional<Time> again = recognizeTime(rfc3339);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(instantOf(*again) == instant);
  FUZZ_CHECK(formatRfc3339(*again) == rfc3339);

  const std::optional<Time> fromLong = recognizeTime(longForm);
  FUZZ_CHECK(fromLong.has_value());
  FUZZ_CHECK(instantOf(*fromLong) == instant);
  return 0;
}
