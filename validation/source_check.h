// Does the clip come from the expected source? Compares qlv_source_id of frame 0.
#pragma once

#include <cstdint>

#include "avs/script.h"
#include "base/exit_status.h"

// Gives the run's status: ok with the match line printed, or a failure after its message.
ExitStatus check_source_id(const ScriptClip& script, int64_t expected);
