#pragma once

#include <optional>
#include <string_view>
#include <variant>

// Why writing stopped short: an error number from the kernel, or a call that
// took no byte and reported no error.
struct ErrorNumber {
  int value = 0;
};
struct NoProgress {};
using WriteFailure = std::variant<ErrorNumber, NoProgress>;

// Writes every byte through `descriptor`: continues after partial writes,
// repeats interrupted calls, waits out a descriptor in non-blocking mode, and
// hands at most 1 GiB to each call.
std::optional<WriteFailure> writeFully(int descriptor, std::string_view bytes);
