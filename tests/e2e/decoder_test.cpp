// The media streams as real decoders read them: the runner's YUV4MPEG2 and RIFF/WAVE output is
// handed to ffprobe and ffmpeg (Debian's ffmpeg package), which must report the clip's
// geometry, pixel format, rate and length, and decode exactly the frames and samples the test
// frame server gave. media_test.cpp checks the bytes; this checks that they mean what we think.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "fakeavs/pattern.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// Running the decoders

// Full path of an executable found along PATH, or "" when there is none.
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a decoder to completion with standard input on /dev/null; its standard output and error
// go through files in the case folder (they stay there when the case fails).
ToolResult run_tool(const Scratch& scratch, const std::string& label,
                    const std::vector<std::string>& argv) {
    ToolResult result;
    const std::string program = find_on_path(argv.at(0));
    if (program.empty()) {
        ADD_FAILURE() << argv[0] << " is not on PATH";
        return result;
    }
    const std::string out_path = scratch.path(label + ".out");
    const std::string err_path = scratch.path(label + ".err");
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed for " << argv[0];
        return result;
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        result.status = 128 + WTERMSIG(wait_status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// Runs a decoder that must succeed without a word on standard error (they run at -v error).
std::string run_quiet_tool(const Scratch& scratch, const std::string& label,
                           const std::vector<std::string>& argv) {
    const ToolResult r = run_tool(scratch, label, argv);
    EXPECT_EQ(r.status, 0) << argv[0] << " failed; stderr:\n" << r.err;
    EXPECT_EQ(r.err, "") << argv[0] << " complained";
    return r.out;
}

// The key=value lines of ffprobe's default writer without section wrappers. A key given twice
// (a second stream, say) is kept as its own entry so that the comparison catches it.
std::multimap<std::string, std::string> probe_values(const std::string& text) {
    std::multimap<std::string, std::string> values;
    for (const std::string& line : split_lines(text)) {
        if (line.empty()) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            values.emplace("<line>", line);
        } else {
            values.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return values;
}

std::string show(const std::multimap<std::string, std::string>& values) {
    std::string text;
    for (const auto& kv : values) text += kv.first + "=" + kv.second + "\n";
    return text;
}

std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        const std::size_t first = field.find_first_not_of(' ');
        fields.push_back(first == std::string::npos ? "" : field.substr(first));
    }
    return fields;
}

// Large byte strings: says where they first differ instead of printing them.
void expect_same_bytes(const std::string& got, const std::string& want, const std::string& what) {
    if (got == want) return;
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    ADD_FAILURE() << what << ": " << got.size() << " bytes decoded, " << want.size()
                  << " expected; first difference at byte " << at;
}

// The decoders both tests need; a missing one fails the case with a way out.
template <class Param>
class DecoderTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        for (const char* tool : {"ffprobe", "ffmpeg"}) {
            ASSERT_FALSE(find_on_path(tool).empty())
                << tool
                << " is not on PATH: these cases hand the runner's streams to ffmpeg's decoders; "
                << "install Debian's ffmpeg package (tools/install-deps does)";
        }
    }

    // Runs the runner over a fixture with standard output going to `stream`.
    void render(const Scratch& scratch, const std::string& fixture, std::vector<std::string> args,
                const std::string& stream) {
        const std::string script = scratch.write("clip.fixture", fixture);
        RunRequest request;
        request.fixture_env = script;
        args.push_back(script);
        request.args = args;
        request.stdout_path = stream;
        const RunResult result = run_runner(scratch, request);
        ASSERT_EQ(result.status, 0) << "runner failed; stderr:\n" << result.err;
        expect_clean_trace(result);
    }
};

// ---------------------------------------------------------------------------------------------
// YUV4MPEG2

struct VideoFormat {
    const char* fixture;  // the test frame server's preset
    const char* tag;      // the colour-space tag the runner writes
    const char* pix_fmt;  // what ffmpeg 5.1 makes of the tag
    int shift_w, shift_h, bytes;
};

const VideoFormat kFormats[] = {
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

const VideoFormat& format_named(const std::string& name) {
    for (const VideoFormat& f : kFormats) {
        if (name == f.fixture) return f;
    }
    std::abort();
}

// Y, U and V of frame `frame` as the test frame server fills them, one plane after the other.
std::string frame_planes(int frame, const VideoFormat& f, int width, int height) {
    struct Plane {
        int code, row_size, rows;
    };
    const Plane planes[] = {{1, width * f.bytes, height},
                            {2, (width >> f.shift_w) * f.bytes, height >> f.shift_h},
                            {4, (width >> f.shift_w) * f.bytes, height >> f.shift_h}};
    std::string bytes;
    for (const Plane& p : planes) {
        for (int row = 0; row < p.rows; ++row) {
            for (int b = 0; b < p.row_size; ++b)
                bytes += static_cast<char>(fake_plane_byte(frame, p.code, row, b));
        }
    }
    return bytes;
}

// The checksum of ffmpeg's framecrc muxer: Adler-32 started from 0, not from 1 as in zlib.
uint32_t framecrc_checksum(const std::string& data) {
    uint32_t a = 0, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

struct VideoCase {
    std::string name;
    std::string format;  // fixture preset
    int width, height, frames;
    std::string fps;                // "NUM DEN" of the clip
    std::vector<std::string> args;  // runner mode and its arguments, before the script
    std::vector<int> dropped;       // frames flagged with qlv_drop_frame 1
    std::string rate;               // frame rate the stream must announce, "NUM/DEN"
};

std::ostream& operator<<(std::ostream& os, const VideoCase& c) { return os << c.name; }

// Reads the stream with ffprobe and decodes it with ffmpeg; both must see exactly the frames
// of the clip that were not dropped, in order.
void check_video(const Scratch& scratch, const std::string& stream, const VideoCase& c) {
    const VideoFormat& f = format_named(c.format);
    std::vector<int> kept;
    for (int n = 0; n < c.frames; ++n) {
        bool dropped = false;
        for (int d : c.dropped) dropped = dropped || d == n;
        if (!dropped) kept.push_back(n);
    }

    const auto probed = probe_values(
        run_quiet_tool(scratch, "ffprobe",
                       {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                        "stream=width,height,r_frame_rate,pix_fmt,field_order,nb_read_frames",
                        "-of", "default=noprint_wrappers=1", stream}));
    const std::multimap<std::string, std::string> want = {
        {"width", std::to_string(c.width)},
        {"height", std::to_string(c.height)},
        {"pix_fmt", f.pix_fmt},
        {"field_order", "progressive"},
        {"r_frame_rate", c.rate},
        {"nb_read_frames", std::to_string(kept.size())},
    };
    EXPECT_EQ(show(probed), show(want)) << "what ffprobe read";

    // One line a frame: stream, dts, pts, duration, size, checksum.
    const std::string crc = run_quiet_tool(scratch, "framecrc",
                                           {"ffmpeg", "-nostdin", "-v", "error", "-i", stream,
                                            "-c:v", "rawvideo", "-f", "framecrc", "-"});
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : split_lines(crc)) {
        if (!line.empty() && line[0] != '#') lines.push_back(split_fields(line));
    }
    ASSERT_EQ(lines.size(), kept.size()) << "frames ffmpeg decoded:\n" << crc;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string planes = frame_planes(kept[i], f, c.width, c.height);
        char checksum[16];
        std::snprintf(checksum, sizeof checksum, "0x%08x", framecrc_checksum(planes));
        ASSERT_EQ(lines[i].size(), 6u) << crc;
        EXPECT_EQ(lines[i][0], "0") << "stream of decoded frame " << i;
        EXPECT_EQ(lines[i][2], std::to_string(i)) << "pts of decoded frame " << i;
        EXPECT_EQ(lines[i][4], std::to_string(planes.size())) << "size of decoded frame " << i;
        EXPECT_EQ(lines[i][5], checksum)
            << "decoded frame " << i << " should be clip frame " << kept[i];
    }
}

std::string video_fixture(const VideoCase& c) {
    std::string fixture = "format " + c.format + "\nwidth " + std::to_string(c.width) +
                          "\nheight " + std::to_string(c.height) + "\nframes " +
                          std::to_string(c.frames) + "\nfps " + c.fps + "\n";
    for (int n : c.dropped) fixture += "prop " + std::to_string(n) + " qlv_drop_frame int 1\n";
    return fixture;
}

std::vector<VideoCase> y4m_format_cases() {
    std::vector<VideoCase> cases;
    for (const VideoFormat& f : kFormats) {
        cases.push_back({std::string(f.tag) + " " + f.fixture,
                         f.fixture,
                         16,
                         8,
                         3,
                         "30000 1001",
                         {"--y4m"},
                         {},
                         "30000/1001"});
    }
    return cases;
}

std::vector<VideoCase> skip_drop_cases() {
    return {
        {"24 fps over a 29.97 clip",
         "yv12",
         16,
         8,
         8,
         "30000 1001",
         {"--y4m-skip-drop", "24", "1"},
         {1, 4, 5, 7},
         "24/1"},
        {"59.94 fps, first and last dropped, 10-bit 4:2:2",
         "yuv422p10",
         8,
         4,
         6,
         "25 1",
         {"--y4m-skip-drop", "60000", "1001"},
         {0, 5},
         "60000/1001"},
        {"nothing flagged keeps every frame at the new rate",
         "yuv444p16",
         4,
         6,
         4,
         "24000 1001",
         {"--y4m-skip-drop", "50", "1"},
         {},
         "50/1"},
    };
}

using DecoderY4m = DecoderTest<VideoCase>;

TEST_P(DecoderY4m, ReadsTheClip) {
    const VideoCase& c = GetParam();
    Scratch scratch;
    const std::string stream = scratch.path("stream.y4m");
    ASSERT_NO_FATAL_FAILURE(render(scratch, video_fixture(c), c.args, stream));
    check_video(scratch, stream, c);
}

std::string video_case_name(const ::testing::TestParamInfo<VideoCase>& info) {
    std::string name;
    for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(DecoderY4mFormats, DecoderY4m, ::testing::ValuesIn(y4m_format_cases()),
                         video_case_name);
INSTANTIATE_TEST_SUITE_P(DecoderY4mSkipDrop, DecoderY4m, ::testing::ValuesIn(skip_drop_cases()),
                         video_case_name);

// ---------------------------------------------------------------------------------------------
// RIFF/WAVE

struct SampleType {
    int code;           // the frame server's sample type
    const char* codec;  // what ffprobe names the WAV's contents
    const char* raw;    // ffmpeg's raw format (and pcm_<raw> encoder) for the same samples
    int bytes;
};

const SampleType kInt16{2, "pcm_s16le", "s16le", 2};
const SampleType kInt24{4, "pcm_s24le", "s24le", 3};
const SampleType kInt32{8, "pcm_s32le", "s32le", 4};
const SampleType kFloat{16, "pcm_f32le", "f32le", 4};

struct AudioCase {
    SampleType type;
    int channels;
    int rate;
    int64_t samples;  // sample frames; samples / rate is a whole number of microseconds
};

std::ostream& operator<<(std::ostream& os, const AudioCase& c) {
    return os << c.type.codec << " " << c.channels << "ch " << c.rate << " Hz " << c.samples;
}

// Every accepted sample type in mono, stereo and 5.1; lengths below, at and across the
// runner's 65536-frame chunks.
const AudioCase kAudioCases[] = {
    {kInt16, 1, 48000, 150000}, {kInt16, 2, 8000, 70000},   {kInt16, 6, 44100, 4410},
    {kInt24, 1, 22050, 66150},  {kInt24, 2, 48000, 150000}, {kInt24, 6, 96000, 12},
    {kInt32, 1, 32000, 100000}, {kInt32, 2, 44100, 132300}, {kInt32, 6, 16000, 65536},
    {kFloat, 1, 8000, 131073},  {kFloat, 2, 48000, 96000},  {kFloat, 6, 44100, 88200},
};

// The samples the test frame server gave, channels interleaved, little-endian.
std::string audio_samples(const AudioCase& c) {
    std::string data;
    const int block = c.channels * c.type.bytes;
    data.reserve(static_cast<std::size_t>(c.samples) * block);
    for (int64_t s = 0; s < c.samples; ++s) {
        if (c.type.code == 16) {
            for (int ch = 0; ch < c.channels; ++ch) {
                const float value = fake_audio_float(s, ch);
                uint32_t bits;
                std::memcpy(&bits, &value, 4);
                for (int i = 0; i < 4; ++i) data += static_cast<char>((bits >> (8 * i)) & 0xFF);
            }
        } else {
            for (int b = 0; b < block; ++b) data += static_cast<char>(fake_audio_byte(s, b));
        }
    }
    return data;
}

// samples / rate seconds as ffprobe prints a duration: six decimals.
std::string exact_duration(int64_t samples, int rate) {
    const int64_t micros = samples * 1000000 / rate;
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return text;
}

using DecoderWav = DecoderTest<AudioCase>;

TEST_P(DecoderWav, ReadsTheTrack) {
    const AudioCase& c = GetParam();
    ASSERT_EQ(c.samples * 1000000 % c.rate, 0) << "pick a length of whole microseconds";
    Scratch scratch;
    const std::string stream = scratch.path("stream.wav");
    const std::string fixture = "frames 0\naudio_rate " + std::to_string(c.rate) +
                                "\nsample_type " + std::to_string(c.type.code) + "\nchannels " +
                                std::to_string(c.channels) + "\naudio_samples " +
                                std::to_string(c.samples) + "\n";
    ASSERT_NO_FATAL_FAILURE(render(scratch, fixture, {"--wav"}, stream));

    const auto probed =
        probe_values(run_quiet_tool(scratch, "ffprobe",
                                    {"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,sample_rate,channels,duration_ts,duration",
                                     "-of", "default=noprint_wrappers=1", stream}));
    const std::multimap<std::string, std::string> want = {
        {"codec_name", c.type.codec},
        {"sample_rate", std::to_string(c.rate)},
        {"channels", std::to_string(c.channels)},
        {"duration_ts", std::to_string(c.samples)},
        {"duration", exact_duration(c.samples, c.rate)},
    };
    EXPECT_EQ(show(probed), show(want)) << "what ffprobe read";

    const std::string decoded =
        run_quiet_tool(scratch, "decoded",
                       {"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-f", c.type.raw, "-c:a",
                        std::string("pcm_") + c.type.raw, "-"});
    expect_same_bytes(decoded, audio_samples(c), "samples ffmpeg decoded");
}

std::string audio_case_name(const ::testing::TestParamInfo<AudioCase>& info) {
    const AudioCase& c = info.param;
    return std::string(c.type.raw) + "_" + std::to_string(c.channels) + "ch_" +
           std::to_string(c.rate) + "Hz_" + std::to_string(c.samples);
}

INSTANTIATE_TEST_SUITE_P(DecoderWav, DecoderWav, ::testing::ValuesIn(kAudioCases), audio_case_name);

}  // namespace
}  // namespace e2e
