#pragma once

#include <string_view>

// Ends the run after a failure it cannot go on from: writes "panic: TEXT",
// an empty line and a stack trace on standard error and exits with status 2,
// leaving everything else as it is.
[[noreturn]] void stopWithError(std::string_view errorText);
