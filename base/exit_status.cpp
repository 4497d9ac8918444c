#include "base/exit_status.h"

#include <cstdarg>
#include <cstdio>

#include "base/ending.h"
#include "base/formatted_text.h"
#include "platform/platform.h"

ExitStatus report_status(ExitStatus status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const FormattedText text(format, arguments);
    va_end(arguments);
    const InsideWrite inside;
    (void)platform::write_error(text.data(), text.size());
    return status;
}

ExitStatus format_status(char* out, std::size_t size, ExitStatus status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(out, size, format, arguments);
    va_end(arguments);
    return status;
}
