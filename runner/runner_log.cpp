#include "runner/runner_log.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

RunnerLog open_runner_log(const char* csv_path, const char* script_path) {
    RunnerLog log;
    static const char suffix[] = ".runner.log";
    const std::size_t size = std::strlen(csv_path) + sizeof(suffix);
    char* name = static_cast<char*>(std::malloc(size));
    if (!name) return log;
    std::snprintf(name, size, "%s%s", csv_path, suffix);
    log.file = std::fopen(name, "wb");
    std::free(name);
    if (!log.file) return log;

    log_checkpoint(log, "start");
    log_checkpoint(log, platform::build_name);
    log_checkpoint(log, script_path);
    log_checkpoint_named(log, "load: ", platform::library_file_name);
    return log;
}

// Writes to the log are not checked: a log that cannot be written must not change the run, and
// there is nowhere left to report it.

void log_checkpoint(RunnerLog& log, const char* text) {
    if (!log.file) return;
    std::fprintf(log.file, "%s\n", text);
    (void)std::fflush(log.file);
}

void log_checkpoint_value(RunnerLog& log, const char* text, int value) {
    if (!log.file) return;
    std::fprintf(log.file, "%s%d\n", text, value);
    (void)std::fflush(log.file);
}

void log_checkpoint_named(RunnerLog& log, const char* text, const char* name) {
    if (!log.file) return;
    std::fprintf(log.file, "%s%s\n", text, name);
    (void)std::fflush(log.file);
}

void log_loaded_dll_path(RunnerLog& log) {
    if (!log.file) return;
    // Paths that do not fit are never written cut: the fallback line replaces them.
    char path[260];
    const std::size_t length = platform::loaded_library_path(path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        std::fprintf(log.file, "dll: %s loaded, path unavailable\n", platform::library_file_name);
    } else {
        std::fprintf(log.file, "dll: %s\n", path);
    }
    (void)std::fflush(log.file);
}

void close_runner_log(RunnerLog& log) {
    if (!log.file) return;
    (void)std::fclose(log.file);
    log.file = nullptr;
}
