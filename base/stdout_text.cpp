#include "base/stdout_text.h"

#include <cstdarg>

#include "base/ending.h"
#include "base/formatted_text.h"
#include "platform/platform.h"

ExitStatus print_stdout_line(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const FormattedText text(format, arguments);
    va_end(arguments);
    // A line cut short would be a line the caller misreads.
    if (!text.whole()) return QLV_REPORT(runner_memory);
    bool written = false;
    {
        const InsideWrite inside;
        written = platform::write_stdout_text(text.data(), text.size());
    }
    return written ? ExitStatus::ok : QLV_REPORT(stdout_write);
}
