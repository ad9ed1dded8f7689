#pragma once

#include <string_view>

// The line that tells the operator what to do with the file, line feed included.
inline constexpr std::string_view kCopyInstruction =
    "请把生成的 sites.json 文件替换到 Openresty 目录下 例如 /opt/tarvix/apps/openresty/openresty/zunfo/data/conf\n";

// Makes writes fail with an error instead of ending the process: EPIPE on a
// pipe without a reader, EFBIG past the file size limit (whose signal would
// even dump core). Each writer then decides: a broken pipe on standard output
// ends the process (writeToConsole), the output file reports its failures,
// and the other failures of standard output and standard error are ignored.
void ignoreSignalsOfFailedWrites();

// Writes all of `bytes` unbuffered. A broken pipe ends the process by SIGPIPE,
// as a shell pipeline expects; every other failure is ignored.
void writeToConsole(int descriptor, std::string_view bytes);

void printCopyInstruction();
