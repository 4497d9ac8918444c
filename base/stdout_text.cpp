#include "base/stdout_text.h"

#include <cstdarg>
#include <cstdio>

ExitStatus print_stdout_line(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    // The error flag also catches a failed write of an earlier line.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return QLV_REPORT(stdout_write);
    return ExitStatus::ok;
}
