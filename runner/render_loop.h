// The frame pump of the validation and stream modes: fetches the frames of a range (the whole
// clip, or the range of the command line) in order, lends each to the mode's sinks, releases it
// and reports progress.
#pragma once

#include <cstddef>

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "base/runner_log.h"
#include "base/exit_status.h"

struct LoopRequest {
    const char* progress_label = "qlv_render";
    // The skip-drop forms: each frame's qlv_drop_frame decides FrameView::kept.
    bool skip_dropped = false;
    // Each frame's start and duration are worked out (FrameView::start and duration): its own
    // _DurationNum/_DurationDen where both are integers above 0, else `fallback` (none, 0/0,
    // where a term of that is 0).
    bool timed = false;
    FrameDuration fallback;
    // The times are written in nanoseconds (the Matroska stream, the timecodes file): a timed
    // run also ends at a frame that those cannot time (see render_loop).
    bool nanosecond_times = false;
    // The frame's property map is read for the sinks (FrameView::props); the skip-drop forms
    // and timed runs read it in any case.
    bool props = false;
};

// The sinks of a run, fed in order: each call goes to every sink until one fails.
struct FrameSinks {
    static constexpr std::size_t kMax = 4;
    FrameSink* at[kMax] = {};
    std::size_t count = 0;

    FrameSinks& add(FrameSink& sink) {
        at[count++] = &sink;
        return *this;
    }
};

// Whether the frames of a run of nanosecond times can be written at `fallback`, the duration of a
// frame without its own: a frame of the fallback must last a nanosecond or more, and the run's last
// frame, with every frame at the fallback, must end at kLatestNanoseconds or before (the times
// count from the range's first frame). Gives ok, or y4m_unsupported with its message written;
// before anything of the run is written. A fallback with a 0 term, which no such run of frames
// is given, and a range of no frames are not checked.
ExitStatus check_fallback_times(FrameDuration fallback, FrameRange frames);

// Writes the opening progress line, opens the sinks, then for every frame of the range fetches
// it, hands it to each sink, releases it and writes the paced progress lines, and closes the
// sinks after the last. Progress counts the frames of the range; the sinks and the runner log
// see each frame's number in the clip. A run of nanosecond times ends at a frame whose own
// duration is shorter than a nanosecond, or that ends past kLatestNanoseconds, with
// y4m_unsupported, before the sinks get it. Gives ok, or the status of the first failure (already
// reported).
ExitStatus render_loop(const ScriptClip& script, FrameRange frames, const LoopRequest& request,
                       FrameSinks sinks, RunnerLog& log);
