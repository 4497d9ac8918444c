// The runner log: a checkpoint file beside the validation CSV, one line per stage, flushed
// line by line so that it ends with the last stage reached even if the frame server kills
// the process.
#pragma once

#include <cstdio>

struct RunnerLog {
    std::FILE* file = nullptr;  // null: no log; every checkpoint is skipped
};

// Creates "<csv_path>.runner.log" (a UTF-8 name where csv_utf8 is set) and writes its first
// checkpoints: the start, the build, the script path as the command line gave it and the
// library about to be loaded. When the file cannot be created the run goes on without a log.
RunnerLog open_runner_log(const char* csv_path, bool csv_utf8, const char* script_path);

// Writes one checkpoint line, formatted as printf does, and flushes it.
[[gnu::format(printf, 2, 3)]] void log_checkpoint(RunnerLog& log, const char* format, ...);

void close_runner_log(RunnerLog& log);
