// The frame hashes of --frame-hashes: which planes a frame's hash covers for each pixel format
// (hashed_layout), the hash of those planes' rows as xxhsum -H2 prints it (frame_hash), whatever
// the pitch does in memory, and the span of the clip's sound each frame's line covers
// (frame_sample_span, hashed_sample_frame_bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "avs/library.h"
#include "fake_library.h"
#include "writers/frame_hashes.h"
#include "xxh3_hex.h"

namespace {

// One plane of a test frame: its bytes in memory and where logical row 0 starts in them.
struct TestPlane {
    int code = 0;
    std::vector<unsigned char> memory;
    std::ptrdiff_t row0 = 0;
    int pitch = 0, row_size = 0, height = 0;
};

// The frame the plane entry points below answer for, whatever frame pointer they are given.
const std::vector<TestPlane>* g_planes = nullptr;

const TestPlane* find_plane(int code) {
    for (const TestPlane& p : *g_planes) {
        if (p.code == code) return &p;
    }
    return nullptr;
}

const unsigned char* AVSC_CC read_ptr(const AVS_VideoFrame*, int code) {
    const TestPlane* p = find_plane(code);
    return p && p->height > 0 ? p->memory.data() + p->row0 : nullptr;
}
int AVSC_CC pitch(const AVS_VideoFrame*, int code) {
    const TestPlane* p = find_plane(code);
    return p ? p->pitch : 0;
}
int AVSC_CC row_size(const AVS_VideoFrame*, int code) {
    const TestPlane* p = find_plane(code);
    return p ? p->row_size : 0;
}
int AVSC_CC height(const AVS_VideoFrame*, int code) {
    const TestPlane* p = find_plane(code);
    return p ? p->height : 0;
}

// Points avs_library at a table whose plane queries answer from `planes` while it lives.
class PlaneLibrary {
public:
    explicit PlaneLibrary(const std::vector<TestPlane>& planes) : previous_(avs_library) {
        g_planes = &planes;
        table_.avs_get_read_ptr_p = read_ptr;
        table_.avs_get_pitch_p = pitch;
        table_.avs_get_row_size_p = row_size;
        table_.avs_get_height_p = height;
        avs_library = &table_;
    }
    ~PlaneLibrary() {
        avs_library = previous_;
        g_planes = nullptr;
    }
    PlaneLibrary(const PlaneLibrary&) = delete;
    PlaneLibrary& operator=(const PlaneLibrary&) = delete;

private:
    AVS_Library table_{};
    AVS_Library* previous_;
};

// A plane whose picture rows are `rows` (top-down as the stream has them), laid out in memory
// with the pitch: a positive pitch puts them one after the other with 0xEE padding; a negative
// one puts the last row lowest in memory. `stored_bottom_up` keeps the rows in memory in the
// other order, as the frame server keeps packed RGB: logical row 0 is the picture's last.
TestPlane make_plane(int code, const std::vector<std::string>& rows, int pitch_bytes,
                     bool stored_bottom_up = false) {
    TestPlane p;
    p.code = code;
    p.height = static_cast<int>(rows.size());
    p.row_size = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    p.pitch = pitch_bytes;
    const int stride = pitch_bytes < 0 ? -pitch_bytes : pitch_bytes;
    p.memory.assign(static_cast<std::size_t>(stride) * rows.size() + 1, 0xEE);
    p.row0 = pitch_bytes < 0 ? static_cast<std::ptrdiff_t>(stride) * (p.height - 1) : 0;
    for (int logical = 0; logical < p.height; ++logical) {
        const std::string& row = rows[stored_bottom_up ? p.height - 1 - logical : logical];
        const std::ptrdiff_t at = p.row0 + static_cast<std::ptrdiff_t>(logical) * pitch_bytes;
        std::copy(row.begin(), row.end(), p.memory.begin() + at);
    }
    return p;
}

std::string hash_of(const std::vector<TestPlane>& planes, const RecordLayout& layout) {
    PlaneLibrary library(planes);
    char out[kFrameHashLength + 8];
    std::fill(std::begin(out), std::end(out), '#');
    frame_hash(reinterpret_cast<const AVS_VideoFrame*>(&planes), layout, out);
    EXPECT_EQ(out[kFrameHashLength], '\0');
    return std::string(out);
}

constexpr PlaneLayout kY = {AVS_PLANAR_Y, 0, 0};
constexpr PlaneLayout kU = {AVS_PLANAR_U, 1, 1};
constexpr PlaneLayout kV = {AVS_PLANAR_V, 1, 1};
constexpr PlaneLayout kA = {16, 0, 0};

// The reference values xxhsum -H2 prints for "" and "abc": the hash is XXH3-128 and its text
// is the canonical form, high half first.
TEST(FrameHash, IsWhatXxhsumPrints) {
    const RecordLayout grey = {1, {kY}, 1, false};
    EXPECT_EQ(hash_of({make_plane(AVS_PLANAR_Y, {"abc"}, 64)}, grey),
              "06b05ab6733a618578af5f94892f3950");
    EXPECT_EQ(hash_of({make_plane(AVS_PLANAR_Y, {"a", "b", "c"}, 16)}, grey),
              "06b05ab6733a618578af5f94892f3950");
    EXPECT_EQ(hash_of({make_plane(AVS_PLANAR_Y, {}, 64)}, grey),
              "99aa06d3014798d86001c324468d497f");
}

// The planes of the layout in its order, each row's bytes without the padding, however the
// rows lie in memory.
TEST(FrameHash, CoversTheRowsOfEachPlaneInTheLayoutsOrder) {
    const std::vector<std::string> y = {"Y0Y0Y0Y0", "Y1Y1\nY1Y", "Y2Y2Y2Y2", "Y3\r\nY3Y3"};
    const std::vector<std::string> u = {"U0U0", "U1U1"};
    const std::vector<std::string> v = {"V0V0", std::string("V1\0V", 4)};
    const std::vector<std::string> a = {"AAAAAAAa", "AAAAAAAb", "AAAAAAAc", "AAAAAAAd"};
    auto joined = [](const std::vector<std::vector<std::string>>& planes) {
        std::string bytes;
        for (const auto& plane : planes) {
            for (const std::string& row : plane) bytes += row;
        }
        return bytes;
    };
    const RecordLayout yuv = {3, {kY, kU, kV}, 1, false};
    const RecordLayout yuva = {4, {kY, kU, kV, kA}, 1, false};
    struct Row {
        const char* name;
        std::vector<TestPlane> planes;
        RecordLayout layout;
        std::string bytes;
    };
    const Row rows[] = {
        {"padded rows",
         {make_plane(1, y, 64), make_plane(2, u, 32), make_plane(4, v, 32)},
         yuv,
         joined({y, u, v})},
        {"rows back to back",
         {make_plane(1, y, 8), make_plane(2, u, 4), make_plane(4, v, 4)},
         yuv,
         joined({y, u, v})},
        {"a negative pitch is followed",
         {make_plane(1, y, -16), make_plane(2, u, 4), make_plane(4, v, -4)},
         yuv,
         joined({y, u, v})},
        // The frame server's planes in whatever order: the layout's decides.
        {"planes asked for by code",
         {make_plane(4, v, 8), make_plane(1, y, 8), make_plane(2, u, 8)},
         yuv,
         joined({y, u, v})},
        {"alpha last",
         {make_plane(16, a, 8), make_plane(1, y, 8), make_plane(2, u, 4), make_plane(4, v, 4)},
         yuva,
         joined({y, u, v, a})},
        // Planes the layout does not name stay out.
        {"alpha not in the layout",
         {make_plane(1, y, 8), make_plane(2, u, 4), make_plane(4, v, 4), make_plane(16, a, 8)},
         yuv,
         joined({y, u, v})},
        // Packed RGB, kept bottom-up, goes in top-down: padded, and back to back.
        {"bottom-up rows, padded",
         {make_plane(1, y, 32, true)},
         RecordLayout{1, {kY}, 3, true},
         joined({y})},
        {"bottom-up rows, back to back",
         {make_plane(1, y, 8, true)},
         RecordLayout{1, {kY}, 3, true},
         joined({y})},
        // A plane without rows or without bytes adds nothing.
        {"chroma without rows",
         {make_plane(1, y, 8), make_plane(2, {}, 4), make_plane(4, {"", ""}, 4)},
         yuv,
         joined({y})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hash_of(row.planes, row.layout), xxh3_128_hex(row.bytes));
    }
    // A byte of any plane, or the order of two rows, moves the hash.
    std::vector<std::string> swapped = y;
    std::swap(swapped[1], swapped[2]);
    EXPECT_NE(hash_of({make_plane(1, swapped, 8), make_plane(2, u, 4), make_plane(4, v, 4)}, yuv),
              xxh3_128_hex(joined({y, u, v})));
    // The padding is not hashed: other padding bytes, the same hash.
    std::vector<TestPlane> padded = {make_plane(1, y, 64), make_plane(2, u, 32),
                                     make_plane(4, v, 32)};
    const std::string before = hash_of(padded, yuv);
    padded[0].memory[10] = 0x00;
    padded[2].memory[40] = 0x11;
    EXPECT_EQ(hash_of(padded, yuv), before);
    padded[2].memory[33] ^= 1;  // row 1 of V
    EXPECT_NE(hash_of(padded, yuv), before);
}

// A frame of 1920x1080 4:2:0 at 16 bits, 6 MB: the hash of the whole frame, not of a prefix.
TEST(FrameHash, WholeLargeFrames) {
    std::vector<std::string> rows(1080, std::string(3840, '\0'));
    std::string bytes;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t b = 0; b < rows[r].size(); ++b) {
            rows[r][b] = static_cast<char>((r * 31 + b * 7) & 0xFF);
        }
        bytes += rows[r];
    }
    const RecordLayout grey16 = {1, {kY}, 2, false};
    EXPECT_EQ(hash_of({make_plane(1, rows, 4096)}, grey16), xxh3_128_hex(bytes));
    rows.back().back() ^= 1;
    EXPECT_NE(hash_of({make_plane(1, rows, 4096)}, grey16), xxh3_128_hex(bytes));
}

// The layout a frame's hash covers, by pixel type and the format queries' answers: the frame
// server's planes in Matroska's order, alpha and float formats too; the Y4M record's where the
// pixel type names no format but the queries give a family; else none.
TEST(HashedLayout, EveryPlaneOfThePixelTypeInMatroskasOrder) {
    struct Row {
        const char* name;
        uint32_t pixel_type;
        int bits;
        int family;  // what avs_is_420/422/444 say yes to; 0 none
        RecordLayout layout;
    };
    const PlaneLayout u422 = {AVS_PLANAR_U, 1, 0}, v422 = {AVS_PLANAR_V, 1, 0};
    const PlaneLayout u444 = {AVS_PLANAR_U, 0, 0}, v444 = {AVS_PLANAR_V, 0, 0};
    const PlaneLayout u411 = {AVS_PLANAR_U, 2, 0}, v411 = {AVS_PLANAR_V, 2, 0};
    const Row rows[] = {
        {"yv12", 0xA0000008, 8, 420, {3, {kY, kU, kV}, 1, false}},
        {"yuv422p10", 0xA0050308, 10, 422, {3, {kY, u422, v422}, 2, false}},
        {"yuv444p16", 0xA001030B, 16, 444, {3, {kY, u444, v444}, 2, false}},
        // Every plane the clip has: a YUVA clip's alpha too, though its Y4M record leaves it out.
        {"yuva420", 0x88000008, 8, 420, {4, {kY, kU, kV, kA}, 1, false}},
        {"yuva422p10", 0x88050308, 10, 422, {4, {kY, u422, v422, kA}, 2, false}},
        // Formats the Y4M stream cannot carry: the frame server's planes.
        {"yv411", 0xA0000309, 8, 0, {3, {kY, u411, v411}, 1, false}},
        {"yuv420ps", 0xA0020008, 32, 420, {3, {kY, kU, kV}, 4, false}},
        {"y8", 0xE0000000, 8, 0, {1, {kY}, 1, false}},
        {"y16", 0xE0010000, 16, 0, {1, {kY}, 2, false}},
        {"rgbp12", 0x90060001, 12, 0, {3, {kY, u444, v444}, 2, false}},
        {"rgbap", 0x90000002, 8, 0, {4, {kY, u444, v444, kA}, 1, false}},
        {"rgbap16", 0x90010002, 16, 0, {4, {kY, u444, v444, kA}, 2, false}},
        {"bgr24", 0x50000001, 8, 0, {1, {kY}, 3, true}},
        {"bgr32", 0x50000002, 8, 0, {1, {kY}, 4, true}},
        {"bgr48", 0x50010001, 16, 0, {1, {kY}, 6, true}},
        {"bgr64", 0x50010002, 16, 0, {1, {kY}, 8, true}},
        {"yuy2", 0x60000004, 8, 0, {1, {kY}, 2, false}},
        {"yuva444p12 as Matroska has no FourCC for it",
         0x8806030B,
         12,
         0,
         {4, {kY, u444, v444, kA}, 2, false}},
        // A pixel type that names no format, which the format queries put in a Y4M family:
        // the Y4M record's planes.
        {"no format, but 4:2:0 by the queries", 0, 8, 420, {3, {kY, kU, kV}, 1, false}},
        // Pixel types that name no format: no planes.
        {"zero", 0, 8, 0, {}},
        {"sample size field 3", 0xA0030008, 8, 0, {}},
        {"planar and packed RGB bits at once", 0xF0000001, 8, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FormatAnswers answers;
        answers.bits_per_component = row.bits;
        answers.is_420 = row.family == 420;
        answers.is_422 = row.family == 422;
        answers.is_444 = row.family == 444;
        FakeLibrary library(answers);
        AVS_VideoInfo vi{};
        vi.width = 8;
        vi.height = 4;
        vi.pixel_type = static_cast<int>(static_cast<int64_t>(row.pixel_type) -
                                         (row.pixel_type > INT32_MAX ? (int64_t{1} << 32) : 0));
        const RecordLayout got = hashed_layout(pixel_format(&vi));
        ASSERT_EQ(got.plane_count, row.layout.plane_count);
        for (int i = 0; i < got.plane_count; ++i) {
            EXPECT_EQ(got.planes[i].code, row.layout.planes[i].code) << i;
            EXPECT_EQ(got.planes[i].width_shift, row.layout.planes[i].width_shift) << i;
            EXPECT_EQ(got.planes[i].height_shift, row.layout.planes[i].height_shift) << i;
        }
        if (got.plane_count > 0) {
            EXPECT_EQ(got.bytes, row.layout.bytes);
            EXPECT_EQ(got.bottom_up, row.layout.bottom_up);
        }
    }
}

// A clip for the sound's placement: its rate, frame count and sound.
AVS_VideoInfo sound_clip(unsigned fps_num, unsigned fps_den, int rate, int frames,
                         int64_t samples) {
    AVS_VideoInfo vi{};
    vi.width = 8;
    vi.height = 4;
    vi.fps_numerator = fps_num;
    vi.fps_denominator = fps_den;
    vi.num_frames = frames;
    vi.audio_samples_per_second = rate;
    vi.sample_type = AVS_SAMPLE_INT16;
    vi.nchannels = 2;
    vi.num_audio_samples = samples;
    return vi;
}

// Frame n's span: from the first sample at or after n * fps_den / fps_num seconds to the first
// at or after n + 1's, exactly, at rates whose terms fill 32 bits; the clip's last frame to the
// end of the sound; within the sound when it is shorter than the picture.
TEST(FrameSampleSpan, IsTheFramesTimeAtTheClipsRateInSamples) {
    constexpr int64_t kMaxSamples = INT64_MAX;
    struct Row {
        const char* name;
        unsigned fps_num, fps_den;
        int rate, frames;
        int64_t samples;
        int64_t n;
        int64_t start, end;
    };
    const Row rows[] = {
        {"25/1 at 48 kHz, first frame", 25, 1, 48000, 100, 192000, 0, 0, 1920},
        {"25/1 at 48 kHz", 25, 1, 48000, 100, 192000, 1, 1920, 3840},
        {"25/1 at 48 kHz, last frame", 25, 1, 48000, 100, 192000, 99, 190080, 192000},
        {"25/1 at 44.1 kHz", 25, 1, 44100, 100, 1000000, 3, 5292, 7056},
        // 1601.6 samples a frame: each span starts at the sample after the frame's time.
        {"30000/1001 at 48 kHz, first frame", 30000, 1001, 48000, 100, 10000000, 0, 0, 1602},
        {"30000/1001 at 48 kHz", 30000, 1001, 48000, 100, 10000000, 1, 1602, 3204},
        {"30000/1001 at 48 kHz, a short frame", 30000, 1001, 48000, 100, 10000000, 2, 3204, 4805},
        {"30000/1001 at 48 kHz, ending on a sample", 30000, 1001, 48000, 100, 10000000, 4, 6407,
         8008},
        {"30000/1001 at 44.1 kHz", 30000, 1001, 44100, 100, 10000000, 1, 1472, 2943},
        // A chunk that starts at frame 5000 gets the span the linear pass gives frame 5000.
        {"30000/1001 at 48 kHz, a range's first frame", 30000, 1001, 48000, 10000, 1000000000, 5000,
         8008000, 8009602},
        {"24000/1001 at 48 kHz", 24000, 1001, 48000, 100, 10000000, 5, 10010, 12012},
        {"24000/1001 at 44.1 kHz", 24000, 1001, 44100, 100, 10000000, 1, 1840, 3679},
        // A frame of 4294967295 seconds.
        {"1/4294967295 at 48 kHz", 1, 4294967295u, 48000, 3, 1000000000000000, 0, 0,
         206158430160000},
        {"1/4294967295 at 48 kHz, second frame", 1, 4294967295u, 48000, 3, 1000000000000000, 1,
         206158430160000, 412316860320000},
        {"1/4294967295 at 48 kHz, last frame", 1, 4294967295u, 48000, 3, 1000000000000000, 2,
         412316860320000, 1000000000000000},
        {"1/4294967295 at 44.1 kHz past every sample count", 1, 4294967295u, 44100, 2147483647,
         kMaxSamples, 2147483645, kMaxSamples, kMaxSamples},
        // A product of 94 bits whose quotient fits.
        {"4294967291/4294967295 at the highest rate", 4294967291u, 4294967295u, 2147483647,
         2147483647, kMaxSamples, 2147483645, 4611686014132420608, 4611686016279904258},
        // A frame of 1/4294967295 seconds: most frames get no sample.
        {"4294967295/1 at 44.1 kHz, first frame", 4294967295u, 1, 44100, 1000000, 1000000, 0, 0, 1},
        {"4294967295/1 at 44.1 kHz, the frame the second sample starts in", 4294967295u, 1, 44100,
         1000000, 1000000, 97391, 1, 2},
        {"4294967295/1 at 44.1 kHz, after it", 4294967295u, 1, 44100, 1000000, 1000000, 97392, 2,
         2},
        {"4294967295/1 at 48 kHz, no sample", 4294967295u, 1, 48000, 1000000, 1000000, 1, 1, 1},
        // Sound longer than the picture: the last frame takes the rest.
        {"sound longer than the picture, last frame", 25, 1, 48000, 10, 30000, 9, 17280, 30000},
        // Sound shorter than the picture: the frames past its end get empty spans at its end.
        {"sound shorter than the picture", 25, 1, 48000, 10, 5000, 2, 3840, 5000},
        {"sound shorter than the picture, past its end", 25, 1, 48000, 10, 5000, 3, 5000, 5000},
        {"sound shorter than the picture, last frame", 25, 1, 48000, 10, 5000, 9, 5000, 5000},
        {"no samples", 25, 1, 48000, 10, 0, 4, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SampleSpan span = frame_sample_span(
            sound_clip(row.fps_num, row.fps_den, row.rate, row.frames, row.samples), row.n);
        EXPECT_EQ(span.start, row.start);
        EXPECT_EQ(span.end, row.end);
    }
}

// Consecutive frames cover the sound exactly once, from its first sample to its last, whatever
// the rates: each span starts where the one before ends.
TEST(FrameSampleSpan, ConsecutiveFramesCoverTheSoundOnce) {
    struct Row {
        unsigned fps_num, fps_den;
        int rate, frames;
        int64_t samples;
    };
    const Row rows[] = {
        {30000, 1001, 48000, 3000, 4862400},  // 1.2 s longer than the picture
        {30000, 1001, 44100, 3000, 4000000},  // shorter
        {24000, 1001, 44100, 2400, 4414410},  // as long
        {25, 1, 48000, 1000, 1920000},       {4294967295u, 1, 48000, 200000, 3},
        {60000, 1001, 8000, 1, 1234},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.fps_num) + "/" + std::to_string(row.fps_den) + " at " +
                     std::to_string(row.rate));
        const AVS_VideoInfo vi =
            sound_clip(row.fps_num, row.fps_den, row.rate, row.frames, row.samples);
        int64_t next = 0;
        for (int n = 0; n < row.frames; ++n) {
            const SampleSpan span = frame_sample_span(vi, n);
            ASSERT_EQ(span.start, next) << "frame " << n;
            ASSERT_LE(span.start, span.end) << "frame " << n;
            next = span.end;
        }
        EXPECT_EQ(next, row.samples);
    }
}

// Which clips' lines carry the sound, and the bytes of a sample frame they hash.
TEST(HashedSampleFrameBytes, ForClipsWhoseSoundHasAPlaceAndASize) {
    struct Row {
        const char* name;
        unsigned fps_num, fps_den;
        int rate, sample_type, channels;
        int64_t samples;
        int64_t bytes;
    };
    const Row rows[] = {
        {"int16 stereo", 25, 1, 48000, AVS_SAMPLE_INT16, 2, 100, 4},
        {"int24, three channels", 25, 1, 48000, AVS_SAMPLE_INT24, 3, 100, 9},
        {"int32 mono", 25, 1, 48000, AVS_SAMPLE_INT32, 1, 100, 4},
        {"float 5.1", 25, 1, 48000, AVS_SAMPLE_FLOAT, 6, 100, 24},
        // The streams refuse 8-bit samples, not knowing their sign; their bytes are still theirs.
        {"int8 stereo", 25, 1, 48000, AVS_SAMPLE_INT8, 2, 100, 2},
        {"no samples", 25, 1, 48000, AVS_SAMPLE_INT16, 2, 0, 4},
        {"no audio", 25, 1, 0, AVS_SAMPLE_INT16, 2, 100, 0},
        {"a negative rate", 25, 1, -48000, AVS_SAMPLE_INT16, 2, 100, 0},
        {"a frame rate with a 0 numerator", 0, 1, 48000, AVS_SAMPLE_INT16, 2, 100, 0},
        {"a frame rate with a 0 denominator", 25, 0, 48000, AVS_SAMPLE_INT16, 2, 100, 0},
        {"a sample type of no size", 25, 1, 48000, 3, 2, 100, 0},
        {"no channel", 25, 1, 48000, AVS_SAMPLE_INT16, 0, 100, 0},
        {"a negative sample count", 25, 1, 48000, AVS_SAMPLE_INT16, 2, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AVS_VideoInfo vi = sound_clip(row.fps_num, row.fps_den, row.rate, 10, row.samples);
        vi.sample_type = row.sample_type;
        vi.nchannels = row.channels;
        EXPECT_EQ(hashed_sample_frame_bytes(vi), row.bytes);
    }
}

}  // namespace
