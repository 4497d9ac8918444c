// Matroska on standard output (--mkv, --mkv-skip-drop): the clip's picture as V_UNCOMPRESSED
// and its sound as PCM in one stream, written front to back for a pipe. The EBML header, a
// Segment of unknown size, Info, Tracks, then a Cluster for each block: each kept frame at its
// exact start, followed by the samples from its start up to the next frame's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "avs/video_format.h"
#include "writers/ebml.h"
#include "writers/exact_time.h"
#include "writers/stream_output.h"

// Nanoseconds a tick of the stream's timestamps: the times are those of the timecodes file.
constexpr uint64_t kMatroskaTimestampScale = 1;
// The most sample frames one audio block carries, so that a block's duration stays bounded
// (fewer where that many would pass 4 MiB: a clip of very many channels).
constexpr int64_t kMatroskaAudioBlockFrames = 65536;

struct MatroskaRequest {
    const char* application = "";  // the muxing and writing application: name and version
    // The frames the loop goes through, and whether they are a --range of the clip: a range's
    // sound starts and ends where the clip's rate places its first frame and the frame after
    // its last, so that the sound of consecutive ranges joins without a gap or a repeat.
    FrameRange frames;
    bool ranged = false;
};

// How the clip's audio goes into the stream: the codec and the bytes of a sample frame.
struct MatroskaAudio {
    const char* codec = nullptr;  // A_PCM/INT/LIT or A_PCM/FLOAT/IEEE
    int bits = 0;
    int block_align = 0;
};

// The stream's tracks, or the refusal of the clip (its message in `message`): a pixel format,
// frame size or rate that the video track cannot carry (status 4), a clip with neither video
// nor audio (status 4), a sample type, channel count, rate or count that the audio track cannot
// carry (status 7).
struct MatroskaPlan {
    bool video = false;
    PixelFormat format;
    bool audio = false;
    MatroskaAudio sound;
};
ExitStatus plan_matroska(const AVS_VideoInfo& vi, MatroskaPlan& plan, char* message,
                         std::size_t size);
// Room for the longest refusal, a sample count's with a 20-character count (85 bytes).
constexpr std::size_t kMatroskaRefusalSize = 128;

// The clip's frame properties that the video track's Colour and field elements carry, as read
// from the first frame; an absent property is none.
struct VideoProperties {
    int64_t matrix = -1, transfer = -1, primaries = -1, range = -1, chroma_location = -1,
            field_based = -1;
};
VideoProperties read_video_properties(AVS_ScriptEnvironment* env, const AVS_Map* props);

// The header: EBML header, the Segment's head, Info and Tracks.
void matroska_header(const MatroskaPlan& plan, const AVS_VideoInfo& vi,
                     const VideoProperties& properties, const char* application, EbmlBuilder& out);

// The time of sample frame `sample` of a clip whose sound has `rate` samples a second, counted
// from the time of `first_frame` at the clip's frame rate fps_den/fps_num (0 for none), in
// nanoseconds rounded half up; the sample is never before that time.
uint64_t sample_time_ns(int64_t sample, uint32_t rate, int64_t first_frame, uint32_t fps_num,
                        uint32_t fps_den);

class MatroskaSink : public FrameSink {
public:
    MatroskaSink(const ScriptClip& script, const MatroskaRequest& request)
        : script_(script), request_(request) {}
    ~MatroskaSink() override;
    MatroskaSink(const MatroskaSink&) = delete;
    MatroskaSink& operator=(const MatroskaSink&) = delete;

    // Plans the tracks: nothing is written yet (the Colour elements come from the first frame).
    ExitStatus open() override;
    // The header with the first frame; the frame's block unless it is dropped; then the sound
    // up to the next frame's start.
    ExitStatus write_frame(const FrameView& frame) override;
    // The header where no frame came, and the rest of the sound.
    ExitStatus close() override;

private:
    ExitStatus write_header(const AVS_Map* first_props);
    ExitStatus write_video(const FrameView& frame, uint64_t start_ns, uint64_t duration_ns);
    // The sound up to sample frame `end`, in blocks.
    ExitStatus write_audio_until(int64_t end);

    const ScriptClip& script_;
    MatroskaRequest request_;
    MatroskaPlan plan_;
    PlaneSize sizes_[4] = {};
    bool header_written_ = false;
    StreamOutput out_;
    unsigned char head_[64] = {};
    // The sound: the next sample frame to write, where the run's sound ends, and the time of
    // the next frame counted from the clip's start (the range's first frame at the clip's rate).
    int64_t first_sample_ = 0;
    int64_t next_sample_ = 0;
    int64_t end_sample_ = 0;
    int64_t block_frames_ = 0;
    ExactTime clip_time_;
    void* audio_buffer_ = nullptr;
};
