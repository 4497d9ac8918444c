// The frame pump of the validation and Y4M modes: fetches the frames of a span (the whole clip,
// or the range of the command line) in order, lends each to the mode's sink, releases it and
// reports progress.
#pragma once

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "base/checkpoint_log.h"
#include "base/exit_status.h"

// Runs the sink through the frames: its opening, the opening progress line, its beginning,
// every frame with paced progress lines, and its end. Progress counts the frames of the span;
// the sink and the runner log see each frame's number in the clip. Gives ok, or the status of
// the first failure (already reported).
ExitStatus render_loop(const ScriptClip& script, FrameSpan frames, const char* progress_label,
                       FrameSink& sink, RunnerLog& log);
