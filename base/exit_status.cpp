#include "base/exit_status.h"

#include <cstdarg>
#include <cstdio>

#include "base/output_gate.h"

ExitStatus report_status(ExitStatus status, const char* format, ...) {
    const OutputHold hold;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    return status;
}

ExitStatus format_status(char* out, std::size_t size, ExitStatus status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(out, size, format, arguments);
    va_end(arguments);
    return status;
}
