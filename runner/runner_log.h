// The runner log: a checkpoint file beside the validation CSV, one line per stage, flushed
// line by line so that it ends with the last stage reached even if the frame server kills
// the process.
#pragma once

#include <cstdio>

struct RunnerLog {
    std::FILE* file = nullptr;  // null: no log; every checkpoint is skipped
};

// Creates "<csv_path>.runner.log" and writes its first checkpoints. When the file cannot be
// created the run goes on without a log.
RunnerLog open_runner_log(const char* csv_path, const char* script_path);

void log_checkpoint(RunnerLog& log, const char* text);
void log_checkpoint_value(RunnerLog& log, const char* text, int value);
// Writes text immediately followed by name, such as "failed: " and the library's file name.
void log_checkpoint_named(RunnerLog& log, const char* text, const char* name);
// Writes the full path of the loaded frame-server library, or the fallback line.
void log_loaded_dll_path(RunnerLog& log);
void close_runner_log(RunnerLog& log);
