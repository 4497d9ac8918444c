// qlv_avs_runner: evaluates one AviSynth script through the frame server's C API and turns
// its clip into a validation report, a source identity check, a YUV4MPEG2 stream, a RIFF/WAVE
// or Wave64 stream, or the clip's description alone.
#pragma once

#include <vector>

#include "base/exit_status.h"
#include "platform/platform.h"

// The whole run, from the command line as the platform read it (arguments[0] is the program).
// A run that takes a clip ends the process itself; any other gives its status back.
ExitStatus run(const std::vector<platform::Argument>& arguments);
