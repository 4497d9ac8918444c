#include "base/runner_log.h"

#include <cstdarg>
#include <string>

#include "base/formatted_text.h"

void open_runner_log(RunnerLog& log, const char* csv_path, bool csv_utf8, const char* script_path) {
    if (!log.file.open((std::string(csv_path) + ".runner.log").c_str(), csv_utf8, 0)) return;
    log_checkpoint(log, "start");
    log_checkpoint(log, "%s", platform::build_name);
    log_checkpoint(log, "%s", script_path);
    log_checkpoint(log, "load: %s", platform::library_file_name);
}

// Writes to the log are not checked: a log that cannot be written must not change the run, and
// there is nowhere left to report it. A line goes out in one write, and only whole.
void log_checkpoint(RunnerLog& log, const char* format, ...) {
    if (!log.file.is_open()) return;
    va_list arguments;
    va_start(arguments, format);
    const FormattedText line(format, arguments, true);
    va_end(arguments);
    if (line.whole() && line.size() > 0) (void)log.file.write(line.data(), line.size());
}

void close_runner_log(RunnerLog& log) { (void)log.file.close(); }
