// From a bound frame server to the clip of the script: environment, frame property API
// check, validation variable, import, clip and its description.
#pragma once

#include <optional>

#include "avs/avs_c_api.h"
#include "base/checkpoint_log.h"
#include "base/exit_status.h"

// What the script is opened with.
struct ScriptRequest {
    const char* path = nullptr;
    // The path is UTF-8 (platform::Argument): Import is told so with its argument utf8=true.
    // Otherwise it gets the path alone, in the system's narrow encoding.
    bool path_utf8 = false;
    // The value of the script variable qlv_validation_blank, set before the import; none leaves
    // it unset.
    std::optional<bool> validation_blank;
};

struct ScriptClip {
    AVS_ScriptEnvironment* env = nullptr;
    AVS_Clip* clip = nullptr;
    const AVS_VideoInfo* vi = nullptr;
};

// Takes the clip of the script. Gives ok with every field of out set, or the failure's status
// (script_error, setup_failed or no_clip) after its checkpoint and message, with the import's
// value and the environment already released; the caller then releases the library and closes
// the log.
ExitStatus open_script_clip(const ScriptRequest& request, RunnerLog& log, ScriptClip& out);
