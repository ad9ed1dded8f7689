#pragma once

#include <string_view>

// Ends the run after a failure it cannot go on from: writes "panic: TEXT",
// an empty line and a stack trace on standard error and exits with status 2,
// leaving everything else as it is. The trace names functions, and files and
// lines where the build has debug information; when that cannot be made, or
// making it faults (as when the stack runs out), it is the raw list of frames
// instead.
[[noreturn]] void stopWithError(std::string_view errorText);

// The same stop for memory that has run out ("panic: out of memory"). Nothing
// on its way needs the heap: the trace is always the raw list of frames.
[[noreturn]] void stopForLackOfMemory();
