// The timecodes file of --timecodes: "timecode format v2", the start time of each frame that
// goes to the YUV4MPEG2 stream, for encoders and muxers that restore a variable-rate clip's
// timing (x264 --tcfile-in, mkvmerge --timestamps). A second sink beside the stream's, fed the
// same frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>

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

// The parts of a run line of format_frames_line, and the most characters std::to_chars gives
// for a number of each type it prints: every decimal digit and, for a signed type, the sign.
namespace frames_line {
constexpr char kStart[] = "# qlv_frames ";
constexpr char kKept[] = " kept\n";
constexpr char kDropped[] = " dropped\n";
template <typename T>
constexpr std::size_t kMaxDigits = static_cast<std::size_t>(std::numeric_limits<T>::digits10) + 1 +
                                   (std::numeric_limits<T>::is_signed ? 1 : 0);
}  // namespace frames_line

// The room the longest run line takes, terminating zero included: a count of INT64_MIN, both
// terms of the duration at 20 digits (a reduced duration of UINT64_MAX/(UINT64_MAX - 1)), and
// " dropped".
constexpr std::size_t kFramesLineSize =
    (sizeof frames_line::kStart - 1) + frames_line::kMaxDigits<int64_t> + 1 +
    frames_line::kMaxDigits<uint64_t> + 1 + frames_line::kMaxDigits<uint64_t> +
    (sizeof frames_line::kDropped - 1) + 1;
static_assert(frames_line::kMaxDigits<int64_t> == 20 && frames_line::kMaxDigits<uint64_t> == 20,
              "-9223372036854775808 and 18446744073709551615 are 20 characters");
static_assert(kFramesLineSize == 13 + 20 + 1 + 20 + 1 + 20 + 9 + 1, "the longest run line");

// One line of the runs a chunk's file ends each stretch of frames with: "# qlv_frames COUNT
// NUM/DEN kept" (or "dropped"), the duration reduced; both terms of the duration above 0.
// Zero-terminated; gives the length. `out` holds at least kFramesLineSize bytes.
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
