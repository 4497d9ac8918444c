// Does the clip come from the expected source? Compares qlv_source_id of frame 0.
#pragma once

#include <cstdint>

#include "avs/script.h"

// Gives the run's status: 0 (match line printed), 5, 12, 13, 14, 15 or 16 (message printed).
int check_source_id(const ScriptClip& script, int64_t expected);
