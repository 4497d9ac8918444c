// Matroska on standard output (--mkv, --mkv-skip-drop): the clip's picture as V_UNCOMPRESSED
// and its sound as PCM in one stream, written front to back. The EBML header, a Segment of
// unknown size, Info, Tracks, then a Cluster for each block: each kept frame at its exact
// start, followed by the samples from its start up to the next frame's. Into a pipe that is
// all. Into a file that can seek, the header keeps room (Voids) for what only the end knows,
// and a run that ends well writes its Cues after the last Cluster and goes back once to fill
// the room: the Segment's size, a SeekHead, Info's Duration and, where every frame lasted as
// long, the video track's DefaultDuration.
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
// The largest frame a block carries: the Cluster around it, with its time, the BlockGroup,
// the Block's head and the duration, must stay within the largest size EBML can say.
constexpr uint64_t kMatroskaMaxFrameBytes = kEbmlMaxSize - 64;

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
// frame size or rate that the video track cannot carry (status 4; a frame of more bytes than
// kMatroskaMaxFrameBytes is a size it cannot carry), a clip with neither video nor audio
// (status 4), a sample type, channel count, rate or count that the audio track cannot carry
// (status 7).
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

// The mastering display of SMPTE ST 2086 and the content light levels, as the source filters
// of AviSynth+ (ffms2, L-SMASH Works) give them in frame properties.
struct HdrProperties {
    // MasteringDisplayPrimariesX/Y (float arrays of three: red, green, blue) and
    // MasteringDisplayWhitePointX/Y (floats): CIE 1931 x and y, all eight from 0 to 1.
    bool has_primaries = false;
    double primaries[3][2] = {};
    double white_point[2] = {};
    // MasteringDisplayMaxLuminance and MinLuminance (floats, cd/m²), 0 <= min < max.
    bool has_luminance = false;
    double max_luminance = 0, min_luminance = 0;
    // ContentLightLevelMax and ContentLightLevelAverage (integers, cd/m², 0 or more), both.
    bool has_light_level = false;
    uint64_t max_cll = 0, max_fall = 0;
};

// The clip's frame properties that the video track carries, as read from the first frame; an
// absent property is none.
struct VideoProperties {
    int64_t matrix = -1, transfer = -1, primaries = -1, range = -1, chroma_location = -1,
            field_based = -1;
    // _SARNum and _SARDen, the shape of a pixel: both above 0, or none.
    int64_t sar_num = 0, sar_den = 0;
    HdrProperties hdr;
};
VideoProperties read_video_properties(AVS_ScriptEnvironment* env, const AVS_Map* props);

// How the track says the picture's shape: DisplayWidth and DisplayHeight in pixels (unit 0),
// or, where no whole number of pixels says the shape exactly, as the display's aspect ratio
// in lowest terms (DisplayUnit 3).
struct MatroskaDisplay {
    uint64_t width = 0, height = 0;
    bool aspect_ratio = false;
};
// The display of a width x height picture of pixels sar_num:sar_den wide; false for square
// pixels (1:1 in any terms), an aspect that is not there (a term of 0 or less), and one whose
// exact display would need more than 2147483647 in a term.
bool matroska_display(int width, int height, int64_t sar_num, int64_t sar_den,
                      MatroskaDisplay& out);

// Where the stream goes: a pipe (or anything that cannot seek) gets the stream front to back;
// a file that can seek gets room in the header for what only the end of the run knows.
enum class MatroskaOutput { stream, file };

// What a file's header holds at a successful end, in the room the stream kept for it.
struct MatroskaIndex {
    uint64_t segment_size = 0;      // the Segment's body, up to the end of the Cues
    double duration = 0;            // Info's Duration: where the last block ends, in ticks
    uint64_t default_duration = 0;  // the video track's DefaultDuration in ticks; 0 for none
    uint64_t cues_position = 0;     // where the Cues start in the Segment's body; 0 for none
};

// Where things are in the header's bytes: the Segment's size field (the room the end fills
// starts there and reaches to the header's end), the Segment's body (every position of the
// SeekHead and the Cues counts from there), and Info and Tracks as positions in the body.
struct MatroskaHeaderLayout {
    std::size_t segment_size = 0;
    std::size_t segment_body = 0;
    uint64_t info = 0, tracks = 0;
};

// The header: EBML header, the Segment's head, Info and Tracks. A file's keeps its room: a
// Segment of unknown size and Voids for the SeekHead, the Duration and the DefaultDuration;
// given `index`, the same number of bytes with the room filled.
MatroskaHeaderLayout matroska_header(const MatroskaPlan& plan, const AVS_VideoInfo& vi,
                                     const VideoProperties& properties, const char* application,
                                     MatroskaOutput output, const MatroskaIndex* index,
                                     EbmlBuilder& out);

// One entry of the Cues: a block's time and the position of its Cluster in the Segment's body.
struct MatroskaCue {
    uint64_t time = 0;
    uint64_t position = 0;
};
// The bytes of one CuePoint, at most kMatroskaMaxCuePoint; gives the length.
constexpr std::size_t kMatroskaMaxCuePoint = 32;
std::size_t matroska_cue_point(unsigned char* out, const MatroskaCue& cue, int track);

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

    // Plans the tracks and asks where standard output goes: nothing is written yet (the
    // header's elements come from the first frame).
    ExitStatus open() override;
    // The header with the first frame; the frame's block unless it is dropped; then the sound
    // up to the next frame's start.
    ExitStatus write_frame(const FrameView& frame) override;
    // The header where no frame came, and the rest of the sound; in a file, the Cues and the
    // header's room filled.
    ExitStatus close() override;

private:
    // The cues of one track, in time order; once memory for them cannot be had, none.
    struct Cues {
        MatroskaCue* entries = nullptr;
        std::size_t count = 0, capacity = 0;
        bool lost = false;
        void add(uint64_t time, uint64_t position);
    };

    ExitStatus write_header(const AVS_Map* first_props);
    ExitStatus write_video(const FrameView& frame, uint64_t start_ns, uint64_t duration_ns);
    // The sound up to sample frame `end`, in blocks.
    ExitStatus write_audio_until(int64_t end);
    // A file's end: the Cues after the last Cluster, then the header's room, in one write.
    ExitStatus finish_file();
    ExitStatus write_cues(const Cues& cues, int track);
    // Where the next Cluster starts, in the Segment's body.
    uint64_t cluster_position() const { return out_.position() - layout_.segment_body; }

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

    // A file's: where in it the stream starts, the header's layout and what it was made of,
    // the blocks' cues, where the last block ends, and whether every kept frame lasted as long
    // as the first.
    MatroskaOutput output_ = MatroskaOutput::stream;
    uint64_t file_start_ = 0;
    MatroskaHeaderLayout layout_;
    std::size_t header_size_ = 0;
    VideoProperties properties_;
    Cues video_cues_, audio_cues_;
    uint64_t end_ns_ = 0;
    bool any_kept_ = false;
    bool one_duration_ = true;
    FrameDuration first_duration_;
};
