// The streams the runner must write for the test frame server's clips, built from the same
// formulas the frame server fills its planes and audio buffers with (fakeavs/pattern.h): the
// byte-exact cases and the decoder cases compare with these. The Matroska stream is built by an
// EBML writer of the tests' own, from the element IDs and rules of the container, never by the
// runner's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// A planar format of the test frame server that a YUV4MPEG2 stream can carry.
struct VideoFormat {
    const char* preset;    // the fixture's format
    const char* tag;       // the colour-space tag the runner writes
    const char* pix_fmt;   // what ffmpeg 5.1 makes of the tag
    int shift_w, shift_h;  // chroma subsampling
    int bytes;             // per component
};
// Every format with a tag: 4:2:0, 4:2:2 and 4:4:4 at 8, 10, 12, 14 and 16 bits.
inline constexpr VideoFormat kVideoFormats[] = {
    {"yv12", "C420jpeg", "yuv420p", 1, 1, 1},
    {"yuv420p10", "C420p10", "yuv420p10le", 1, 1, 2},
    {"yuv420p12", "C420p12", "yuv420p12le", 1, 1, 2},
    {"yuv420p14", "C420p14", "yuv420p14le", 1, 1, 2},
    {"yuv420p16", "C420p16", "yuv420p16le", 1, 1, 2},
    {"yv16", "C422", "yuv422p", 1, 0, 1},
    {"yuv422p10", "C422p10", "yuv422p10le", 1, 0, 2},
    {"yuv422p12", "C422p12", "yuv422p12le", 1, 0, 2},
    {"yuv422p14", "C422p14", "yuv422p14le", 1, 0, 2},
    {"yuv422p16", "C422p16", "yuv422p16le", 1, 0, 2},
    {"yv24", "C444", "yuv444p", 0, 0, 1},
    {"yuv444p10", "C444p10", "yuv444p10le", 0, 0, 2},
    {"yuv444p12", "C444p12", "yuv444p12le", 0, 0, 2},
    {"yuv444p14", "C444p14", "yuv444p14le", 0, 0, 2},
    {"yuv444p16", "C444p16", "yuv444p16le", 0, 0, 2},
};
const VideoFormat& video_format(const std::string& preset);

// One plane as the test frame server describes it: code 1 (Y), 2 (U) or 4 (V), bytes per row
// and rows.
struct Plane {
    int code;
    int row_size;
    int height;
};
// Y, U and V of a width x height clip of the format.
std::vector<Plane> planes_of(int width, int height, const VideoFormat& format);

// The rows of frame `frame`'s planes, one plane after the other, pitch padding left out.
std::string frame_planes(int frame, const std::vector<Plane>& planes);
// The header line of a stream (rate "NUM:DEN").
std::string y4m_header(int width, int height, const std::string& rate, const std::string& tag);
// The records of the given frames: "FRAME" and a line feed, then the planes.
std::string y4m_records(const std::vector<int>& frames, const std::vector<Plane>& planes);
// from, from + 1, ..., to - 1
std::vector<int> frame_range(int from, int to);

// Why a case whose frame server takes all the memory a 32-bit process can get ("exhaust_memory")
// cannot run on the Windows builds.
extern const char* const kExhaustedUnderWine;

// The frame hashes file (--frame-hashes): its header line; the bytes a frame's picture hash
// covers, by its number; what a frame's line holds after its picture's hash (",A,B,AUDIO,NUM/DEN").
extern const char* const kFrameHashesHeader;
using FrameBytes = std::function<std::string(int)>;
using LineTail = std::function<std::string(int)>;
// The planes in this order, each row without padding (Y4M records, planar Matroska blocks).
FrameBytes planar(std::vector<Plane> planes);
// A clip without sound whose frames all last `duration`: the sound's columns empty.
LineTail silent(const std::string& duration);
// The file of a run that fetched `frames`, hashed here with the tests' own XXH3-128; by default
// of a clip without sound at the test frame server's own rate.
std::string hashes_file(const std::vector<int>& frames, const FrameBytes& bytes_of,
                        const LineTail& tail = silent("1/25"));

// An audio sample type of the test frame server that a WAV stream can carry.
struct SampleType {
    int code;           // the frame server's sample type
    const char* codec;  // what ffprobe names the WAV's contents
    const char* raw;    // ffmpeg's raw format (and pcm_<raw> encoder) for the same samples
    int bytes;          // per sample
    int wav_tag;        // the WAV format tag: 1 integer, 3 float
    const char* sndfile_encoding;  // sndfile-convert's option for the same samples
    int sndfile_subtype;           // the low bits of libsndfile's format code for them
};
inline constexpr SampleType kInt16{2, "pcm_s16le", "s16le", 2, 1, "-pcm16", 0x2};
inline constexpr SampleType kInt24{4, "pcm_s24le", "s24le", 3, 1, "-pcm24", 0x3};
inline constexpr SampleType kInt32{8, "pcm_s32le", "s32le", 4, 1, "-pcm32", 0x4};
inline constexpr SampleType kFloat{16, "pcm_f32le", "f32le", 4, 3, "-float32", 0x6};

// A clip without frames whose audio has the given fields.
std::string audio_fixture(int rate, int sample_type, int channels, int64_t samples);
// The samples the test frame server gives for sample frames [from, to), channels interleaved,
// little-endian.
std::string audio_samples(const SampleType& type, int channels, int64_t from, int64_t to);
// The 44-byte header of a WAV stream.
std::string wav_header(int tag, int channels, int rate, int bytes, uint64_t data_size);
// The header of a Sony Wave64 stream: the riff chunk (sized for the whole stream) with the wave
// GUID, the fmt chunk and the data chunk's header. `mask` given: the fmt chunk holds the
// WAVE_FORMAT_EXTENSIBLE record with that channel mask (128 bytes in all), else the plain
// 16-byte record (104 bytes). The runner gives the mask to integer tracks only.
std::string w64_header(int tag, int channels, int rate, int bytes, uint64_t data_size,
                       std::optional<uint32_t> mask);

// ---------------------------------------------------------------------------------------------
// Matroska

// EBML as the container writes it: an element is its ID (1 to 4 bytes, written as given), its
// size as a variable-size integer of the fewest bytes (a length of L bytes holds values up to
// 2^(7L) - 2; all value bits set means an unknown size) and its body.
std::string ebml_id(uint32_t id);
std::string ebml_size(uint64_t size);
std::string ebml_element(uint32_t id, const std::string& body);
// An unsigned integer in the fewest big-endian bytes (at least one).
std::string ebml_uint(uint32_t id, uint64_t value);
// The same in eight bytes, leading zeros included.
std::string ebml_uint_wide(uint32_t id, uint64_t value);
// A Void element (ID EC) of `length` bytes in all: its size in one byte up to 128 bytes, else in
// eight, then zeros.
std::string ebml_void(std::size_t length);
// A float as an eight-byte big-endian double.
std::string ebml_float(uint32_t id, double value);
std::string ebml_string(uint32_t id, const std::string& text);

// A plane of a Matroska frame: the test frame server's plane code (1 Y or G, 2 U or B, 4 V or
// R, 16 A) and its subsampling.
struct MkvPlane {
    int code;
    int shift_w, shift_h;
};

// A format of the test frame server that a V_UNCOMPRESSED track carries: ffmpeg's raw FourCC
// for it, ffmpeg's name for the pixel format, the planes in the order ffmpeg's format has them
// (G, B, R for planar RGB; alpha last), the bytes of a sample (of a pixel for packed formats),
// whether the frame server keeps the rows bottom-up (packed RGB), and the YUV4MPEG2 format of
// kVideoFormats that holds the same planes, where there is one.
struct MkvFormat {
    std::string preset;
    unsigned char fourcc[4];
    std::string pix_fmt;
    int plane_count;
    MkvPlane planes[4];
    int bytes;
    bool bottom_up;
    std::string y4m_preset;  // "" for none
};
// Every preset of the test frame server with a FourCC.
extern const std::vector<MkvFormat> kMkvFormats;
const MkvFormat& mkv_format(const std::string& preset);
std::string fourcc_of(const MkvFormat& format);

// Frame `frame` of a width x height clip of the format as a V_UNCOMPRESSED block holds it, and
// as ffmpeg decodes it into its own pixel format: the planes one after the other, rows top-down
// (packed RGB's logical rows in reverse), no padding.
std::string mkv_frame(int frame, int width, int height, const MkvFormat& format);

// A clip for the Matroska cases: its fixture and everything the stream of a run depends on.
struct MkvClip {
    const char* preset = "yv12";
    int width = 8, height = 4;  // width 0: no video
    int frames = 3;
    uint32_t fps_num = 25, fps_den = 1;
    std::map<int, std::pair<int64_t, int64_t>> durations;  // frames' own _DurationNum/_DurationDen
    std::set<int> dropped;                                 // qlv_drop_frame 1
    // Audio: rate 0 for none.
    int rate = 0;
    int sample_type = 2;  // the frame server's code (SampleType::code)
    int channels = 2;
    int64_t samples = 0;
    // Frame 0's _Matrix, _ColorRange, _Transfer, _Primaries, _ChromaLocation, _FieldBased,
    // _SARNum and _SARDen; -1 leaves the property out.
    int64_t matrix = -1, color_range = -1, transfer = -1, primaries = -1, chroma_location = -1,
            field_based = -1, sar_num = -1, sar_den = -1;
    // Frame 0's mastering display and light levels as ffms2 sets them, each left out where
    // empty: MasteringDisplayPrimariesX and Y (float arrays, red, green and blue), the white
    // point (MasteringDisplayWhitePointX, Y), the luminance (MasteringDisplayMaxLuminance,
    // MinLuminance), and ContentLightLevelMax and ContentLightLevelAverage (integers).
    std::vector<double> primaries_x, primaries_y, white_point, luminance;
    std::vector<int64_t> light_level;
    std::string extra;  // more fixture lines

    std::string fixture() const;
    // The duration of frame n in seconds: its own where both terms are above 0, else the
    // clip's frame.
    std::pair<int64_t, int64_t> duration(int n) const;
};

// Twelve frames at 30000/1001 on the whole, with a stretch at 60000/1001 (frames 2 to 5), a
// pause of a tenth of a second (frame 6) and one of half a second (frame 9); no sound.
MkvClip variable_rate_clip();

// Two frames of 16x8 10-bit 4:2:0 with the properties ffms2 gives an HDR10 source: PQ transfer,
// BT.2020 primaries and matrix, a mastering display of BT.2020 primaries, a D65 white point and
// 0.0001 to 1000 cd/m², light levels of 1000 and 400 cd/m² (frame 1 has another level, which the
// stream, taking the first frame's, leaves out).
MkvClip hdr10_clip();

// A run of --mkv or --mkv-skip-drop, over the whole clip or a --range.
struct MkvRun {
    bool skip_drop = false;
    std::optional<std::pair<int, int>> range;
};

// Where the stream goes, which decides its form.
enum class MkvOutput {
    pipe,      // front to back, as into a pipe (or anything that cannot seek)
    file,      // a file that can seek, at the end of a run that completed: the header's room
               // filled, the Cues after the last Cluster
    file_cut,  // the same file where the run did not complete: the room kept, unfilled
};

// The EBML header, the Segment's head, Info and Tracks of a run of the clip, as the stream
// starts (for a file, the room kept).
std::string mkv_header(const MkvClip& clip, MkvOutput output = MkvOutput::pipe);
// The Clusters of the run, in the order the runner writes them; `frames_written` limits them to
// the frames before that one (a fetch that fails there), with the sound up to that frame.
std::string mkv_clusters(const MkvClip& clip, const MkvRun& run,
                         std::optional<int> frames_written = std::nullopt);
// The Cluster of one frame's block: its start and duration in nanoseconds, its bytes.
std::string mkv_video_cluster(uint64_t start_ns, uint64_t duration_ns, const std::string& frame);
// The whole stream of the run (for file_cut: the header and every Cluster, nothing filled).
std::string mkv_stream(const MkvClip& clip, const MkvRun& run, MkvOutput output = MkvOutput::pipe);
// The frames' start times of the run in nanoseconds (dropped ones included, flagged in
// `kept`), from the range's first frame.
struct MkvTimes {
    std::vector<uint64_t> start_ns;
    std::vector<uint64_t> duration_ns;
    std::vector<int> frame;
    std::vector<bool> kept;
};
MkvTimes mkv_times(const MkvClip& clip, const MkvRun& run);
// The sound a run carries: sample frames [first, end).
std::pair<int64_t, int64_t> mkv_audio_span(const MkvClip& clip, const MkvRun& run);
const SampleType& sample_type(int code);

}  // namespace e2e
