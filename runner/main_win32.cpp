// The process entry of the Windows builds (wmain, -municode): the command line is read as
// UTF-16, so that a path outside the ANSI code page reaches the runner whole instead of as '?'.
#include <vector>

#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "runner/run.h"

int wmain(int argc, wchar_t** argv) {
    platform::prepare_process();
    std::vector<platform::Argument> arguments;
    int invalid = 0;
    // Refused before anything is loaded or written.
    if (!platform::arguments_from_utf16(argc, argv, arguments, invalid)) {
        return exit_code(QLV_REPORT(argument_not_utf16, invalid));
    }
    const ExitStatus status = run(arguments);
    // Only runs that never bound the frame server get here; exit() is the runner's own now.
    platform::runner_exits();
    return exit_code(status);
}
