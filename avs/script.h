// From a bound frame server to the clip of the script: environment, frame property API
// check, validation variable, import, clip and its description.
#pragma once

#include <optional>
#include <vector>

#include "avs/avs_c_api.h"
#include "base/runner_log.h"
#include "base/exit_status.h"

// A global variable set before the import, a string as the command line gave it.
struct ScriptGlobal {
    const char* name;
    const char* value;
};

// What the script is opened with.
struct ScriptRequest {
    const char* path = nullptr;
    // The path is UTF-8 (platform::Argument): Import is told so with its argument utf8=true.
    // Otherwise it gets the path alone, in the system's narrow encoding.
    bool path_utf8 = false;
    // The value of the script variable qlv_validation_blank, set before the import; none leaves
    // it unset.
    std::optional<bool> validation_blank;
    // Set in order after it, each to a copy the environment owns; a name the environment
    // already holds is refused.
    std::vector<ScriptGlobal> globals;
};

struct ScriptClip {
    AVS_ScriptEnvironment* env = nullptr;
    AVS_Clip* clip = nullptr;
    const AVS_VideoInfo* vi = nullptr;
};

// Takes the clip of the script. Gives ok with every field of out set, or the failure's status
// (script_error, setup_failed or no_clip) after its message and, for most, a checkpoint. A failure
// leaves the environment and the import's value as they are: the caller ends the process without
// releasing them, as it does after a run that took a clip.
ExitStatus open_script_clip(const ScriptRequest& request, RunnerLog& log, ScriptClip& out);
