#pragma once

#include <string_view>

// The line that tells the operator what to do with the file, line feed included.
inline constexpr std::string_view kCopyInstruction =
    "请把生成的 sites.json 文件替换到 Openresty 目录下 例如 /opt/tarvix/apps/openresty/openresty/zunfo/data/conf\n";

// Makes a write to a pipe without a reader fail with EPIPE instead of ending
// the process, so that each writer decides: standard output ends the process
// (writeToConsole), the output file and standard error report or ignore it.
void ignoreBrokenPipeSignal();

// Writes all of `bytes` unbuffered. A broken pipe ends the process by SIGPIPE,
// as a shell pipeline expects; every other failure is ignored.
void writeToConsole(int descriptor, std::string_view bytes);

void printCopyInstruction();
