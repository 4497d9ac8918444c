// The text lines of standard output: the clip_info, audio_info, rendered, match and version
// lines. Each leaves at once, so that the caller has it while the run goes on, and a line the
// caller never received ends the run with status 16 instead of success.
#pragma once

#include "base/exit_status.h"

// Prints one formatted line on standard output (CR LF on Windows), formatted into the runner's
// own buffer and written with the system's own call: ok, or write_failed after the message.
[[gnu::format(printf, 1, 2)]] ExitStatus print_stdout_line(const char* format, ...);
