// Fetch failures: the message names what could not be had and ends with ": " and the frame
// server's error text for the clip, or right after the number when it has none.
#pragma once

#include <cstdint>

#include "avs/avs_c_api.h"
#include "base/exit_status.h"

// "failed to get frame N[: text]"; gives frame_fetch_failed.
ExitStatus report_frame_fetch_failure(AVS_Clip* clip, int n);
// "failed to get audio at sample N[: text]"; gives audio_fetch_failed.
ExitStatus report_audio_fetch_failure(AVS_Clip* clip, int64_t start);
