// The runner log: a checkpoint file beside the validation CSV, one line per stage, each written
// to the file at once so that it ends with the last stage reached even if the frame server
// kills the process.
#pragma once

#include "base/output_file.h"

struct RunnerLog {
    OutputFile file;  // not open: no log; every checkpoint is skipped
};

// Creates "<csv_path>.runner.log" (a UTF-8 name where csv_utf8 is set) in `log` and writes its
// first checkpoints: the start, the build, the script path as the command line gave it and the
// library about to be loaded. When the file cannot be created the run goes on without a log.
void open_runner_log(RunnerLog& log, const char* csv_path, bool csv_utf8, const char* script_path);

// Writes one checkpoint line, formatted as printf does.
[[gnu::format(printf, 2, 3)]] void log_checkpoint(RunnerLog& log, const char* format, ...);

void close_runner_log(RunnerLog& log);
