// What a frame mode does with the clip's frames, in the order the frame loop calls it. The loop
// owns the frames; a sink only borrows each one until write_frame returns. A status other than
// ok ends the run at once (its message already written), and the loop still releases the frame
// it holds.
#pragma once

#include <cstdint>

#include "avs/avs_c_api.h"
#include "base/exit_status.h"

class ExactTime;

// Frames FIRST to LAST of the clip, both included: the frames a frame mode goes through, each
// fetched, written and reported by its own number in the clip. The whole clip is
// {0, num_frames - 1}, so a clip's count of 0 or less comes back from count() as it is, and
// such a range fetches nothing.
struct FrameRange {
    int64_t first = 0;
    int64_t last = -1;

    int64_t count() const { return last - first + 1; }
};

// A frame's duration in seconds, num/den, both above 0, reduced; 0/0 for none.
struct FrameDuration {
    uint64_t num = 0;
    uint64_t den = 0;
};

// One fetched frame as the loop lends it to the sinks, with what the loop decided about it
// once for all of them.
struct FrameView {
    const AVS_VideoFrame* frame = nullptr;
    int n = 0;  // its number in the clip
    // False for a frame the skip-drop forms leave out: its qlv_drop_frame is present and not 0.
    bool kept = true;
    // Where the loop times the frames: the frame's start, counted from the range's first frame,
    // and its duration (0/0 where neither the frame nor the rate gives one); otherwise null and
    // 0/0.
    const ExactTime* start = nullptr;
    FrameDuration duration;
    // The frame's property map, read once while the loop holds the frame; null for a frame
    // without one, and where no one asked for it (nothing is read then).
    const AVS_Map* props = nullptr;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // After the opening progress line, before the first frame is fetched: what comes before the
    // frames (a stream's header).
    virtual ExitStatus open() { return ExitStatus::ok; }
    // Each frame of the range, in order, while the loop holds it.
    virtual ExitStatus write_frame(const FrameView& frame) = 0;
    // After the last frame.
    virtual ExitStatus close() { return ExitStatus::ok; }
};
