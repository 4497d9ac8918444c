// The frame pump of the validation and Y4M modes: fetches frames 0 to num_frames - 1 in
// order, lends each to the mode's sink, releases it and reports progress.
#pragma once

#include "avs/script.h"
#include "runner/runner_log.h"

// What a mode does with the frames. The loop owns the frames; a sink only borrows them.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Runs once after the opening progress line, before frame 0 is fetched. A nonzero status
    // ends the run before any fetch.
    virtual int begin() { return 0; }
    // Handles frame n. A nonzero status ends the run; the loop still releases the frame.
    virtual int write_frame(const AVS_VideoFrame* frame, int n) = 0;
};

// Gives 0 when every frame was handled, else the status of the failure (already reported).
// sink may be null: frames are then only fetched and released.
int render_loop(const ScriptClip& script, const char* progress_label, FrameSink* sink,
                RunnerLog& log);
