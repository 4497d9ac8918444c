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

// Two sinks fed the same frames, such as a stream and a file beside it: each call goes to the
// first, then, where that succeeded, to the second.
class SinkPair : public FrameSink {
public:
    SinkPair(FrameSink& first, FrameSink& second) : first_(first), second_(second) {}

    ExitStatus open() override { return both(&FrameSink::open); }
    ExitStatus begin() override { return both(&FrameSink::begin); }
    ExitStatus write_frame(const AVS_VideoFrame* frame, int n) override {
        const ExitStatus status = first_.write_frame(frame, n);
        return status == ExitStatus::ok ? second_.write_frame(frame, n) : status;
    }
    ExitStatus finish() override { return both(&FrameSink::finish); }

private:
    ExitStatus both(ExitStatus (FrameSink::*call)()) {
        const ExitStatus status = (first_.*call)();
        return status == ExitStatus::ok ? (second_.*call)() : status;
    }

    FrameSink& first_;
    FrameSink& second_;
};
