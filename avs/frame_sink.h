// What a frame mode does with the clip's frames, in the order the frame loop calls it. The loop
// owns the frames; a sink only borrows each one until write_frame returns. A status other than
// ok ends the run at once (its message already written), and the loop still releases the frame
// it holds.
#pragma once

#include "avs/avs_c_api.h"
#include "base/exit_status.h"

// The frames a frame mode goes through: `count` frames from `first` on, each fetched, written and
// reported by its own number in the clip. The whole clip is {0, num_frames}; a count of 0 or
// less fetches nothing.
struct FrameSpan {
    int first = 0;
    int count = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Before the opening progress line.
    virtual ExitStatus open() { return ExitStatus::ok; }
    // After the opening progress line, before the first frame is fetched.
    virtual ExitStatus begin() { return ExitStatus::ok; }
    // Frame n of the clip, while the loop holds it.
    virtual ExitStatus write_frame(const AVS_VideoFrame* frame, int n) = 0;
    // After the last frame.
    virtual ExitStatus finish() { return ExitStatus::ok; }
};
