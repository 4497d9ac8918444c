#include "base/checkpoint_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

void open_runner_log(RunnerLog& log, const char* csv_path, bool csv_utf8, const char* script_path) {
    if (!log.file.open((std::string(csv_path) + ".runner.log").c_str(), csv_utf8, 0)) return;
    log_checkpoint(log, "start");
    log_checkpoint(log, "%s", platform::build_name);
    log_checkpoint(log, "%s", script_path);
    log_checkpoint(log, "load: %s", platform::library_file_name);
}

// Writes to the log are not checked: a log that cannot be written must not change the run, and
// there is nowhere left to report it.
void log_checkpoint(RunnerLog& log, const char* format, ...) {
    if (!log.file.is_open()) return;
    // A line goes out in one write. Most fit the buffer on the stack; a longer path gets one
    // of its size.
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0) {
        va_end(again);
        return;
    }
    const std::size_t size = static_cast<std::size_t>(length);
    char* text = line;
    if (size + 1 >= sizeof line) {
        text = static_cast<char*>(std::malloc(size + 2));
        if (text) std::vsnprintf(text, size + 1, format, again);
    }
    va_end(again);
    if (!text) return;
    text[size] = '\n';
    (void)log.file.write(text, size + 1);
    if (text != line) std::free(text);
}

void close_runner_log(RunnerLog& log) { (void)log.file.close(); }
