// The text lines of standard output: the clip_info, rendered and match lines. Each is flushed
// at once, so that the caller has it while the run goes on, and a line the caller never
// received ends the run with status 16 instead of success.
#pragma once

#include "base/exit_status.h"

// Prints one formatted line on standard output and flushes it: ok, or write_failed after the
// message.
[[gnu::format(printf, 1, 2)]] ExitStatus print_stdout_line(const char* format, ...);
