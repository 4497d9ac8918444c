// The timecodes file of --timecodes: "timecode format v2", the start time of each frame that
// goes to the YUV4MPEG2 stream, for encoders and muxers that restore a variable-rate clip's
// timing (x264 --tcfile-in, mkvmerge --timestamps). A second sink beside the stream's, fed the
// same frames.
#pragma once

#include <cstdint>
#include <cstdio>

#include "avs/frame_props.h"
#include "avs/frame_sink.h"
#include "base/output_file.h"
#include "writers/exact_time.h"

constexpr char TIMECODES_HEADER[] = "# timecode format v2\n";

// The duration of a frame whose _DurationNum and _DurationDen read as given: the two when both
// are present integers above 0, otherwise the fallback.
FrameDuration frame_duration(PropRead num_read, int64_t num, PropRead den_read, int64_t den,
                             FrameDuration fallback);

// The fallback of frame_duration for a clip: one frame at its own rate, fps_den/fps_num, or at
// the stream's rate where a term of the clip's is 0 (a --y4m-skip-drop run may be given a clip
// whose rate says nothing).
FrameDuration clip_frame_duration(uint32_t clip_fps_num, uint32_t clip_fps_den,
                                  uint32_t stream_fps_num, uint32_t stream_fps_den);

// One line of the runs a chunk's file ends each stretch of frames with: "# qlv_frames COUNT
// NUM/DEN kept" (or "dropped"), the duration reduced. Zero-terminated; gives the length. `out`
// holds at least 80 bytes.
std::size_t format_frames_line(char* out, int64_t count, FrameDuration duration, bool kept);

struct TimecodesRequest {
    const char* path = nullptr;
    bool path_utf8 = false;  // platform::Argument
    // --range: the file also carries the exact duration of every frame as comment lines, from
    // which a caller joins the files of consecutive ranges exactly (docs/contract.md).
    bool frame_runs = false;
};

// The file beside a stream, fed the same frames, timed by the loop: a line for each kept frame,
// its start; a dropped frame's time stays with the kept frame before it.
class TimecodesSink : public FrameSink {
public:
    explicit TimecodesSink(const TimecodesRequest& request) : request_(request) {}
    TimecodesSink(const TimecodesSink&) = delete;
    TimecodesSink& operator=(const TimecodesSink&) = delete;

    // Creates the file and writes its header, before the run's opening progress line:
    // csv_open_failed when it cannot be created, write_failed when the header cannot be written.
    ExitStatus create();
    // The frame's line (unless it is dropped); write_failed when the file cannot take it.
    ExitStatus write_frame(const FrameView& frame) override;
    // The last run line of a chunk, then the file closed; write_failed when it cannot be.
    ExitStatus close() override;

private:
    bool end_run();

    TimecodesRequest request_;
    OutputFile file_;
    // The stretch of frames of one duration, all kept or all dropped, that has no line yet.
    int64_t run_count_ = 0;
    FrameDuration run_duration_;
    bool run_kept_ = false;
};
