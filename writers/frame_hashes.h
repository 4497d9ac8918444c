// The frame hashes file of --frame-hashes: a header line naming the columns, then for every frame
// the run fetches its number in the clip, the XXH3-128 of its picture (every plane), the span of
// the clip's sound that the clip's rate gives the frame with the XXH3-128 of those samples, and
// the frame's duration, so that chunks rendered apart can be checked against a linear pass frame
// by frame in picture, sound and time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "avs/video_format.h"
#include "base/output_file.h"
#include "writers/audio_fetch.h"

constexpr char FRAME_HASHES_HEADER[] =
    "frame,picture_xxh3_128,audio_start,audio_end,audio_xxh3_128,duration\n";
// A hash as xxhsum -H2 prints it: 32 lower-case hex digits.
constexpr std::size_t kFrameHashLength = 32;

// The layout whose bytes a frame's picture hash covers: every plane of the pixel type as the
// frame server holds it, in Matroska's order (Y, U, V, then A; G, B, R, then A; a packed format
// as one plane, packed RGB rows top-down); for a pixel type that names no format but that the
// format queries give a YUV4MPEG2 family, that record's planes; none (no planes) otherwise.
RecordLayout hashed_layout(const PixelFormat& format);

// The hash of the frame's planes of `layout`, each row's bytes without the padding the pitch
// adds, written as kFrameHashLength hex digits and a terminating zero into `out`.
void frame_hash(const AVS_VideoFrame* frame, const RecordLayout& layout, char* out);

// Sample frames [start, end) of the clip's sound.
struct SampleSpan {
    int64_t start = 0;
    int64_t end = 0;
};

// The bytes of one sample frame (every channel) of a clip whose frames' sound is hashed: one
// with audio at a rate above 0, a frame rate without a 0 term, a sample count not below 0, at
// least one channel and a sample type of known size (8-bit included: its bytes are what they
// are, signed or not). 0 for any other clip, whose lines leave the sound's columns empty.
int64_t hashed_sample_frame_bytes(const AVS_VideoInfo& vi);

// The sound of frame n (0 <= n < num_frames) by the clip's rate, exactly: from the first sample
// at or after n * fps_den / fps_num seconds to the first at or after n + 1's, the clip's last
// frame to the end of the sound, both within [0, num_audio_samples]. Whatever a run's first
// frame, the same frame gets the same span, and consecutive frames cover the sound once. For a
// clip whose rates are above 0 and whose sample count is not below 0.
SampleSpan frame_sample_span(const AVS_VideoInfo& vi, int64_t n);

struct FrameHashesRequest {
    const char* path = nullptr;
    bool path_utf8 = false;  // platform::Argument
};

// The file's sink. Each frame's duration comes from the loop (timed frames).
class FrameHashesSink : public FrameSink {
public:
    FrameHashesSink(const ScriptClip& script, const FrameHashesRequest& request)
        : script_(script), request_(request) {}
    FrameHashesSink(const FrameHashesSink&) = delete;
    FrameHashesSink& operator=(const FrameHashesSink&) = delete;

    // Whether the clip's frames can be hashed: y4m_unsupported, with its message, for a clip
    // with video whose pixel type names no format. Nothing is created.
    ExitStatus check();
    // Allocates the buffer of the frames' sound, then creates the file and writes its header,
    // before the run's opening progress line (after check()): audio_buffer_failed when the
    // buffer cannot be had, csv_open_failed when the file cannot be created, write_failed when
    // the header cannot be written.
    ExitStatus create();
    // Every fetched frame's line, kept or dropped: the file describes the clip's frames. The
    // frame's sound is fetched for it, in the audio stage; a failed fetch ends the run with
    // audio_fetch_failed and no line for the frame.
    ExitStatus write_frame(const FrameView& frame) override;
    ExitStatus close() override;

private:
    const ScriptClip& script_;
    FrameHashesRequest request_;
    RecordLayout layout_;
    int64_t sample_frame_bytes_ = 0;
    AudioFetch audio_;
    OutputFile file_;
};
