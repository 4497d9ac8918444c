// The frame pump of the validation and Y4M modes: fetches frames 0 to num_frames - 1 in
// order, lends each to the mode's sink, releases it and reports progress.
#pragma once

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "base/checkpoint_log.h"
#include "base/exit_status.h"

// Runs the sink through the whole clip: its opening, the opening progress line, its beginning,
// every frame with paced progress lines, and its end. Gives ok, or the status of the first
// failure (already reported).
ExitStatus render_loop(const ScriptClip& script, const char* progress_label, FrameSink& sink,
                       RunnerLog& log);
