#include "base/checkpoint_log.h"

#include <cstdarg>
#include <string>

#include "platform/platform.h"

RunnerLog open_runner_log(const char* csv_path, bool csv_utf8, const char* script_path) {
    RunnerLog log;
    log.file = platform::open_file((std::string(csv_path) + ".runner.log").c_str(), csv_utf8, "wb");
    if (!log.file) return log;
    log_checkpoint(log, "start");
    log_checkpoint(log, "%s", platform::build_name);
    log_checkpoint(log, "%s", script_path);
    log_checkpoint(log, "load: %s", platform::library_file_name);
    return log;
}

// Writes to the log are not checked: a log that cannot be written must not change the run, and
// there is nowhere left to report it.
void log_checkpoint(RunnerLog& log, const char* format, ...) {
    if (!log.file) return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log.file, format, arguments);
    va_end(arguments);
    std::fputc('\n', log.file);
    (void)std::fflush(log.file);
}

void close_runner_log(RunnerLog& log) {
    if (!log.file) return;
    (void)std::fclose(log.file);
    log.file = nullptr;
}
