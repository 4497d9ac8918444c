#include "base/stdout_text.h"

#include <cstdarg>
#include <cstdio>

#include "base/output_gate.h"
#include "platform/platform.h"

ExitStatus print_stdout_line(const char* format, ...) {
    const OutputHold hold;
    std::FILE* out = platform::stdout_text();
    if (!out) return QLV_REPORT(stdout_write);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out, format, arguments);
    va_end(arguments);
    // The error flag also catches a failed write of an earlier line.
    if (std::fflush(out) != 0 || std::ferror(out)) return QLV_REPORT(stdout_write);
    return ExitStatus::ok;
}
