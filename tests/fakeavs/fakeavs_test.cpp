// Tests of the test frame server through its C API, loaded the way the runner loads it: each
// test dlopens a fresh copy of the `all` variant with its own trace file and fixture files.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avs/avs_c_api.h"
#include "tests/fakeavs/pattern.h"

namespace {

namespace fs = std::filesystem;

// One function pointer per entry point that AVS_ENTRY_POINTS hands to its first macro, each
// starting as nullptr until load() binds it. Entries it hands to the second macro get no member,
// so the tests can call the library only through the pointers made here.
struct Api {
// Expands each entry to a pointer declaration built from its parts. For example, a return type int
// with parameters (AVS_Clip*) becomes "int(*name)(AVS_Clip*) = nullptr;".
#define FAKEAVS_TEST_MEMBER(cls, name, ret, params) ret(*name) params = nullptr;
#define FAKEAVS_TEST_SKIP(cls, name)
    AVS_ENTRY_POINTS(FAKEAVS_TEST_MEMBER, FAKEAVS_TEST_SKIP)
#undef FAKEAVS_TEST_MEMBER
#undef FAKEAVS_TEST_SKIP
};

// Reads the whole file as raw bytes. A file that cannot be opened streams nothing, so the result
// is an empty string, and trace() of a file that does not exist is an empty list.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// getline strips each '\n'. A final line without a newline still counts, and a trailing newline
// adds no empty line, so the library's trace lines come back one to one.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

// Zeroes the whole value first, so fields the string does not use hold no leftover bytes. Only the
// pointer is stored: the text must outlive every use of the value, and the library checks whether
// global strings came from avs_save_string.
AVS_Value string_value(const char* text) {
    AVS_Value v;
    std::memset(&v, 0, sizeof v);
    v.type = 's';
    v.d.string = text;
    return v;
}

// Gives each test a private temporary folder, a trace file inside it named by QLV_FAKEAVS_TRACE,
// and a freshly loaded library. Tests then read the trace back to see what the library recorded.
class FakeAvs : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. The trace
    // variable is set before load() because the library writes its first trace line, "load", as it
    // is loaded. The fixture variable is cleared so that one left set by an earlier test cannot
    // shape environment creation.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "fakeavs-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
        setenv("QLV_FAKEAVS_TRACE", trace_path().c_str(), 1);
        unsetenv("QLV_FAKEAVS_FIXTURE");
        load();
    }

    // Unloads first, so the library can write its "unload" line while the folder still exists. The
    // folder is removed with an error code, so a failed removal does not throw out of TearDown.
    void TearDown() override {
        unload();
        unsetenv("QLV_FAKEAVS_TRACE");
        unsetenv("QLV_FAKEAVS_FIXTURE");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the library's symbols out
    // of the global namespace. A failed ASSERT here returns only from load(), but gtest skips the
    // test body when SetUp has a fatal failure.
    void load() {
        handle_ = dlopen(FAKEAVS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
// Binds each member by looking up the stringized member name, so the exported names must match the
// names in AVS_ENTRY_POINTS exactly. A missing one fails the test and names the entry point.
#define FAKEAVS_TEST_BIND(cls, name, ret, params)                           \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle_, #name)); \
    ASSERT_NE(api.name, nullptr) << #name;
#define FAKEAVS_TEST_SKIP(cls, name)
        AVS_ENTRY_POINTS(FAKEAVS_TEST_BIND, FAKEAVS_TEST_SKIP)
#undef FAKEAVS_TEST_BIND
#undef FAKEAVS_TEST_SKIP
    }

    // Clearing the handle makes a second call do nothing. Tests that unload on their own are later
    // unloaded again by TearDown.
    void unload() {
        if (handle_) dlclose(handle_);
        handle_ = nullptr;
    }

    std::string trace_path() const { return (dir_ / "trace").string(); }
    // Re-reads the file on each call, so the result includes every line written up to that moment,
    // including lines written by death-test children.
    std::vector<std::string> trace() const { return split_lines(read_text(trace_path())); }
    // rfind with position 0 only tests for the "ERROR " prefix. Only the lines the library marks
    // as caller mistakes are kept, in the order they were written.
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        for (const std::string& line : trace()) {
            if (line.rfind("ERROR ", 0) == 0) found.push_back(line);
        }
        return found;
    }

    // The temporary ofstream is flushed and closed at the end of the full expression, so the file
    // is complete before its path is used. An existing file of the same name, such as env.fixture,
    // is overwritten.
    std::string write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Imports the fixture text in a new environment; the caller releases the result.
    AVS_Value import(const std::string& fixture) {
        // path_ keeps the fixture path alive for the string value below, and tests build the
        // expected "fixture <path>" error text from it.
        path_ = write("clip.fixture", fixture);
        // env_ is replaced on each call and always holds the newest environment. open() uses it to
        // take the clip, and the property tests use it for reads.
        env_ = api.avs_create_script_environment(AVS_INTERFACE_VERSION);
        EXPECT_NE(env_, nullptr);
        // The argument points into path_, which is a fixture member, so it stays valid after this
        // returns.
        return api.avs_invoke(env_, "Import", string_value(path_.c_str()), nullptr);
    }

    // Returns nullptr after recording a failure when the import does not give a clip; an error
    // value shows its message. The clip is taken before the value is released, so it outlives the
    // value.
    AVS_Clip* open(const std::string& fixture) {
        const AVS_Value v = import(fixture);
        // Streams v.d.string only for an error value; any other type streams an empty string
        // instead.
        EXPECT_EQ(v.type, 'c') << (v.type == 'e' ? v.d.string : "");
        if (v.type != 'c') return nullptr;
        AVS_Clip* clip = api.avs_take_clip(v, env_);
        api.avs_release_value(v);
        return clip;
    }

    // Entry points bound by load(); each stays nullptr until it is bound.
    Api api;
    // The per-test temporary folder that holds the trace file and the fixture files.
    fs::path dir_;
    // The dlopen handle; nullptr while the library is unloaded.
    void* handle_ = nullptr;
    std::string path_;
    AVS_ScriptEnvironment* env_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Clip description

TEST_F(FakeAvs, VideoInfoTakesFixtureFieldsAndDefaults) {
    // The fields of want follow AVS_VideoInfo's declaration order, because it is filled by
    // aggregate initialization. The last initializer is never compared in the loop.
    struct Case {
        const char* fixture;
        AVS_VideoInfo want;
    };
    // The empty fixture shows the defaults: 64 x 48, 25/1 fps, 10 frames, the yv12 pixel_type, and
    // no audio. The other fixtures show what passes through unchecked: a negative frame count, a
    // zero fps denominator, a numerator of 4294967295, a negative audio rate, a raw sample_type
    // code followed by a "#" comment, and 9000000000 samples, which needs the 64-bit field.
    const Case cases[] = {
        {"", {64, 48, 25, 1, 10, -1610612728, 0, AVS_SAMPLE_INT16, 0, 0, 0}},
        {"width 1920\nheight 1080\nfps 30000 1001\nframes 2147483647\n",
         {1920, 1080, 30000, 1001, 2147483647, -1610612728, 0, AVS_SAMPLE_INT16, 0, 0, 0}},
        {"frames -5\nfps 4294967295 0\nformat yuv420p10",
         {64, 48, 4294967295u, 0, -5, -1610285048, 0, 2, 0, 0, 0}},
        {"frames 0\naudio_rate 48000\nsample_type float\nchannels 6\naudio_samples 9000000000",
         {64, 48, 25, 1, 0, -1610612728, 48000, AVS_SAMPLE_FLOAT, 9000000000LL, 6, 0}},
        {"sample_type 3  # any code\naudio_rate -1",
         {64, 48, 25, 1, 10, -1610612728, -1, 3, 0, 0, 0}},
    };
    // Each case imports into a new environment, and SCOPED_TRACE puts the fixture text into every
    // failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        AVS_Clip* clip = open(c.fixture);
        ASSERT_NE(clip, nullptr);
        const AVS_VideoInfo* vi = api.avs_get_video_info(clip);
        ASSERT_NE(vi, nullptr);
        EXPECT_EQ(vi->width, c.want.width);
        EXPECT_EQ(vi->height, c.want.height);
        EXPECT_EQ(vi->fps_numerator, c.want.fps_numerator);
        EXPECT_EQ(vi->fps_denominator, c.want.fps_denominator);
        EXPECT_EQ(vi->num_frames, c.want.num_frames);
        EXPECT_EQ(vi->pixel_type, c.want.pixel_type);
        EXPECT_EQ(vi->audio_samples_per_second, c.want.audio_samples_per_second);
        EXPECT_EQ(vi->sample_type, c.want.sample_type);
        EXPECT_EQ(vi->num_audio_samples, c.want.num_audio_samples);
        EXPECT_EQ(vi->nchannels, c.want.nchannels);
    }
}

// The answers to one round of format queries, so that a case can compare them field by field.
struct Answers {
    int pixel_type, bits, is_420, is_422, is_444, is_yv12, is_yv16, is_yv24;
};

// pixel_type is read straight from the struct; every other answer comes from the library's query
// functions, which take only the VideoInfo pointer.
Answers ask(const Api& api, const AVS_VideoInfo* vi) {
    return {vi->pixel_type,      api.avs_bits_per_component(vi),
            api.avs_is_420(vi),  api.avs_is_422(vi),
            api.avs_is_444(vi),  api.avs_is_yv12(vi),
            api.avs_is_yv16(vi), api.avs_is_yv24(vi)};
}

TEST_F(FakeAvs, FormatQueriesFollowPresetThenOverrides) {
    struct Case {
        const char* fixture;
        Answers want;
    };
    // The presets fix each answer. The override cases show that override lines win whatever their
    // order and are not derived from one another: pixel_type 7 leaves the other queries as the
    // yv12 preset and the zero overrides set them. Several family queries can also answer 1 at
    // once, and bits may be 0, negative, or 9 on a packed format.
    const Case cases[] = {
        {"format yv12", {-1610612728, 8, 1, 0, 0, 1, 0, 0}},
        {"format yv16", {-1610611960, 8, 0, 1, 0, 0, 1, 0}},
        {"format yv24", {-1610611957, 8, 0, 0, 1, 0, 0, 1}},
        {"format yv411", {-1610611959, 8, 0, 0, 0, 0, 0, 0}},
        {"format y8", {-536870912, 8, 0, 0, 0, 0, 0, 0}},
        {"format yuv420p10", {-1610285048, 10, 1, 0, 0, 0, 0, 0}},
        {"format yuv420p12", {-1610219512, 12, 1, 0, 0, 0, 0, 0}},
        {"format yuv420p14", {-1610153976, 14, 1, 0, 0, 0, 0, 0}},
        {"format yuv420p16", {-1610547192, 16, 1, 0, 0, 0, 0, 0}},
        {"format yuv422p10", {-1610284280, 10, 0, 1, 0, 0, 0, 0}},
        {"format yuv422p12", {-1610218744, 12, 0, 1, 0, 0, 0, 0}},
        {"format yuv422p14", {-1610153208, 14, 0, 1, 0, 0, 0, 0}},
        {"format yuv422p16", {-1610546424, 16, 0, 1, 0, 0, 0, 0}},
        {"format yuv444p10", {-1610284277, 10, 0, 0, 1, 0, 0, 0}},
        {"format yuv444p12", {-1610218741, 12, 0, 0, 1, 0, 0, 0}},
        {"format yuv444p14", {-1610153205, 14, 0, 0, 1, 0, 0, 0}},
        {"format yuv444p16", {-1610546421, 16, 0, 0, 1, 0, 0, 0}},
        {"format yuv420ps", {-1610481656, 32, 1, 0, 0, 0, 0, 0}},
        {"format yuva420", {-2013265912, 8, 1, 0, 0, 0, 0, 0}},
        {"format rgbp", {-1879048191, 8, 0, 0, 0, 0, 0, 0}},
        {"format bgr24", {1342177281, 8, 0, 0, 0, 0, 0, 0}},
        {"format yuy2", {1610612740, 8, 0, 0, 0, 0, 0, 0}},
        // Overrides win whatever their place relative to the format line.
        {"is_420 0\nbits 0\nformat yv12\nis_yv12 0\npixel_type 7", {7, 0, 0, 0, 0, 0, 0, 0}},
        {"format yuv444p16\nbits -3\nis_420 1\nis_422 1\nis_yv16 1\nis_yv24 1\n",
         {-1610546421, -3, 1, 1, 1, 0, 1, 1}},
        {"format bgr24\nbits 9", {1342177281, 9, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        AVS_Clip* clip = open(c.fixture);
        ASSERT_NE(clip, nullptr);
        const Answers got = ask(api, api.avs_get_video_info(clip));
        EXPECT_EQ(got.pixel_type, c.want.pixel_type);
        EXPECT_EQ(got.bits, c.want.bits);
        EXPECT_EQ(got.is_420, c.want.is_420);
        EXPECT_EQ(got.is_422, c.want.is_422);
        EXPECT_EQ(got.is_444, c.want.is_444);
        EXPECT_EQ(got.is_yv12, c.want.is_yv12);
        EXPECT_EQ(got.is_yv16, c.want.is_yv16);
        EXPECT_EQ(got.is_yv24, c.want.is_yv24);
    }
}

// The second open() makes a new environment and clip, yet queries on the first clip's VideoInfo
// still answer 10 bits and 4:2:2. The answers must therefore follow the VideoInfo pointer passed
// in, not the clip imported last.
TEST_F(FakeAvs, QueriesAnswerForTheClipThatOwnsTheVideoInfo) {
    AVS_Clip* first = open("format yuv422p10");
    AVS_Clip* second = open("format yv24");
    EXPECT_EQ(api.avs_bits_per_component(api.avs_get_video_info(first)), 10);
    EXPECT_EQ(api.avs_is_422(api.avs_get_video_info(first)), 1);
    EXPECT_EQ(api.avs_is_yv24(api.avs_get_video_info(second)), 1);
    EXPECT_EQ(api.avs_is_422(api.avs_get_video_info(second)), 0);
}

// ---------------------------------------------------------------------------------------------
// Planes

struct Geometry {
    // The three per-plane numbers a reader needs: bytes per row, rows, and the distance in bytes
    // from one row to the next.
    int row_size, height, pitch;
};

struct PlaneCase {
    const char* fixture;
    Geometry y, u, v;
};

TEST_F(FakeAvs, PlaneGeometryIsDerivedFromFormatAndSize) {
    // In the expected pitches, each row size is rounded up to a multiple of 64. For example, width
    // 100 at yuv420p10 gives 200-byte luma rows and a 256 pitch, and 100-byte chroma rows and a
    // 128 pitch. Odd widths round the chroma width down: 65 gives 32. Formats with one plane
    // answer 0 for U and V. Plane lines may set a zero or negative height or pitch, and may set a
    // pitch barely above the row size.
    const PlaneCase cases[] = {
        {"", {64, 48, 64}, {32, 24, 64}, {32, 24, 64}},
        {"width 100\nheight 50\nformat yuv420p10", {200, 50, 256}, {100, 25, 128}, {100, 25, 128}},
        {"width 65\nheight 7\nformat yv16", {65, 7, 128}, {32, 7, 64}, {32, 7, 64}},
        {"width 64\nheight 48\nformat yv411", {64, 48, 64}, {16, 48, 64}, {16, 48, 64}},
        {"width 16\nheight 16\nformat yuv420ps", {64, 16, 64}, {32, 8, 64}, {32, 8, 64}},
        {"width 10\nheight 4\nformat yuv444p16", {20, 4, 64}, {20, 4, 64}, {20, 4, 64}},
        {"format y8", {64, 48, 64}, {0, 0, 0}, {0, 0, 0}},
        {"width 10\nheight 4\nformat bgr24", {30, 4, 64}, {0, 0, 0}, {0, 0, 0}},
        {"width 10\nheight 4\nformat yuy2", {20, 4, 64}, {0, 0, 0}, {0, 0, 0}},
        {"width 8\nheight 2\nformat rgbp", {8, 2, 64}, {8, 2, 64}, {8, 2, 64}},
        // bits decides the component size of planar formats.
        {"width 8\nheight 2\nbits 9", {16, 2, 64}, {8, 1, 64}, {8, 1, 64}},
        // Overrides, field by field and in any order.
        {"plane U pitch -64 height 0\nplane Y row_size 3 pitch 5\nplane V height -2",
         {3, 48, 5},
         {32, 0, -64},
         {32, -2, 64}},
    };
    for (const PlaneCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        AVS_Clip* clip = open(c.fixture);
        ASSERT_NE(clip, nullptr);
        // Geometry is read from frame 0 only; every frame of a clip shares it here.
        AVS_VideoFrame* frame = api.avs_get_frame(clip, 0);
        ASSERT_NE(frame, nullptr);
        const int codes[] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V};
        const Geometry want[] = {c.y, c.u, c.v};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(codes[i]);
            EXPECT_EQ(api.avs_get_row_size_p(frame, codes[i]), want[i].row_size);
            EXPECT_EQ(api.avs_get_height_p(frame, codes[i]), want[i].height);
            EXPECT_EQ(api.avs_get_pitch_p(frame, codes[i]), want[i].pitch);
        }
        api.avs_release_video_frame(frame);
    }
    // Asking U and V of one-plane formats such as y8, bgr24, and yuy2 answers zeros without an
    // ERROR line; only the alpha code on a format without alpha is reported, as the next test
    // shows.
    EXPECT_TRUE(errors().empty());
}

// pixel_type as the signed int of AVS_VideoInfo.
int signed_bits(uint32_t bits) {
    int value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Every preset as AviSynth+ describes and lays it out, at 20 x 6: its pixel_type, its
// component size, the family and yvNN queries, and its planes (Y, U, V, A in that order; the
// ones past the count answer nothing). Planar RGB answers G, B, R as Y, U, V.
TEST_F(FakeAvs, PresetsAnswerAsAviSynthPlusLaysThemOut) {
    // family holds 420, 422, 444, or 0, and yv holds 12, 16, 24, or 0. Each case names at most one
    // query of each group that should answer 1.
    struct Case {
        const char* format;
        uint32_t pixel_type;
        int bits;
        int family;  // the one of avs_is_420/422/444 that says yes
        int yv;      // the one of avs_is_yv12/16/24 that says yes
        int planes;  // 1: Y; 3: Y, U, V; 4: and A (code 16)
        Geometry geometry[4];
    };
    // At 20 x 6, one byte per component gives 20-byte rows and two bytes give 40; both fit in a
    // 64-byte pitch.
    const Geometry full8{20, 6, 64}, full16{40, 6, 64};
    // Each expected pixel_type is written as the 32-bit pattern. Cases with one plane list only Y,
    // so geometry[1..3] are value-initialized to zeros, which the loop below expects for U and V.
    // Float components take 4 bytes, so yuv420ps luma is 80 bytes with a 128 pitch. yv411 chroma
    // is 20 / 4 = 5 bytes.
    const Case cases[] = {
        {"yv12", 0xA0000008, 8, 420, 12, 3, {full8, {10, 3, 64}, {10, 3, 64}}},
        {"yuv420p10", 0xA0050008, 10, 420, 0, 3, {full16, {20, 3, 64}, {20, 3, 64}}},
        {"yuv420p12", 0xA0060008, 12, 420, 0, 3, {full16, {20, 3, 64}, {20, 3, 64}}},
        {"yuv420p14", 0xA0070008, 14, 420, 0, 3, {full16, {20, 3, 64}, {20, 3, 64}}},
        {"yuv420p16", 0xA0010008, 16, 420, 0, 3, {full16, {20, 3, 64}, {20, 3, 64}}},
        {"yuv420ps", 0xA0020008, 32, 420, 0, 3, {{80, 6, 128}, {40, 3, 64}, {40, 3, 64}}},
        {"yv16", 0xA0000308, 8, 422, 16, 3, {full8, {10, 6, 64}, {10, 6, 64}}},
        {"yuv422p10", 0xA0050308, 10, 422, 0, 3, {full16, {20, 6, 64}, {20, 6, 64}}},
        {"yuv422p12", 0xA0060308, 12, 422, 0, 3, {full16, {20, 6, 64}, {20, 6, 64}}},
        {"yuv422p14", 0xA0070308, 14, 422, 0, 3, {full16, {20, 6, 64}, {20, 6, 64}}},
        {"yuv422p16", 0xA0010308, 16, 422, 0, 3, {full16, {20, 6, 64}, {20, 6, 64}}},
        {"yv24", 0xA000030B, 8, 444, 24, 3, {full8, full8, full8}},
        {"yuv444p10", 0xA005030B, 10, 444, 0, 3, {full16, full16, full16}},
        {"yuv444p12", 0xA006030B, 12, 444, 0, 3, {full16, full16, full16}},
        {"yuv444p14", 0xA007030B, 14, 444, 0, 3, {full16, full16, full16}},
        {"yuv444p16", 0xA001030B, 16, 444, 0, 3, {full16, full16, full16}},
        {"yv411", 0xA0000309, 8, 0, 0, 3, {full8, {5, 6, 64}, {5, 6, 64}}},
        {"yuva420", 0x88000008, 8, 420, 0, 4, {full8, {10, 3, 64}, {10, 3, 64}, full8}},
        {"yuva420p10", 0x88050008, 10, 420, 0, 4, {full16, {20, 3, 64}, {20, 3, 64}, full16}},
        {"yuva420p16", 0x88010008, 16, 420, 0, 4, {full16, {20, 3, 64}, {20, 3, 64}, full16}},
        {"yuva422", 0x88000308, 8, 422, 0, 4, {full8, {10, 6, 64}, {10, 6, 64}, full8}},
        {"yuva422p10", 0x88050308, 10, 422, 0, 4, {full16, {20, 6, 64}, {20, 6, 64}, full16}},
        {"yuva422p12", 0x88060308, 12, 422, 0, 4, {full16, {20, 6, 64}, {20, 6, 64}, full16}},
        {"yuva422p16", 0x88010308, 16, 422, 0, 4, {full16, {20, 6, 64}, {20, 6, 64}, full16}},
        {"yuva444", 0x8800030B, 8, 444, 0, 4, {full8, full8, full8, full8}},
        {"yuva444p10", 0x8805030B, 10, 444, 0, 4, {full16, full16, full16, full16}},
        {"yuva444p12", 0x8806030B, 12, 444, 0, 4, {full16, full16, full16, full16}},
        {"yuva444p16", 0x8801030B, 16, 444, 0, 4, {full16, full16, full16, full16}},
        {"y8", 0xE0000000, 8, 0, 0, 1, {full8}},
        {"y10", 0xE0050000, 10, 0, 0, 1, {full16}},
        {"y12", 0xE0060000, 12, 0, 0, 1, {full16}},
        {"y14", 0xE0070000, 14, 0, 0, 1, {full16}},
        {"y16", 0xE0010000, 16, 0, 0, 1, {full16}},
        {"rgbp", 0x90000001, 8, 0, 0, 3, {full8, full8, full8}},
        {"rgbp10", 0x90050001, 10, 0, 0, 3, {full16, full16, full16}},
        {"rgbp12", 0x90060001, 12, 0, 0, 3, {full16, full16, full16}},
        {"rgbp14", 0x90070001, 14, 0, 0, 3, {full16, full16, full16}},
        {"rgbp16", 0x90010001, 16, 0, 0, 3, {full16, full16, full16}},
        {"rgbap", 0x90000002, 8, 0, 0, 4, {full8, full8, full8, full8}},
        {"rgbap10", 0x90050002, 10, 0, 0, 4, {full16, full16, full16, full16}},
        {"rgbap12", 0x90060002, 12, 0, 0, 4, {full16, full16, full16, full16}},
        {"rgbap16", 0x90010002, 16, 0, 0, 4, {full16, full16, full16, full16}},
        // Packed: bytes a pixel, whatever the component size.
        {"bgr24", 0x50000001, 8, 0, 0, 1, {{60, 6, 64}}},
        {"bgr32", 0x50000002, 8, 0, 0, 1, {{80, 6, 128}}},
        {"bgr48", 0x50010001, 16, 0, 0, 1, {{120, 6, 128}}},
        {"bgr64", 0x50010002, 16, 0, 0, 1, {{160, 6, 192}}},
        {"yuy2", 0x60000004, 8, 0, 0, 1, {{40, 6, 64}}},
    };
    // 16 is the alpha plane code the library answers to; there is no AVS_PLANAR constant for it
    // here.
    const int codes[] = {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        AVS_Clip* clip = open(std::string("width 20\nheight 6\nformat ") + c.format);
        ASSERT_NE(clip, nullptr);
        const Answers got = ask(api, api.avs_get_video_info(clip));
        // Compared through signed_bits, because AVS_VideoInfo holds pixel_type as a signed int.
        EXPECT_EQ(got.pixel_type, signed_bits(c.pixel_type));
        EXPECT_EQ(got.bits, c.bits);
        EXPECT_EQ(got.is_420, c.family == 420);
        EXPECT_EQ(got.is_422, c.family == 422);
        EXPECT_EQ(got.is_444, c.family == 444);
        EXPECT_EQ(got.is_yv12, c.yv == 12);
        EXPECT_EQ(got.is_yv16, c.yv == 16);
        EXPECT_EQ(got.is_yv24, c.yv == 24);

        AVS_VideoFrame* frame = api.avs_get_frame(clip, 0);
        ASSERT_NE(frame, nullptr);
        // Y, U, and V are always checked. Index 3 runs only for four-plane formats, because code
        // 16 on any other format is an error checked separately below.
        for (int i = 0; i < 3 || (i == 3 && c.planes == 4); ++i) {
            SCOPED_TRACE(codes[i]);
            const Geometry& want = c.geometry[i];
            EXPECT_EQ(api.avs_get_row_size_p(frame, codes[i]), want.row_size);
            EXPECT_EQ(api.avs_get_height_p(frame, codes[i]), want.height);
            EXPECT_EQ(api.avs_get_pitch_p(frame, codes[i]), want.pitch);
            // A read pointer must exist exactly for the planes the format has; for example, y8
            // gives one for Y and nullptr for U and V.
            EXPECT_EQ(api.avs_get_read_ptr_p(frame, codes[i]) != nullptr, i < c.planes);
        }
        // Checked before the alpha queries below, which are the only ones expected to write ERROR
        // lines.
        EXPECT_TRUE(errors().empty());
        // Each of the four alpha queries must write one ERROR line, in call order, and answer 0 or
        // nullptr.
        if (c.planes < 4) {
            // Without an alpha plane its code is no plane at all.
            EXPECT_EQ(api.avs_get_read_ptr_p(frame, 16), nullptr);
            EXPECT_EQ(api.avs_get_row_size_p(frame, 16), 0);
            EXPECT_EQ(api.avs_get_height_p(frame, 16), 0);
            EXPECT_EQ(api.avs_get_pitch_p(frame, 16), 0);
            const std::vector<std::string> want = {
                "ERROR avs_get_read_ptr_p: plane 16 is not Y (1), U (2) or V (4)",
                "ERROR avs_get_row_size_p: plane 16 is not Y (1), U (2) or V (4)",
                "ERROR avs_get_height_p: plane 16 is not Y (1), U (2) or V (4)",
                "ERROR avs_get_pitch_p: plane 16 is not Y (1), U (2) or V (4)",
            };
            EXPECT_EQ(errors(), want);
            // The next format starts from an empty trace; the library appends to the file.
            std::ofstream(trace_path(), std::ios::trunc);
        }
        api.avs_release_video_frame(frame);
    }
}

// Checks every byte a reader may touch: the rows hold the pattern of `pattern_frame` (XORed
// with `mask`), and the bytes between the end of a row and the start of the next row in memory
// hold 0xEE.
void expect_plane_bytes(const Api& api, AVS_VideoFrame* frame, int code, int pattern_frame,
                        uint8_t mask = 0) {
    // Geometry is read from the library itself, so the check follows any plane-line override
    // instead of a computed layout.
    const unsigned char* p = api.avs_get_read_ptr_p(frame, code);
    const int pitch = api.avs_get_pitch_p(frame, code);
    const int row_size = api.avs_get_row_size_p(frame, code);
    const int height = api.avs_get_height_p(frame, code);
    SCOPED_TRACE("plane " + std::to_string(code));
    // A zero or negative height leaves nothing to read, and the read pointer may then be nullptr.
    if (height <= 0) return;
    ASSERT_NE(p, nullptr);
    int wrong = 0;
    for (int r = 0; r < height; ++r) {
        // The ptrdiff_t cast keeps r * pitch signed and wide, so a negative pitch walks downward
        // from the first row.
        const unsigned char* row = p + static_cast<std::ptrdiff_t>(r) * pitch;
        for (int b = 0; b < row_size; ++b) {
            // Every wrong byte is counted, but only the first four are reported: ++wrong < 5 holds
            // for counts 1 to 4. The final EXPECT still fails on the full count.
            if (row[b] != (fake_plane_byte(pattern_frame, code, r, b) ^ mask) && ++wrong < 5) {
                ADD_FAILURE() << "row " << r << " byte " << b;
            }
        }
        // The highest row in memory has no padding after it.
        const bool top = pitch > 0 ? r == height - 1 : r == 0;
        // For example, pitch -64 with 40-byte rows leaves 24 bytes of 0xEE after each lower row.
        // When the pitch equals the row size the gap is 0, and the loop below does not run.
        const int gap = (pitch < 0 ? -pitch : pitch) - row_size;
        for (int b = 0; !top && b < gap; ++b) {
            if (row[row_size + b] != 0xEE && ++wrong < 5)
                ADD_FAILURE() << "padding row " << r << " byte " << b;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(FakeAvs, PlaneBytesFollowThePatternWithPaddingAndAnyPitchSign) {
    const char* const fixtures[] = {
        "width 40\nheight 6",                                        // padding 24 bytes a row
        "width 40\nheight 6\nplane Y pitch -64\nplane V pitch -48",  // bottom-up rows
        "width 64\nheight 4\nplane U pitch 32",                      // rows exactly back to back
        "width 30\nheight 5\nformat yuv444p16",
        "width 300\nheight 3\nformat bgr24",
    };
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        AVS_Clip* clip = open(fixture);
        ASSERT_NE(clip, nullptr);
        // Frames 7 then 3 fetch out of order and backward, within the default 10 frames, so each
        // frame must be filled for its own number.
        for (int n : {0, 7, 3}) {
            AVS_VideoFrame* frame = api.avs_get_frame(clip, n);
            ASSERT_NE(frame, nullptr);
            // These formats have no alpha plane, so only the three plane codes are checked.
            for (int code : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V})
                expect_plane_bytes(api, frame, code, n);
            api.avs_release_video_frame(frame);
        }
    }
    EXPECT_TRUE(errors().empty());
}

// The alpha plane holds the pattern of plane code 16, apart from the other three, in every
// layout a plane can have: padded, bottom-up or back to back by a plane line, 16-bit, prepared
// once for "pattern static".
TEST_F(FakeAvs, AlphaPlaneBytesFollowThePattern) {
    struct Case {
        const char* fixture;
        bool static_pattern;
        Geometry alpha;
        // Only the alpha plane's bytes are XORed with this value; Y, U, and V keep the plain
        // pattern.
        uint8_t alpha_xor;  // "plane A xor": the alpha plane's bytes alone change
    };
    // The layouts include a -128 pitch for 40 two-byte alpha samples and a 60 pitch for 30 16-bit
    // samples (rows back to back). The last case combines a negative pitch, an XOR of 165, and the
    // static pattern, with the plane line placed before the format line.
    const Case cases[] = {
        {"width 40\nheight 6\nformat yuva420", false, {40, 6, 64}, 0},
        {"width 40\nheight 6\nformat yuva422p10\nplane A pitch -128", false, {80, 6, -128}, 0},
        {"width 30\nheight 5\nplane A pitch 60\nformat rgbap16", false, {60, 5, 60}, 0},
        {"width 40\nheight 6\nformat yuva444\npattern static", true, {40, 6, 64}, 0},
        {"width 40\nheight 6\nformat yuva420\nplane A xor 1", false, {40, 6, 64}, 1},
        {"width 40\nheight 6\nplane A pitch -64 xor 165\nformat yuva444\npattern static",
         true,
         {40, 6, -64},
         165},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        AVS_Clip* clip = open(c.fixture);
        ASSERT_NE(clip, nullptr);
        const unsigned char* first_alpha = nullptr;
        for (int n : {0, 7, 3}) {
            AVS_VideoFrame* frame = api.avs_get_frame(clip, n);
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(api.avs_get_row_size_p(frame, 16), c.alpha.row_size);
            EXPECT_EQ(api.avs_get_height_p(frame, 16), c.alpha.height);
            EXPECT_EQ(api.avs_get_pitch_p(frame, 16), c.alpha.pitch);
            for (int code : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V, 16}) {
                // Under "pattern static" every frame holds frame 0's pattern, so the expected
                // pattern frame is 0 rather than n.
                expect_plane_bytes(api, frame, code, c.static_pattern ? 0 : n,
                                   code == 16 ? c.alpha_xor : 0);
            }
            const unsigned char* alpha = api.avs_get_read_ptr_p(frame, 16);
            // The alpha plane must be a buffer apart from the luma plane, not an alias of it.
            EXPECT_NE(alpha, api.avs_get_read_ptr_p(frame, AVS_PLANAR_Y));
            if (!first_alpha) first_alpha = alpha;
            if (c.static_pattern) {
                // Under the static pattern the same alpha pointer comes back for frames 0, 7, and
                // 3.
                EXPECT_EQ(alpha, first_alpha);  // one buffer for every frame
            }
            api.avs_release_video_frame(frame);
        }
    }
    EXPECT_TRUE(errors().empty());
}

// "plane_page_offset N" puts each plane's lowest byte at offset N in a page, whatever its
// pitch, and moves nothing else: the rows keep the pattern.
TEST_F(FakeAvs, PlanePageOffsetPlacesEveryPlane) {
    // pattern_frame is 2 because frame 2 is the one fetched, except under "pattern static", where
    // it is 0.
    const struct {
        const char* fixture;
        unsigned offset;
        bool alpha;
        int pattern_frame;  // of frame 2's rows: 0 under "pattern static"
    } cases[] = {
        {"width 40\nheight 6\nformat yv12\nplane_page_offset 0", 0, false, 2},
        {"width 40\nheight 6\nformat yuva420\nplane_page_offset 4095\npattern static", 4095, true,
         0},
        {"width 40\nheight 6\nformat yv24\nplane Y pitch -64\nplane_page_offset 16", 16, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        AVS_Clip* clip = open(c.fixture);
        ASSERT_NE(clip, nullptr);
        AVS_VideoFrame* frame = api.avs_get_frame(clip, 2);
        ASSERT_NE(frame, nullptr);
        for (int code : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V, 16}) {
            if (code == 16 && !c.alpha) continue;
            const unsigned char* rows = api.avs_get_read_ptr_p(frame, code);
            ASSERT_NE(rows, nullptr) << code;
            const int pitch = api.avs_get_pitch_p(frame, code);
            // For a negative pitch the read pointer is the first row, the highest in memory, so
            // the lowest byte lies pitch * (height - 1) below it. For example, pitch -64 with 6
            // rows puts it 320 bytes below.
            const unsigned char* lowest = pitch < 0
                                              ? rows + static_cast<std::ptrdiff_t>(pitch) *
                                                           (api.avs_get_height_p(frame, code) - 1)
                                              : rows;
            // The offset is taken within a 4096-byte page: 4095 puts the lowest byte at the last
            // byte of its page.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lowest) % 4096, c.offset) << code;
            expect_plane_bytes(api, frame, code, c.pattern_frame);
        }
        api.avs_release_video_frame(frame);
    }
    // The first ERROR line is streamed to show why the check failed.
    EXPECT_TRUE(errors().empty()) << (errors().empty() ? "" : errors()[0]);
}

TEST_F(FakeAvs, PatternHoldsNewlineBytes) {
    // Writers that open their output in text mode turn 0x0A into CR LF: the default clip must
    // contain such bytes for that fault to show.
    AVS_Clip* clip = open("");
    // Frame 1's luma is 64 bytes wide with a 64 pitch in the default clip, so each 64-byte memchr
    // below covers exactly one row.
    AVS_VideoFrame* frame = api.avs_get_frame(clip, 1);
    const unsigned char* y = api.avs_get_read_ptr_p(frame, AVS_PLANAR_Y);
    bool newline = false;
    for (int r = 0; r < 48 && !newline; ++r) newline = std::memchr(y + r * 64, 0x0A, 64) != nullptr;
    EXPECT_TRUE(newline);
}

TEST_F(FakeAvs, EmptyPlanesHaveNoReadPointer) {
    // A zero height and a negative height both leave a plane without a read pointer, even though
    // the plane lines come before the format line, while Y keeps its pointer.
    AVS_Clip* clip = open("plane U height 0\nplane V height -3\nformat yv12");
    AVS_VideoFrame* frame = api.avs_get_frame(clip, 0);
    EXPECT_EQ(api.avs_get_read_ptr_p(frame, AVS_PLANAR_U), nullptr);
    EXPECT_EQ(api.avs_get_read_ptr_p(frame, AVS_PLANAR_V), nullptr);
    EXPECT_NE(api.avs_get_read_ptr_p(frame, AVS_PLANAR_Y), nullptr);
}

TEST_F(FakeAvs, StaticPatternServesFrameZeroFromOneBuffer) {
    // Frames up to 999999 must be served without a buffer per frame: fetches 0, 5, and 999999 all
    // return frame 0's bytes from the same luma buffer.
    AVS_Clip* clip = open("width 40\nheight 6\npattern static\nframes 1000000");
    const unsigned char* first = nullptr;
    for (int n : {0, 5, 999999}) {
        AVS_VideoFrame* frame = api.avs_get_frame(clip, n);
        for (int code : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V})
            expect_plane_bytes(api, frame, code, 0);
        if (!first) first = api.avs_get_read_ptr_p(frame, AVS_PLANAR_Y);
        EXPECT_EQ(api.avs_get_read_ptr_p(frame, AVS_PLANAR_Y), first);
        api.avs_release_video_frame(frame);
    }
}

TEST_F(FakeAvs, ReusedFramesAreRefilled) {
    // Far more fetches than the pool keeps: every reuse must carry the new frame's bytes.
    AVS_Clip* clip = open("width 16\nheight 4\nframes 100");
    // Each frame is released before the next fetch, so buffers are reused, and the V plane must
    // hold frame n's pattern every time.
    for (int n = 0; n < 40; ++n) {
        AVS_VideoFrame* frame = api.avs_get_frame(clip, n);
        expect_plane_bytes(api, frame, AVS_PLANAR_V, n);
        api.avs_release_video_frame(frame);
    }
    EXPECT_TRUE(errors().empty());
}

// "seek_drift K": which fetches give other bytes, for fetches in every order a caller makes
// (a linear pass, a chunk's start, seeks back and forth, the same frame twice, a jump within
// the stretch that drifts, a fetch that fails), in every plane, alpha and padding included.
TEST_F(FakeAvs, SeekDriftChangesTheFramesAfterASeekUpToTheNextMultipleOfK) {
    struct Fetch {
        int n;
        bool drifted;
        // Defaults to false, so the two-value cases below are fetches that succeed.
        bool fails = false;
    };
    struct Case {
        std::string fixture;
        std::vector<Fetch> fetches;
        bool alpha = false;
    };
    // A 20-frame clip with K = 4, to which cases append lines; a later line overrides an earlier
    // one.
    const std::string k4 = "width 20\nheight 4\nframes 20\nseek_drift 4\n";
    // Worked example from the fourth case: 0 and 1 read linearly and are exact. Jumping to 6 is a
    // seek, so 6 and 7 drift and 8, a multiple of 4, is exact. Jumping back to 1 drifts 1, 2, and
    // 3, and 4 is exact again.
    const Case cases[] = {
        // A linear pass from frame 0 is exact throughout.
        {k4, {{0, false}, {1, false}, {2, false}, {3, false}, {4, false}, {5, false}}},
        // A chunk that starts at 5 drifts up to 8; one that starts at 8 does not.
        {k4, {{5, true}, {6, true}, {7, true}, {8, false}, {9, false}}},
        {k4, {{8, false}, {9, false}, {10, false}}},
        // Seeks forward and back, each drifting from where it lands.
        {k4,
         {{0, false},
          {1, false},
          {6, true},
          {7, true},
          {8, false},
          {1, true},
          {2, true},
          {3, true},
          {4, false},
          {5, false}}},
        // The same frame again is a seek; so is a jump inside the stretch that drifts.
        {k4, {{0, false}, {0, false}, {3, true}, {3, true}, {4, false}}},
        {k4, {{5, true}, {7, true}, {8, false}}},
        // Near the clip's end the next multiple of K lies past it: the drift lasts to the end.
        {k4, {{17, true}, {18, true}, {19, true}}},
        // Every frame is a multiple of 1.
        {"frames 5\nseek_drift 1\n", {{3, false}, {1, false}}},
        {k4 + "format yuva420\nplane U pitch -32\n", {{2, true}, {3, true}, {4, false}}, true},
        // A failed fetch moves the source too: 6 follows the failed 5, and is exact.
        {k4 + "fail_frame 5\n", {{4, false}, {5, false, true}, {6, false}, {3, true}}},
        {k4 + "fail_frame 5\n", {{5, false, true}, {6, true}, {7, true}, {8, false}}},
        // A later line wins: 0 turns the drift off.
        {k4 + "seek_drift 0\n", {{5, false}, {6, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        AVS_Clip* clip = open(c.fixture);
        ASSERT_NE(clip, nullptr);
        for (const Fetch& f : c.fetches) {
            SCOPED_TRACE("frame " + std::to_string(f.n));
            AVS_VideoFrame* frame = api.avs_get_frame(clip, f.n);
            // A fetch that fails returns nullptr, and there is no frame to check. The next case
            // shows that it still moves the source position.
            if (f.fails) {
                EXPECT_EQ(frame, nullptr);
                continue;
            }
            ASSERT_NE(frame, nullptr);
            for (int code : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V}) {
                // Drifted frames hold frame n's pattern XORed with kSeekDriftXor from pattern.h,
                // in every byte expect_plane_bytes checks, padding included.
                expect_plane_bytes(api, frame, code, f.n, f.drifted ? kSeekDriftXor : 0);
            }
            if (c.alpha) expect_plane_bytes(api, frame, 16, f.n, f.drifted ? kSeekDriftXor : 0);
            api.avs_release_video_frame(frame);
        }
    }
    EXPECT_TRUE(errors().empty());
}

// Drifted frames of a "pattern static" clip hold frame 0's bytes changed, in buffers of their
// own: the shared buffer of the exact frames stays frame 0's.
TEST_F(FakeAvs, SeekDriftKeepsTheStaticPatternOfTheExactFrames) {
    // K = 10 over 100 static frames. For example, seeking to 55 drifts 55 and 56, and 60 is exact.
    // Seeking back to 3 drifts it, and 10 and 11 are exact.
    AVS_Clip* clip = open("width 40\nheight 6\nframes 100\npattern static\nseek_drift 10\n");
    ASSERT_NE(clip, nullptr);
    const unsigned char* shared = nullptr;
    const struct {
        int n;
        bool drifted;
    } fetches[] = {{0, false},  {1, false}, {55, true},  {56, true},
                   {60, false}, {3, true},  {10, false}, {11, false}};
    for (const auto& f : fetches) {
        SCOPED_TRACE("frame " + std::to_string(f.n));
        AVS_VideoFrame* frame = api.avs_get_frame(clip, f.n);
        ASSERT_NE(frame, nullptr);
        for (int code : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V})
            expect_plane_bytes(api, frame, code, 0, f.drifted ? kSeekDriftXor : 0);
        const unsigned char* y = api.avs_get_read_ptr_p(frame, AVS_PLANAR_Y);
        if (!shared) shared = y;
        // Exact frames share one buffer, the first luma pointer seen; drifted frames must come
        // from other buffers.
        EXPECT_EQ(y == shared, !f.drifted);
        api.avs_release_video_frame(frame);
    }
    EXPECT_TRUE(errors().empty());
}

// ---------------------------------------------------------------------------------------------
// Frame properties

TEST_F(FakeAvs, PropertyReadsGiveValuesAndErrorCodes) {
    // The fixture spreads properties over frames: "*" covers all, 3-5 overrides _Matrix there,
    // frame 2 carries several kinds of value, prop_error forces an error code for a key, and
    // no_props leaves frame 7 and frames 10 to 12 without any property map.
    AVS_Clip* clip = open(
        "frames 20\n"
        "prop * _Matrix int 1\n"
        "prop 3-5 _Matrix int 9          # later line wins on its frames\n"
        "prop 2 big int 4294967296 -9223372036854775808 9223372036854775807\n"
        "prop 2 ratio float 0.1 -2.5e300\n"
        "prop 2 name data \"a b\" c\n"
        "prop_error 4 broken 3\n"
        "prop_error 2 odd -17\n"
        "prop 2 empty int\n"
        "no_props 7\n"
        "no_props 10-12\n");
    struct Read {
        int frame;
        const char* key;
        bool as_float;
        int index;
        double value;  // both kinds compared through double; exact for the values below
        int error;
    };
    // The cases show the codes: 1 for a key the frame lacks, 2 for a read of the wrong kind, and 4
    // for an index outside the values (including -1 and a key with no values). prop_error's own
    // codes, 3 and -17, pass through unchanged. Every failed read returns 0.
    const Read reads[] = {
        {0, "_Matrix", false, 0, 1, 0},  {3, "_Matrix", false, 0, 9, 0},
        {5, "_Matrix", false, 0, 9, 0},  {6, "_Matrix", false, 0, 1, 0},
        {19, "_Matrix", false, 0, 1, 0}, {0, "_Matrix", false, 1, 0, 4},
        {0, "_Matrix", false, -1, 0, 4}, {0, "_Matrix", true, 0, 0, 2},
        {2, "ratio", true, 0, 0.1, 0},   {2, "ratio", true, 1, -2.5e300, 0},
        {2, "ratio", true, 2, 0, 4},     {2, "ratio", false, 0, 0, 2},
        {2, "name", false, 0, 0, 2},     {2, "name", true, 0, 0, 2},
        {2, "missing", false, 0, 0, 1},  {3, "ratio", true, 0, 0, 1},
        {4, "broken", false, 0, 0, 3},   {4, "broken", true, 0, 0, 3},
        {2, "odd", false, 0, 0, -17},    {2, "empty", false, 0, 0, 4},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(std::string(r.key) + " frame " + std::to_string(r.frame) + " index " +
                     std::to_string(r.index));
        AVS_VideoFrame* frame = api.avs_get_frame(clip, r.frame);
        const AVS_Map* map = api.avs_get_frame_props_ro(env_, frame);
        ASSERT_NE(map, nullptr);
        // Preset to a value no case expects, so a read that never writes the error code fails even
        // where 0 is expected.
        int error = 12345;
        const double got =
            r.as_float
                ? api.avs_prop_get_float(env_, map, r.key, r.index, &error)
                : static_cast<double>(api.avs_prop_get_int(env_, map, r.key, r.index, &error));
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(got, r.value);
        api.avs_release_video_frame(frame);
    }

    // 64-bit ints arrive whole, not through a double.
    AVS_VideoFrame* frame = api.avs_get_frame(clip, 2);
    const AVS_Map* map = api.avs_get_frame_props_ro(env_, frame);
    int error = -1;
    EXPECT_EQ(api.avs_prop_get_int(env_, map, "big", 0, &error), 4294967296LL);
    EXPECT_EQ(api.avs_prop_get_int(env_, map, "big", 1, &error), INT64_MIN);
    EXPECT_EQ(api.avs_prop_get_int(env_, map, "big", 2, &error), INT64_MAX);
    api.avs_release_video_frame(frame);

    // Frames 7 and 10 to 12 have no map at all, not an empty one.
    for (int n : {7, 10, 11, 12}) {
        AVS_VideoFrame* f = api.avs_get_frame(clip, n);
        EXPECT_EQ(api.avs_get_frame_props_ro(env_, f), nullptr) << n;
        api.avs_release_video_frame(f);
    }
    // The frames just outside the no_props ranges (6, 9, and 13) still carry a map.
    for (int n : {6, 9, 13}) {
        AVS_VideoFrame* f = api.avs_get_frame(clip, n);
        EXPECT_NE(api.avs_get_frame_props_ro(env_, f), nullptr) << n;
        api.avs_release_video_frame(f);
    }
    EXPECT_TRUE(errors().empty());
}

// ---------------------------------------------------------------------------------------------
// Fetch failures and audio

TEST_F(FakeAvs, FailedFetchesSetTheClipError) {
    // Three frame failures cover three kinds of text: quoted text with escaped quotes, no text at
    // all, and empty quoted text. The audio failure sits at sample 500.
    AVS_Clip* clip = open(
        "fail_frame 2 \"bad \\\"frame\\\"\"\nfail_frame 4\nfail_frame 6 \"\"\n"
        "audio_rate 8000\nchannels 1\naudio_samples 1000\nfail_audio 500 \"no audio\"");
    // No error before any fetch, and none after a fetch that succeeds.
    EXPECT_EQ(api.avs_clip_get_error(clip), nullptr);
    AVS_VideoFrame* ok = api.avs_get_frame(clip, 1);
    EXPECT_NE(ok, nullptr);
    api.avs_release_video_frame(ok);
    EXPECT_EQ(api.avs_clip_get_error(clip), nullptr);

    EXPECT_EQ(api.avs_get_frame(clip, 2), nullptr);
    ASSERT_NE(api.avs_clip_get_error(clip), nullptr);
    EXPECT_STREQ(api.avs_clip_get_error(clip), "bad \"frame\"");
    EXPECT_EQ(api.avs_get_frame(clip, 4), nullptr);
    // A failure with no text leaves the error null, clearing frame 2's message.
    EXPECT_EQ(api.avs_clip_get_error(clip), nullptr);
    EXPECT_EQ(api.avs_get_frame(clip, 6), nullptr);
    ASSERT_NE(api.avs_clip_get_error(clip), nullptr);
    // Empty quoted text gives an empty string, which is distinct from the null of the previous
    // failure.
    EXPECT_STREQ(api.avs_clip_get_error(clip), "");

    // 1000 mono samples of 2 bytes each, as the default sample type is laid out in the trace
    // test's buffer.
    std::vector<unsigned char> buf(1000 * 2);
    struct Call {
        int64_t start, count;
        int result;
    };
    // The failing sample must lie in [start, start + count).
    const Call calls[] = {{0, 500, 0}, {501, 499, 0}, {500, 1, 1},
                          {0, 501, 1}, {499, 2, 1},   {500, 0, 0}};
    for (const Call& c : calls) {
        EXPECT_EQ(api.avs_get_audio(clip, buf.data(), c.start, c.count), c.result)
            << c.start << "+" << c.count;
    }
    // The last call, an empty read that succeeded, leaves the message of the earlier failure in
    // place.
    EXPECT_STREQ(api.avs_clip_get_error(clip), "no audio");
    EXPECT_TRUE(errors().empty());
}

TEST_F(FakeAvs, AudioBuffersHoldThePatternOfEachSampleType) {
    struct Case {
        const char* sample_type;
        int channels;
        // Bytes per sample frame, all channels together: for example, int24 in 2 channels gives 6,
        // and int32 in 3 gives 12.
        int block_align;
    };
    const Case cases[] = {
        {"int8", 1, 1}, {"int16", 2, 4}, {"int24", 2, 6}, {"int32", 3, 12}, {"float", 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample_type);
        AVS_Clip* clip = open(std::string("audio_rate 44100\naudio_samples 5000\nsample_type ") +
                              c.sample_type + "\nchannels " + std::to_string(c.channels));
        const int64_t start = 4000, count = 1000;
        // One sentinel block after the request: nothing may be written past count frames.
        std::vector<unsigned char> buf(static_cast<std::size_t>((count + 1) * c.block_align), 0x5A);
        ASSERT_EQ(api.avs_get_audio(clip, buf.data(), start, count), 0);
        for (int64_t s = 0; s < count; ++s) {
            const unsigned char* block = buf.data() + s * c.block_align;
            // Float samples are compared as values and must lie in [-1, 1]. Integer types are
            // compared byte by byte, indexed by the byte's place within the block.
            if (std::strcmp(c.sample_type, "float") == 0) {
                for (int ch = 0; ch < c.channels; ++ch) {
                    float v;
                    std::memcpy(&v, block + ch * 4, 4);
                    ASSERT_EQ(v, fake_audio_float(start + s, ch)) << s;
                    ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
                }
            } else {
                for (int b = 0; b < c.block_align; ++b)
                    ASSERT_EQ(block[b], fake_audio_byte(start + s, b)) << s;
            }
        }
        for (int b = 0; b < c.block_align; ++b)
            EXPECT_EQ(buf[static_cast<std::size_t>(count * c.block_align + b)], 0x5A);
    }
    EXPECT_TRUE(errors().empty());
}

// ---------------------------------------------------------------------------------------------
// Import results, fixture mistakes, environment

TEST_F(FakeAvs, ImportReturnsTheDeclaredValue) {
    struct Case {
        const char* fixture;
        char type;
        const char* text;  // 'e' and 's'
        int number;        // 'i' and 'b'
    };
    // A later import line replaces an earlier one, so "import error x" followed by "import clip"
    // gives a clip. \n inside quoted text becomes a newline.
    const Case cases[] = {
        {"import error \"Script error: line 3\\nmore\"", 'e', "Script error: line 3\nmore", 0},
        {"import string \"\"", 's', "", 0},
        {"import int -7", 'i', nullptr, -7},
        {"import bool 1", 'b', nullptr, 1},
        {"import bool 0", 'b', nullptr, 0},
        {"import void", 'v', nullptr, 0},
        {"import error x\nimport clip", 'c', nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const AVS_Value v = import(c.fixture);
        ASSERT_EQ(v.type, c.type);
        // Only the 'e' and 's' cases carry text to compare.
        if (c.text) {
            EXPECT_STREQ(v.d.string, c.text);
        }
        if (c.type == 'i' || c.type == 'b') {
            // Reads the union member matching the type: integer for 'i', boolean for 'b'.
            EXPECT_EQ(c.type == 'i' ? v.d.integer : v.d.boolean, c.number);
        }
        api.avs_release_value(v);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(FakeAvs, FixtureMistakesComeBackAsImportErrors) {
    struct Case {
        const char* fixture;
        const char* what;  // after "fixture <path>:"
    };
    // Messages without a line number come from checks made once the whole file is read, so the
    // order of lines does not matter. For example, width 2^30 at two bytes per sample needs a
    // 2^31-byte alpha row, which exceeds 32-bit geometry when no plane line gives the alpha
    // geometry.
    const Case cases[] = {
        {"widht 5", "1: unknown key 'widht'"},
        {"# comment\n\nwidth five", "3: width: 'five' is not a 32-bit integer"},
        {"width 2147483648", "1: width: '2147483648' is not a 32-bit integer"},
        {"fps 25", "1: fps takes 2 arguments, got 1"},
        {"fps -1 1", "1: fps: '-1' is not an unsigned 32-bit integer"},
        {"format nv12", "1: format: unknown format 'nv12'"},
        {"is_420 2", "1: is_420: expected 0 or 1, got '2'"},
        {"plane W height 1", "1: plane: expected Y, U, V or A, got 'W'"},
        {"plane Y height",
         "1: plane takes Y, U, V or A and then pairs of row_size/height/pitch/xor and a number"},
        // Wherever the format line stands.
        {"plane A height 1\nformat yuv444p16", "plane A: format yuv444p16 has no alpha plane"},
        {"format rgbap\nplane A pitch 64\nformat rgbp", "plane A: format rgbp has no alpha plane"},
        {"width 1073741824\nformat yuva420p16\nplane Y row_size 1 pitch 64",
         "plane A is too large for 32-bit geometry; set it with a plane line"},
        {"plane Y stride 3", "1: plane: expected row_size, height, pitch or xor, got 'stride'"},
        {"format yuva420\nplane A xor 256", "2: plane: xor takes 0 to 255"},
        {"plane A xor 1\nformat yv12", "plane A: format yv12 has no alpha plane"},
        {"prop 5-2 k int 1", "1: prop: frames must be N, A-B (A <= B) or *, got '5-2'"},
        {"prop -1 k int 1", "1: prop: frames must be N, A-B (A <= B) or *, got '-1'"},
        {"prop 1 k int 9223372036854775808",
         "1: prop: '9223372036854775808' is not a 64-bit integer"},
        {"prop 1 k float 1.5x", "1: prop: '1.5x' is not a number"},
        {"prop 1 k text 1", "1: prop: expected int, float or data, got 'text'"},
        {"prop 1 k data \"open", "1: unterminated quoted text"},
        {"prop 1 k data \"a\\tb\"", "1: unknown escape \\t in quoted text"},
        {"prop 1 k data \"a\"b", "1: quoted text must be followed by a space"},
        {"import maybe", "1: import: expected clip, error, int, string, bool or void, got 'maybe'"},
        {"pattern moving", "1: pattern: expected static or frame, got 'moving'"},
        {"create_env maybe", "1: create_env: expected ok, fail or throw, got 'maybe'"},
        {"interface_version 9.1", "1: interface_version: '9.1' is not a 32-bit integer"},
        {"frame_cost -1", "1: frame_cost: rounds must not be negative"},
        {"plane_page_offset 4096", "1: plane_page_offset: N must be 0 to 4095"},
        {"plane_page_offset -1", "1: plane_page_offset: N must be 0 to 4095"},
        {"seek_drift -4", "1: seek_drift: K must not be negative"},
        {"seek_drift 4 8", "1: seek_drift takes 1 argument, got 2"},
        {"is_yv12", "1: is_yv12 takes 1 argument, got 0"},
        {"channel_mask 4294967296",
         "1: channel_mask: '4294967296' is not an unsigned 32-bit integer"},
        {"stdout loud", "1: stdout: expected print or quiet, got 'loud'"},
        {"process_end wait", "1: process_end: expected hang or return, got 'wait'"},
        {"crash frame exit",
         "1: crash takes load, create_env, import, frame N, audio N or release N, then abort, "
         "exit, throw, segfault, stack_overflow, ucrt_abort or ucrt_exit, then optionally "
         "on_thread or in_background"},
        {"crash import 3 exit",
         "1: crash takes load, create_env, import, frame N, audio N or release N, then abort, "
         "exit, throw, segfault, stack_overflow, ucrt_abort or ucrt_exit, then optionally "
         "on_thread or in_background"},
        {"crash frame 2 explode",
         "1: crash takes load, create_env, import, frame N, audio N or release N, then abort, "
         "exit, throw, segfault, stack_overflow, ucrt_abort or ucrt_exit, then optionally "
         "on_thread or in_background"},
        {"crash frame 2 exit elsewhere",
         "1: crash takes load, create_env, import, frame N, audio N or release N, then abort, "
         "exit, throw, segfault, stack_overflow, ucrt_abort or ucrt_exit, then optionally "
         "on_thread or in_background"},
        {"crash import exit on_thread now",
         "1: crash takes load, create_env, import, frame N, audio N or release N, then abort, "
         "exit, throw, segfault, stack_overflow, ucrt_abort or ucrt_exit, then optionally "
         "on_thread or in_background"},
        {"crash audio -5 exit", "1: crash: the frame or sample must not be negative"},
        {"stderr_lock",
         "1: stderr_lock takes load, create_env, import, frame N, audio N or "
         "release N"},
        {"stderr_lock frame",
         "1: stderr_lock takes load, create_env, import, frame N, audio N or "
         "release N"},
        {"stderr_lock import now",
         "1: stderr_lock takes load, create_env, import, frame N, "
         "audio N or release N"},
        {"stderr_lock release -1", "1: stderr_lock: the frame or sample must not be negative"},
        {"unreadable_planes 3-1",
         "1: unreadable_planes: frames must be N, A-B (A <= B) or *, "
         "got '3-1'"},
        {"unreadable_planes", "1: unreadable_planes takes FRAMES and optionally a row"},
        {"exhaust_memory -1", "1: exhaust_memory: the frame must not be negative"},
        {"unreadable_planes 1 -2", "1: unreadable_planes: the row must not be negative"},
        {"locale", "1: locale takes one or more locale names"},
        {"width 1073741824\nformat yuv420ps",
         "plane Y is too large for 32-bit geometry; set it with a plane line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const AVS_Value v = import(c.fixture);
        ASSERT_EQ(v.type, 'e');
        // A message that starts with a digit begins with a line number and follows the path
        // straight after a colon, as in "fixture <path>:1: unknown key 'widht'". Other messages
        // follow ": ".
        const std::string want =
            "fixture " + path_ + (c.what[0] >= '0' && c.what[0] <= '9' ? ":" : ": ") + c.what;
        EXPECT_EQ(std::string(v.d.string), want);
        api.avs_release_value(v);
    }
    // A geometry too large to derive is fine once a plane line gives it.
    const AVS_Value v = import(
        "width 1073741824\nformat yuv420ps\nplane Y row_size 1 pitch 64 height 1\n"
        "plane U row_size 1 height 1 pitch 64\nplane V row_size 1 height 1 pitch 64");
    EXPECT_EQ(v.type, 'c');
    api.avs_release_value(v);

    // Only the prefix up to "cannot open" is checked, because rfind at 0 tests for the prefix.
    // This uses env_ from the last import above.
    const std::string missing = (dir_ / "missing.fixture").string();
    const AVS_Value m = api.avs_invoke(env_, "Import", string_value(missing.c_str()), nullptr);
    ASSERT_EQ(m.type, 'e');
    EXPECT_EQ(std::string(m.d.string).rfind("fixture " + missing + ": cannot open", 0), 0u)
        << m.d.string;
    api.avs_release_value(m);
}

TEST_F(FakeAvs, EnvironmentFixtureDecidesCreationAndSetVar) {
    AVS_Value yes;
    std::memset(&yes, 0, sizeof yes);
    yes.type = 'b';
    yes.d.boolean = 1;

    // Without QLV_FAKEAVS_FIXTURE, avs_set_var answers 1.
    AVS_ScriptEnvironment* env = api.avs_create_script_environment(8);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(api.avs_set_var(env, "qlv_validation_blank", yes), 1);

    // The environment fixture is read when each environment is created, so only environments made
    // after this setenv answer -4.
    setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", "set_var_result -4").c_str(), 1);
    env = api.avs_create_script_environment(8);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(api.avs_set_var(env, "qlv_validation_blank", yes), -4);

    setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", "create_env fail").c_str(), 1);
    EXPECT_EQ(api.avs_create_script_environment(8), nullptr);
    // "create_env throw" lets a std::logic_error leave the C function. The trace records the throw
    // as the call's result before it leaves.
    setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", "create_env throw").c_str(), 1);
    EXPECT_THROW(api.avs_create_script_environment(8), std::logic_error);
    EXPECT_EQ(trace().back(), "avs_create_script_environment 8 -> throw");
    EXPECT_TRUE(errors().empty());
}

// Global variables: a new environment holds the frame server's constants; avs_set_global_var
// answers 1 for a new name and 0 for one it holds (in any case), and the fixture a script
// imports reads them as ${NAME}.
TEST_F(FakeAvs, GlobalVariablesReachTheFixture) {
    AVS_ScriptEnvironment* env = api.avs_create_script_environment(8);
    ASSERT_NE(env, nullptr);
    // Saves the text with length -1 and sets the saved copy, the way a caller must for the library
    // to accept the string.
    auto set = [&](const char* name, const char* text) {
        return api.avs_set_global_var(env, name, string_value(api.avs_save_string(env, text, -1)));
    };
    EXPECT_EQ(set("count", "4"), 1);
    EXPECT_EQ(set("note", "d\xC3\xA9j\xC3\xA0 vu"), 1);
    // Names compare without regard to case: COUNT replaces count and answers 0. Later, ${Count} in
    // the fixture reads the new value 3.
    EXPECT_EQ(set("COUNT", "3"), 0);  // the same name: replaced
    // The names a new environment holds answer 0, and so does the lowercase spelling log_error.
    for (const char* name :
         {"LOG_ERROR", "LOG_WARNING", "LOG_INFO", "LOG_DEBUG", "MT_NICE_FILTER",
          "MT_MULTI_INSTANCE", "MT_SERIALIZED", "MT_SPECIAL_MT", "DEV_TYPE_CPU", "log_error"}) {
        EXPECT_EQ(set(name, "x"), 0) << name;
    }
    // The copy is the environment's: the caller's buffer may change afterwards.
    char buffer[] = "12";
    // Length 1 saves only "1". The change to buffer afterwards must not reach the variable, so
    // ${width_arg}6 expands to "16".
    EXPECT_EQ(
        api.avs_set_global_var(env, "width_arg", string_value(api.avs_save_string(env, buffer, 1))),
        1);
    buffer[0] = '9';

    const std::string path =
        write("vars.fixture", "frames ${Count}\nwidth ${width_arg}6\nimport error \"${note}\"\n");
    AVS_Value v = api.avs_invoke(env, "Import", string_value(path.c_str()), nullptr);
    ASSERT_EQ(v.type, 'e');
    EXPECT_STREQ(v.d.string, "d\xC3\xA9j\xC3\xA0 vu");
    api.avs_release_value(v);
    const std::string clip = write("clip_vars.fixture", "frames ${count}\nwidth ${width_arg}6\n");
    v = api.avs_invoke(env, "Import", string_value(clip.c_str()), nullptr);
    ASSERT_EQ(v.type, 'c');
    AVS_Clip* c = api.avs_take_clip(v, env);
    api.avs_release_value(v);
    EXPECT_EQ(api.avs_get_video_info(c)->num_frames, 3);
    EXPECT_EQ(api.avs_get_video_info(c)->width, 16);

    const std::vector<std::string> lines = trace();
    const std::vector<std::string> want = {
        "avs_save_string env \"4\" -1",
        "avs_set_global_var env count s:4 -> 1",
    };
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4), want);
    EXPECT_TRUE(errors().empty());

    // A name no variable has, and a ${ without its end, make the import fail.
    const std::string unset = write("unset.fixture", "frames 2\nwidth ${nothing}\n");
    v = api.avs_invoke(env, "Import", string_value(unset.c_str()), nullptr);
    ASSERT_EQ(v.type, 'e');
    // The unset name is reported with the number of the line that uses it.
    EXPECT_EQ(std::string(v.d.string), "fixture " + unset + ":2: variable 'nothing' is not set");
    api.avs_release_value(v);
    const std::string open = write("open.fixture", "width ${count\n");
    v = api.avs_invoke(env, "Import", string_value(open.c_str()), nullptr);
    ASSERT_EQ(v.type, 'e');
    EXPECT_EQ(std::string(v.d.string), "fixture " + open + ":1: ${ without its }");
    api.avs_release_value(v);
}

// What a caller gets wrong: a string the environment does not own, which the frame server
// would read after the caller's buffer is gone.
TEST_F(FakeAvs, GlobalStringsMustBeSavedCopies) {
    AVS_ScriptEnvironment* env = api.avs_create_script_environment(8);
    // The call still answers 1; the mistake shows only as one ERROR line.
    EXPECT_EQ(api.avs_set_global_var(env, "path", string_value("C:\\a.mkv")), 1);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0],
              "ERROR avs_set_global_var: the string value of path was not made by "
              "avs_save_string");
}

// The environment's settings come from the fixture before any variable exists: a line that
// names one is left for the import. set_global_var_result replaces the answer.
TEST_F(FakeAvs, EnvironmentSettingsNeverReadVariables) {
    // The environment fixture has a ${count} line. Creating the environment must not fail on it,
    // because no variable exists yet, and set_global_var_result -1 then answers every set, even
    // for a name the environment already holds.
    setenv("QLV_FAKEAVS_FIXTURE",
           write("env.fixture", "frames ${count}\nset_global_var_result -1\n").c_str(), 1);
    AVS_ScriptEnvironment* env = api.avs_create_script_environment(8);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(api.avs_set_global_var(env, "count", string_value(api.avs_save_string(env, "2", -1))),
              -1);
    EXPECT_EQ(
        api.avs_set_global_var(env, "LOG_ERROR", string_value(api.avs_save_string(env, "2", -1))),
        -1);
    EXPECT_TRUE(errors().empty());
}

// avs_check_version answers 0 for every version up to the environment's own and -1 above it.
TEST_F(FakeAvs, CheckVersionAnswersForTheFixturesInterface) {
    struct Case {
        const char* fixture;
        int version;
        int want;
    };
    // With no interface_version line the cases accept 9 and 10 and refuse 11; with one, the named
    // version is the highest accepted.
    const Case cases[] = {
        {"", 9, 0},
        {"", 10, 0},
        {"", 11, -1},
        {"interface_version 8", 8, 0},
        {"interface_version 8", 9, -1},
        {"interface_version 9", 9, 0},
        {"interface_version 9", 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + ", asked " + std::to_string(c.version));
        setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", c.fixture).c_str(), 1);
        AVS_ScriptEnvironment* env = api.avs_create_script_environment(8);
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(api.avs_check_version(env, c.version), c.want);
        // The trace line has the form "avs_check_version env <asked> -> <answer>".
        EXPECT_EQ(trace().back(), "avs_check_version env " + std::to_string(c.version) + " -> " +
                                      std::to_string(c.want));
    }
    EXPECT_TRUE(errors().empty());
}

// "locale": Import, not environment creation, sets the process's locale, as a plugin that the
// script loads does, trying the names in turn until one is accepted. The trace says what each
// attempt gave and the decimal point the accepted locale brought.
TEST_F(FakeAvs, LocaleLineSetsTheProcessLocaleAtImport) {
    // The destructor puts the C locale back even when an ASSERT returns early, so later tests in
    // this process format numbers with '.'.
    struct Restore {
        ~Restore() { std::setlocale(LC_ALL, "C"); }
    } restore;
    const char* const line = "locale no_SUCH.locale de_DE.UTF-8 fr_FR.UTF-8\n";
    setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", line).c_str(), 1);
    AVS_ScriptEnvironment* env = api.avs_create_script_environment(8);
    ASSERT_NE(env, nullptr);
    // Creating an environment from a fixture with a locale line must leave the locale untouched.
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    // Only trace lines written after environment creation are compared below.
    const std::size_t created = trace().size();

    const std::string path = write("clip.fixture", line);
    AVS_Value v = api.avs_invoke(env, "Import", string_value(path.c_str()), nullptr);
    EXPECT_EQ(v.type, 'c');
    api.avs_release_value(v);
    // The first name is refused and the second is accepted, so the third is never tried: the trace
    // below shows two setlocale lines for this import.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",")
        << "de_DE.UTF-8 is not installed: tools/install-deps makes it";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    EXPECT_STREQ(text, "2,5");  // the locale of this process's C library, which the runner shares

    // A line of which no name is accepted leaves the locale as it was.
    const std::string refused = write("refused.fixture", "locale no_SUCH.locale\n");
    v = api.avs_invoke(env, "Import", string_value(refused.c_str()), nullptr);
    EXPECT_EQ(v.type, 'c');
    api.avs_release_value(v);
    // A refused line changes nothing, so the comma from the earlier import stays.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");

    const std::vector<std::string> lines = trace();
    // The setlocale lines come before the avs_invoke line, because that line is written only with
    // the call's result.
    const std::vector<std::string> want = {
        "setlocale LC_ALL \"no_SUCH.locale\" -> null",
        "setlocale LC_ALL \"de_DE.UTF-8\" -> \"de_DE.UTF-8\" decimal_point=\",\"",
        "avs_invoke env Import s:" + path + " names:null -> c",
        "avs_release_value c",
        "setlocale LC_ALL \"no_SUCH.locale\" -> null",
        "avs_invoke env Import s:" + refused + " names:null -> c",
        "avs_release_value c",
    };
    ASSERT_GE(lines.size(), created);
    EXPECT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(created), lines.end()),
        want);
    EXPECT_TRUE(errors().empty());
}

// ---------------------------------------------------------------------------------------------
// Trace

TEST_F(FakeAvs, TraceRecordsEveryCallSymbolically) {
    // set_var_result 1 in the environment fixture. The fixture name contains a space, which the
    // trace shows unquoted.
    setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", "set_var_result 1").c_str(), 1);
    AVS_Value blank;
    std::memset(&blank, 0, sizeof blank);
    blank.type = 'b';
    blank.d.boolean = 1;
    // With the default width 64, yuv420p10 chroma is 32 two-byte samples, so the U plane below
    // answers a row size of 64, a pitch of 64, and a height of 24.
    const std::string path =
        write("my clip.fixture",
              "format yuv420p10\nframes 3\naudio_rate 8000\nchannels 1\naudio_samples 100\n"
              "prop 1 _Matrix int 5\nprop 1 _Ratio float 0.1\nfail_frame 2 \"gone\\nfor good\"");
    AVS_ScriptEnvironment* env = api.avs_create_script_environment(8);
    api.avs_check_version(env, 9);
    api.avs_set_var(env, "qlv_validation_blank", blank);
    const AVS_Value v = api.avs_invoke(env, "Import", string_value(path.c_str()), nullptr);
    AVS_Clip* clip = api.avs_take_clip(v, env);
    api.avs_release_value(v);
    const AVS_VideoInfo* vi = api.avs_get_video_info(clip);
    api.avs_is_420(vi);
    api.avs_is_yv12(vi);
    api.avs_bits_per_component(vi);
    AVS_VideoFrame* frame = api.avs_get_frame(clip, 1);
    api.avs_get_read_ptr_p(frame, AVS_PLANAR_U);
    api.avs_get_pitch_p(frame, AVS_PLANAR_U);
    api.avs_get_row_size_p(frame, AVS_PLANAR_U);
    api.avs_get_height_p(frame, AVS_PLANAR_U);
    const AVS_Map* map = api.avs_get_frame_props_ro(env, frame);
    int error;
    api.avs_prop_get_int(env, map, "_Matrix", 0, &error);
    api.avs_prop_get_float(env, map, "_Ratio", 0, &error);
    api.avs_prop_get_int(env, map, "_Ratio", 0, &error);
    api.avs_release_video_frame(frame);
    api.avs_get_frame(clip, 2);
    api.avs_clip_get_error(clip);
    unsigned char audio[20];  // ten mono 16-bit sample frames
    api.avs_get_audio(clip, audio, 90, 10);
    unload();

    // Objects appear by symbolic names (env, c, clip, frame1, map1) rather than addresses. Floats
    // are printed with 17 significant digits, so 0.1 shows as 0.10000000000000001, and the error
    // text's newline is escaped. The failed fetch of frame 2 shows as "-> null".
    const std::vector<std::string> want = {
        "load",
        "avs_create_script_environment 8 -> env",
        "avs_check_version env 9 -> 0",
        "avs_set_var env qlv_validation_blank b:1 -> 1",
        "avs_invoke env Import s:" + path + " names:null -> c",
        "avs_take_clip c -> clip",
        "avs_release_value c",
        "avs_get_video_info clip",
        "avs_is_420 -> 1",
        "avs_is_yv12 -> 0",
        "avs_bits_per_component -> 10",
        "avs_get_frame clip 1 -> frame1",
        "avs_get_read_ptr_p frame1 2",
        "avs_get_pitch_p frame1 2 -> 64",
        "avs_get_row_size_p frame1 2 -> 64",
        "avs_get_height_p frame1 2 -> 24",
        "avs_get_frame_props_ro env frame1 -> map1",
        "avs_prop_get_int env map1 _Matrix 0 -> 5 error=0",
        "avs_prop_get_float env map1 _Ratio 0 -> 0.10000000000000001 error=0",
        "avs_prop_get_int env map1 _Ratio 0 -> 0 error=2",
        "avs_release_video_frame frame1",
        "avs_get_frame clip 2 -> null",
        "avs_clip_get_error clip -> \"gone\\nfor good\"",
        "avs_get_audio clip 90 10 -> 0",
        "unload",
    };
    EXPECT_EQ(trace(), want);
}

TEST_F(FakeAvs, TraceReportsCallerMistakes) {
    // Frame 5 lies outside frames 0..4. The fetch is reported but still returns a frame, named
    // frame5 in the trace, which the next lines release twice and then use.
    AVS_Clip* clip = open("frames 5\naudio_rate 100\nchannels 1\naudio_samples 50\nimport clip");
    AVS_VideoFrame* frame = api.avs_get_frame(clip, 5);
    api.avs_get_frame(clip, -1);
    api.avs_release_video_frame(frame);
    api.avs_release_video_frame(frame);
    api.avs_get_pitch_p(frame, AVS_PLANAR_Y);
    // The clip has no alpha plane, so the read pointer error lists only Y, U, and V. On the
    // yuva420 clip, the height query lists A (16) as well.
    api.avs_get_read_ptr_p(api.avs_get_frame(clip, 0), 8);
    AVS_Clip* alpha = open("format yuva420");
    AVS_VideoFrame* alpha_frame = api.avs_get_frame(alpha, 0);
    api.avs_get_height_p(alpha_frame, 8);
    api.avs_get_read_ptr_p(alpha_frame, 16);  // fine: the format has it
    api.avs_get_pitch_p(api.avs_get_frame(clip, 1), 16);
    unsigned char buf[64];
    // 45 + 6 ends past sample 50 and is reported; 50 + 0 ends exactly at the end and is not.
    api.avs_get_audio(clip, buf, 45, 6);
    api.avs_get_audio(clip, buf, -1, 1);
    api.avs_get_audio(clip, buf, 50, 0);  // empty read at the very end: fine
    const AVS_Value e = import("import error boom");
    api.avs_release_value(e);
    // The second release of the same error value must be reported, as must releasing a string the
    // test built itself.
    api.avs_release_value(e);
    api.avs_release_value(string_value("mine"));
    const std::vector<std::string> want = {
        "ERROR avs_get_frame: frame 5 outside 0..4",
        "ERROR avs_get_frame: frame -1 outside 0..4",
        "ERROR avs_release_video_frame: frame5 released twice",
        "ERROR avs_get_pitch_p: frame5 used after avs_release_video_frame",
        "ERROR avs_get_read_ptr_p: plane 8 is not Y (1), U (2) or V (4)",
        "ERROR avs_get_height_p: plane 8 is not Y (1), U (2), V (4) or A (16)",
        "ERROR avs_get_pitch_p: plane 16 is not Y (1), U (2) or V (4)",
        "ERROR avs_get_audio: samples 45+6 outside 0..50",
        "ERROR avs_get_audio: samples -1+1 outside 0..50",
        "ERROR avs_release_value: e value released twice",
        "ERROR avs_release_value: s value that the server did not hand out",
    };
    EXPECT_EQ(errors(), want);
    // The released error text no longer reads as the message.
    EXPECT_STRNE(e.d.string, "boom");
}

TEST_F(FakeAvs, NoTraceFileWithoutTheVariable) {
    // SetUp already loaded the library with the trace variable set, and that wrote the file. So
    // the file is removed and the library is reloaded after the variable is cleared.
    unload();
    fs::remove(trace_path());
    unsetenv("QLV_FAKEAVS_TRACE");
    load();
    AVS_Clip* clip = open("");
    api.avs_release_video_frame(api.avs_get_frame(clip, 0));
    unload();
    EXPECT_FALSE(fs::exists(trace_path()));
}

TEST_F(FakeAvs, LookedUpEntryPointsReportAndAbort) {
    // Looked up directly, not through Api, and called with no arguments. EXPECT_DEATH runs the
    // call in a child, whose last trace line lands in the shared file.
    auto* stub = reinterpret_cast<void (*)()>(dlsym(handle_, "avs_get_write_ptr_p"));
    ASSERT_NE(stub, nullptr);
    EXPECT_DEATH(stub(), "");
    const std::vector<std::string> lines = trace();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "UNEXPECTED avs_get_write_ptr_p");
}

// The trace must tell an unload by dlclose from the end of the process, which also runs the
// library's destructor on Linux.
TEST_F(FakeAvs, ProcessExitIsNotAnUnload) {
    // Each child loads its own copy, so the parent first drops its own.
    unload();
    struct Case {
        bool close_first;
        std::vector<std::string> want;
    };
    // Without dlclose, exit still runs the library's destructor, yet the trace must stop at
    // "load"; only an explicit dlclose writes "unload".
    const Case cases[] = {{false, {"load"}}, {true, {"load", "unload"}}};
    for (const Case& c : cases) {
        fs::remove(trace_path());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            void* h = dlopen(FAKEAVS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (h && c.close_first) dlclose(h);
            // Exit code 3 marks a failed dlopen in the child; the parent requires 0.
            std::exit(h ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(trace(), c.want) << "close first: " << c.close_first;
    }
}

// A rude frame server ends the process where the fixture says, the way it says, after a trace
// line that names both; with "stdout print" it prints on standard output at every place first.
TEST_F(FakeAvs, CrashLinesEndTheProcessThere) {
    struct Case {
        const char* line;
        int signal;  // 0: exit(0); -1: a C++ exception out of the C function
    };
    const Case cases[] = {
        {"crash create_env exit", 0},
        {"crash create_env abort", SIGABRT},
        {"crash create_env throw", -1},
#ifndef __SANITIZE_ADDRESS__  // the sanitizer reports the fault and exits with its own code
        {"crash create_env segfault", SIGSEGV},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case rewrites the environment fixture, and the crash comes when the next
        // environment is created. EXPECT_EXIT runs that in a child, while a throw reaches this
        // process as an exception.
        setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", c.line).c_str(), 1);
        if (c.signal > 0) {
            EXPECT_EXIT(api.avs_create_script_environment(8), ::testing::KilledBySignal(c.signal),
                        "");
        } else if (c.signal == 0) {
            EXPECT_EXIT(api.avs_create_script_environment(8), ::testing::ExitedWithCode(0), "");
        } else {
            EXPECT_THROW(api.avs_create_script_environment(8), std::logic_error);
        }
        // A child appends to the trace file this process opened.
        ASSERT_FALSE(trace().empty());
        // The last trace line repeats the fixture's crash line word for word.
        EXPECT_EQ(trace().back(), c.line);
    }
    // Frames and audio: only the fetch that holds the frame or sample.
    unsetenv("QLV_FAKEAVS_FIXTURE");
    AVS_Clip* clip = open("audio_rate 8000\nchannels 1\naudio_samples 100\ncrash frame 2 exit\n");
    ASSERT_NE(clip, nullptr);
    api.avs_release_video_frame(api.avs_get_frame(clip, 1));
    EXPECT_EXIT(api.avs_get_frame(clip, 2), ::testing::ExitedWithCode(0), "");
    // Sample 50 crashes the read that holds it. Reading 0 + 50 covers samples 0 to 49 and
    // succeeds, while 40 + 20 covers 50 and ends the process. The trace line names the read's
    // start, 40, not 50.
    AVS_Clip* audio = open("audio_rate 8000\nchannels 1\naudio_samples 100\ncrash audio 50 exit\n");
    ASSERT_NE(audio, nullptr);
    short buffer[100];
    EXPECT_EQ(api.avs_get_audio(audio, buffer, 0, 50), 0);
    EXPECT_EXIT(api.avs_get_audio(audio, buffer, 40, 20), ::testing::ExitedWithCode(0), "");
    ASSERT_FALSE(trace().empty());
    EXPECT_EQ(trace().back(), "crash audio 40 exit");
    // On a thread of the library's own: the process ends there, and the calling thread, which
    // waits for it, never returns.
    AVS_Clip* worker = open("crash frame 1 abort on_thread\n");
    ASSERT_NE(worker, nullptr);
    EXPECT_EXIT(api.avs_get_frame(worker, 1), ::testing::KilledBySignal(SIGABRT), "");
    ASSERT_FALSE(trace().empty());
    EXPECT_EQ(trace().back(), "crash frame 1 abort on_thread");
    // In the background: the fetch hands out its frame, and the process ends on the library's
    // thread while the caller goes on.
    AVS_Clip* background = open("crash frame 1 exit in_background\n");
    ASSERT_NE(background, nullptr);
    // The fetch must still return frame 1; otherwise exit code 3 fails the check. pause() then
    // waits until the library's thread ends the process with 0.
    EXPECT_EXIT(
        {
            if (!api.avs_get_frame(background, 1)) std::_Exit(3);
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_FALSE(trace().empty());
    EXPECT_EQ(trace().back(), "crash frame 1 exit in_background");
    EXPECT_TRUE(errors().empty());
}

// "crash release N": the release of frame N ends the process, after the trace line.
TEST_F(FakeAvs, CrashInTheReleaseOfAFrame) {
    AVS_Clip* clip = open("frames 3\ncrash release 1 exit\n");
    ASSERT_NE(clip, nullptr);
    // Releasing frame 0 must not crash; only frame 1's release does.
    api.avs_release_video_frame(api.avs_get_frame(clip, 0));
    AVS_VideoFrame* frame = api.avs_get_frame(clip, 1);
    EXPECT_EXIT(api.avs_release_video_frame(frame), ::testing::ExitedWithCode(0), "");
    ASSERT_FALSE(trace().empty());
    EXPECT_EQ(trace().back(), "crash release 1 exit");
}

// "stderr_lock PLACE": from that place on a thread of the library's own holds standard error's
// lock, and a crash on_thread is made on that thread, while it holds it.
TEST_F(FakeAvs, StderrLockIsHeldByAThreadOfItsOwn) {
    AVS_Clip* clip = open("frames 4\nstderr_lock frame 1\ncrash frame 3 exit on_thread\n");
    ASSERT_NE(clip, nullptr);
    // ftrylockfile answers 0 when it takes the lock, so the lock is released at once. After frame
    // 1 the lock must be held by another thread. Exit code 3 marks a wrong lock state and 4 a
    // fetch of frame 3 that returned; only the crash on the lock-holding thread exits with 0.
    EXPECT_EXIT(
        {
            const bool free_before = ftrylockfile(stderr) == 0;
            if (free_before) funlockfile(stderr);
            api.avs_release_video_frame(api.avs_get_frame(clip, 1));
            const bool held_after = ftrylockfile(stderr) != 0;
            api.avs_release_video_frame(api.avs_get_frame(clip, 2));
            if (!free_before || !held_after) std::_Exit(3);
            (void)api.avs_get_frame(clip, 3);  // exit(0) on the thread that holds the lock
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = trace();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "crash frame 3 exit on_thread");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stderr_lock frame 1"), lines.end());
}

// "unreadable_planes FRAMES [ROW]": the planes of those frames lie in memory the system refuses
// to read (a write from it fails with EFAULT), from row ROW on; the rows before it hold the
// frame's bytes, their pointers and geometry are the usual ones, and the other frames are as
// ever.
TEST_F(FakeAvs, UnreadablePlanesAreGivenOutButCannotBeRead) {
    // Frame 1 is unreadable in every row, frame 3 from row 2 on. Frames 0 and 2 are ordinary.
    AVS_Clip* clip =
        open("frames 4\nwidth 8\nheight 4\nunreadable_planes 1\nunreadable_planes 3 2\n");
    ASSERT_NE(clip, nullptr);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Whether one byte of the row can be written from where it lies: it can be read.
    const auto readable = [&pipe_fds](const unsigned char* row) {
        errno = 0;
        const ssize_t written = ::write(pipe_fds[1], row, 1);
        char byte = 0;
        if (written == 1) {
            EXPECT_EQ(read(pipe_fds[0], &byte, 1), 1);
        } else {
            EXPECT_EQ(errno, EFAULT);
        }
        return written == 1;
    };
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        AVS_VideoFrame* frame = api.avs_get_frame(clip, n);
        for (int plane : {AVS_PLANAR_Y, AVS_PLANAR_U, AVS_PLANAR_V}) {
            const unsigned char* rows = api.avs_get_read_ptr_p(frame, plane);
            ASSERT_NE(rows, nullptr);
            const int pitch = api.avs_get_pitch_p(frame, plane);
            // Unreadable planes keep the usual geometry: at width 8, every plane's pitch is 64.
            EXPECT_EQ(pitch, 64);
            for (int row = 0; row < api.avs_get_height_p(frame, plane); ++row) {
                const unsigned char* at = rows + row * pitch;
                // For example, in frame 3 the 4 luma rows give readable rows 0 and 1 only, while
                // the chroma planes, 2 rows high, are readable throughout.
                const bool can_read = n == 0 || n == 2 || (n == 3 && row < 2);
                EXPECT_EQ(readable(at), can_read) << "plane " << plane << " row " << row;
                if (can_read) {
                    // Only the first byte of each readable row is compared with the pattern.
                    EXPECT_EQ(at[0], fake_plane_byte(n, plane, row, 0));
                }
            }
        }
        api.avs_release_video_frame(frame);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_TRUE(errors().empty());
}

TEST_F(FakeAvs, PrintsOnStandardOutputWhereTheFixtureSays) {
    // Both fixtures say "stdout print": the environment fixture for create_env and the clip
    // fixture for import and the frame fetch. Capture starts before open(), which creates the
    // environment.
    setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", "stdout print").c_str(), 1);
    ::testing::internal::CaptureStdout();
    AVS_Clip* clip = open("stdout print\nframes 2\n");
    ASSERT_NE(clip, nullptr);
    api.avs_release_video_frame(api.avs_get_frame(clip, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "fakeavs printf: create_env\nfakeavs printf: import\nfakeavs printf: frame 1\n");
}

// "process_end hang": the library's destructor, which exit() runs at the end of the process,
// never returns (the runner must end its process without running it). The child's trace says
// so before it hangs; the child is then still there, and is ended here.
TEST_F(FakeAvs, ProcessEndHangsWhereTheFixtureSays) {
    // Drops the parent's handle and the trace so far, so the child's trace holds only its own
    // lines.
    unload();
    fs::remove(trace_path());
    setenv("QLV_FAKEAVS_FIXTURE", write("env.fixture", "process_end hang").c_str(), 1);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child loads the library and creates an environment, which reads "process_end hang",
        // then calls exit. Exit code 3 marks a failed load or lookup.
        void* h = dlopen(FAKEAVS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        auto create = h ? reinterpret_cast<AVS_ScriptEnvironment* (*)(int)>(
                              dlsym(h, "avs_create_script_environment"))
                        : nullptr;
        if (create) create(8);
        std::exit(create ? 0 : 3);
    }
    // Waits for the line, as long as the child lives; a child that ended fails the test.
    bool hanging = false;
    // Polls about once a millisecond, up to 60000 times. The loop stops once the child's last
    // trace line says it hangs, or as soon as waitpid shows the child has ended.
    for (int polls = 0; polls < 60000 && !hanging; ++polls) {
        const std::vector<std::string> lines = trace();
        hanging = !lines.empty() && lines.back() == "process end hangs";
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        usleep(1000);
    }
    EXPECT_TRUE(hanging) << "trace:\n" << read_text(trace_path());
    // The child is hanging by design, so it is killed and then reaped.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace
