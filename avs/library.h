// Run-time binding of the frame server's C API into one function table.
#pragma once

#include "avs/avs_c_api.h"
#include "base/runner_log.h"
#include "base/exit_status.h"
#include "platform/platform.h"

// The function table: the module handle, then one member per entry point, in lookup order.
// Optional members are null when the library does not export them and must be tested
// before each call; required members are always set in a bound table.
struct AVS_Library {
    platform::LibraryHandle handle;
#define AVS_MEMBER_CALLED(cls, name, ret, params) ret(AVSC_CC* name) params;
#define AVS_MEMBER_LOOKED_UP(cls, name) void(AVSC_CC * name)();
    AVS_ENTRY_POINTS(AVS_MEMBER_CALLED, AVS_MEMBER_LOOKED_UP)
#undef AVS_MEMBER_CALLED
#undef AVS_MEMBER_LOOKED_UP
};

// The table of this run; null until binding succeeds.
extern AVS_Library* avs_library;

// Loads the library and resolves every entry point. Null when no library loads (`loaded` is
// false then), the table cannot be allocated or a required entry point is missing; a library
// that was loaded stays loaded in that case.
AVS_Library* load_avisynth_library(bool& loaded);

// Reports a library that could not be bound, `loaded` or not, and gives the status: the message
// that tells the user to install AviSynth+ of the build's width, followed, where no library
// loaded from the places the runner chose itself (Windows), by the line that names them.
ExitStatus report_library_failure(bool loaded);

// Writes the checkpoint with the full path of the loaded library, or the line that says it is
// unknown.
void log_loaded_library_path(RunnerLog& log);
