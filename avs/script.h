// From a bound frame server to the clip of the script: environment, frame property API
// check, validation variable, import, clip and its description.
#pragma once

#include "avs/avs_c_api.h"
#include "runner/command_line.h"
#include "runner/runner_log.h"

struct ScriptClip {
    AVS_ScriptEnvironment* env = nullptr;
    AVS_Clip* clip = nullptr;
    const AVS_VideoInfo* vi = nullptr;
};

// Takes the clip of the script. Returns 0 with every field of out set, or the failure's
// status (1, 2 or 3) after its checkpoint and message, with the import's value and the
// environment already released; the caller then releases the library and closes the log.
int open_script_clip(const RunOptions& options, RunnerLog& log, ScriptClip& out);

// The tail of a fetch failure message: ": " and the frame server's error text for the clip,
// or two empty strings when it has none.
struct ClipErrorSuffix {
    const char* separator;
    const char* text;
};
ClipErrorSuffix clip_error_suffix(AVS_Clip* clip);
