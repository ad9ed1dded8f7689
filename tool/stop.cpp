#include "stop.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "write_fully.h"

namespace {

constexpr int kStopStatus = 2;
constexpr int kMaxFrames = 64;
// Calls inlined into a frame take lines of their own.
constexpr int kMaxTraceLines = 2 * kMaxFrames;
constexpr std::size_t kTraceTextSize = 32 * 1024;

// Nothing written on standard error may need the heap: the stop also comes
// when memory has run out. Failures to write are of no consequence here.
void writeText(std::string_view text) { writeFully(STDERR_FILENO, text); }

// A number's digits, in storage of their own until the line is written.
class Digits {
 public:
  Digits(std::uintmax_t value, int base) : end_(std::to_chars(buffer_, buffer_ + sizeof buffer_, value, base).ptr) {}
  std::string_view text() const { return {buffer_, static_cast<std::size_t>(end_ - buffer_)}; }

 private:
  char buffer_[24];
  char* end_;
};

// Return addresses, innermost first.
struct Frames {
  void* addresses[kMaxFrames];
  int count = 0;
};

struct FrameCapture {
  Frames& frames;
  int framesToSkip = 0;
};

_Unwind_Reason_Code recordFrame(_Unwind_Context* context, void* data) {
  auto& capture = *static_cast<FrameCapture*>(data);
  if (capture.framesToSkip > 0) {
    --capture.framesToSkip;
    return _URC_NO_REASON;
  }
  Frames& frames = capture.frames;
  const _Unwind_Ptr address = _Unwind_GetIP(context);
  // The frame above _start has no address.
  if (address == 0 || frames.count == kMaxFrames) return _URC_END_OF_STACK;
  frames.addresses[frames.count++] = reinterpret_cast<void*>(address);
  return _URC_NO_REASON;
}

// Records the frames from the caller outwards. Not backtrace(): glibc's loads
// libgcc_s on its first call, which needs the heap.
[[gnu::noinline]] void recordCallerFrames(Frames& frames) {
  FrameCapture capture{frames, 1};  // skips this function's own frame
  _Unwind_Backtrace(recordFrame, &capture);
}

void writeRawTrace(const Frames& frames) {
  writeText("stack trace:\n");
  backtrace_symbols_fd(frames.addresses, frames.count, STDERR_FILENO);
}

struct TraceLine {
  std::uintptr_t address = 0;
  const char* function = nullptr;
  const char* file = nullptr;
  int line = 0;
  const char* object = nullptr;
  std::uintptr_t objectStart = 0;
};

// Everything is collected before the first line is written, so that a failure
// half way leaves the raw trace alone on standard error.
struct ReadableTrace {
  TraceLine lines[kMaxTraceLines];
  int count = 0;
  // Copies of the names libbacktrace hands over: it may reuse its buffers.
  char text[kTraceTextSize];
  std::size_t textUsed = 0;
  bool failed = false;
};

const char* keepText(ReadableTrace& trace, const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t size = std::strlen(text) + 1;
  if (size > kTraceTextSize - trace.textUsed) {
    trace.failed = true;
    return nullptr;
  }
  char* copy = trace.text + trace.textUsed;
  std::memcpy(copy, text, size);
  trace.textUsed += size;
  return copy;
}

const char* functionName(ReadableTrace& trace, const char* name) {
  // Only C++ names are demangled: "main" or "f" would read as type names.
  if (name == nullptr || std::strncmp(name, "_Z", 2) != 0) return keepText(trace, name);
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0) return demangled;  // never freed: the process ends next
  if (status == -1) trace.failed = true;  // out of memory
  return keepText(trace, name);
}

void noteError(void* data, const char*, int errorNumber) {
  // -1 only says that an object has no debug information or no symbols; its
  // frames are named by other means.
  if (errorNumber != -1) static_cast<ReadableTrace*>(data)->failed = true;
}

int addSourceLine(void* data, std::uintptr_t address, const char* file, int line, const char* function) {
  auto& trace = *static_cast<ReadableTrace*>(data);
  if (trace.count == kMaxTraceLines) return 1;
  trace.lines[trace.count++] = TraceLine{address, functionName(trace, function), keepText(trace, file), line};
  return 0;
}

// Names the last line from the symbol table.
void addSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  auto& trace = *static_cast<ReadableTrace*>(data);
  trace.lines[trace.count - 1].function = functionName(trace, symbol);
}

void addObject(ReadableTrace& trace, TraceLine& line) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(line.address), &info) == 0) return;
  if (info.dli_fname != nullptr && info.dli_fname[0] != '\0') {
    line.object = info.dli_fname;
    line.objectStart = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  if (line.function == nullptr) line.function = functionName(trace, info.dli_sname);
}

// A line for each call inlined at the frame's address, then the frame's own.
void addFrame(backtrace_state* state, void* returnAddress, ReadableTrace& trace) {
  // The call, not the instruction after it, which may be on another line or
  // in another function.
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(returnAddress) - 1;
  const int before = trace.count;
  backtrace_pcinfo(state, address, addSourceLine, noteError, &trace);
  if (trace.count == before) trace.lines[trace.count++] = TraceLine{address};
  TraceLine& own = trace.lines[trace.count - 1];
  if (own.function == nullptr) backtrace_syminfo(state, address, addSymbol, noteError, &trace);
  if (own.file == nullptr) addObject(trace, own);
}

bool collectReadableTrace(const Frames& frames, ReadableTrace& trace) {
  backtrace_state* state = backtrace_create_state(nullptr, 0, noteError, &trace);
  if (state == nullptr) return false;
  for (int i = 0; i < frames.count && trace.count < kMaxTraceLines && !trace.failed; ++i) {
    addFrame(state, frames.addresses[i], trace);
  }
  return !trace.failed;
}

// "#N FUNCTION at FILE:LINE", or "#N FUNCTION in OBJECT" without debug
// information; a frame without a name shows its offset in the object
// ("+0x27249 in OBJECT") or else its address.
void writeTraceLine(int number, const TraceLine& line) {
  const Digits numberDigits(static_cast<std::uintmax_t>(number), 10);
  const Digits lineDigits(static_cast<std::uintmax_t>(line.line), 10);
  const Digits addressDigits(line.address - line.objectStart, 16);
  writeText("#");
  writeText(numberDigits.text());
  writeText(" ");
  if (line.function != nullptr) {
    writeText(line.function);
  } else {
    writeText(line.object != nullptr ? "+0x" : "0x");
    writeText(addressDigits.text());
  }
  if (line.file != nullptr) {
    writeText(" at ");
    writeText(line.file);
    if (line.line > 0) {
      writeText(":");
      writeText(lineDigits.text());
    }
  } else if (line.object != nullptr) {
    writeText(" in ");
    writeText(line.object);
  }
  writeText("\n");
}

// The stop may come with little stack left, and runs once, on one thread:
// what it collects lives in static storage.
Frames stopFrames;
ReadableTrace readableTrace;

// The fault handler's own stack: the fault it is there for is as a rule the
// process's stack running out. Room for the largest x86-64 signal frame and
// the raw trace.
alignas(16) char faultHandlerStack[64 * 1024];

// Nothing of the readable trace has been written yet when this runs. Both
// write and backtrace_symbols_fd are safe in a signal handler.
void writeRawTraceAndExit(int) {
  writeRawTrace(stopFrames);
  _exit(kStopStatus);
}

// While it lives, a SIGSEGV or SIGBUS ends the stop with the raw trace and
// status 2 instead of killing the process; then the handlers and the signal
// stack that were there before are put back.
class RawTraceOnFault {
 public:
  RawTraceOnFault() {
    stack_t stack{};
    stack.ss_sp = faultHandlerStack;
    stack.ss_size = sizeof faultHandlerStack;
    sigaltstack(&stack, &previousStack_);
    struct sigaction action {};
    action.sa_handler = writeRawTraceAndExit;
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGSEGV, &action, &previousSegv_);
    sigaction(SIGBUS, &action, &previousBus_);
  }
  ~RawTraceOnFault() {
    sigaction(SIGBUS, &previousBus_, nullptr);
    sigaction(SIGSEGV, &previousSegv_, nullptr);
    sigaltstack(&previousStack_, nullptr);
  }
  RawTraceOnFault(const RawTraceOnFault&) = delete;
  RawTraceOnFault& operator=(const RawTraceOnFault&) = delete;

 private:
  stack_t previousStack_{};
  struct sigaction previousSegv_ {};
  struct sigaction previousBus_ {};
};

// libbacktrace and the demangler take stack of their own, more than a small
// stack may have left.
bool collectStopTrace() {
  const RawTraceOnFault fallback;
  return collectReadableTrace(stopFrames, readableTrace);
}

void writeStopTrace() {
  if (!collectStopTrace()) {
    writeRawTrace(stopFrames);
    return;
  }
  writeText("stack trace:\n");
  for (int i = 0; i < readableTrace.count; ++i) writeTraceLine(i, readableTrace.lines[i]);
}

void writeHead(std::string_view errorText) {
  writeText("panic: ");
  writeText(errorText);
  writeText("\n\n");
}

void ignoreBrokenPipe() {
  // The status must be 2 even when standard error is a pipe without a reader.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void stopWithError(std::string_view errorText) {
  recordCallerFrames(stopFrames);
  ignoreBrokenPipe();
  writeHead(errorText);
  writeStopTrace();
  // No exit handlers, no flushing, no destructors: what was written stays.
  _exit(kStopStatus);
}

void stopForLackOfMemory() {
  recordCallerFrames(stopFrames);
  ignoreBrokenPipe();
  writeHead("out of memory");
  writeRawTrace(stopFrames);
  _exit(kStopStatus);
}
