// The media streams on standard output: YUV4MPEG2 and RIFF/WAVE, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "cases.h"
#include "fakeavs/pattern.h"

namespace e2e {
namespace {

struct Plane {
    int code;
    int row_size;
    int height;
};

// The record of frame f as the test frame server lays it out.
std::string y4m_record(int frame, const std::vector<Plane>& planes) {
    std::string record = "FRAME\n";
    for (const Plane& p : planes) {
        for (int row = 0; row < p.height; ++row) {
            for (int b = 0; b < p.row_size; ++b) {
                record += static_cast<char>(fake_plane_byte(frame, p.code, row, b));
            }
        }
    }
    return record;
}

// Planes of a width x height clip with the given chroma shifts and bytes per component.
std::vector<Plane> planes_of(int width, int height, int shift_w, int shift_h, int bytes) {
    return {{1, width * bytes, height},
            {2, (width >> shift_w) * bytes, height >> shift_h},
            {4, (width >> shift_w) * bytes, height >> shift_h}};
}

std::string frames(const std::vector<int>& numbers, const std::vector<Plane>& planes) {
    std::string out;
    for (int n : numbers) out += y4m_record(n, planes);
    return out;
}

std::vector<int> range(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n < to; ++n) numbers.push_back(n);
    return numbers;
}

std::vector<Case> y4m_format_cases() {
    struct Format {
        const char* name;
        const char* tag;
        int shift_w, shift_h, bytes;
    };
    const Format formats[] = {
        {"yv12", "C420jpeg", 1, 1, 1},     {"yuv420p10", "C420p10", 1, 1, 2},
        {"yuv420p12", "C420p12", 1, 1, 2}, {"yuv420p14", "C420p14", 1, 1, 2},
        {"yuv420p16", "C420p16", 1, 1, 2}, {"yv16", "C422", 1, 0, 1},
        {"yuv422p10", "C422p10", 1, 0, 2}, {"yuv422p12", "C422p12", 1, 0, 2},
        {"yuv422p14", "C422p14", 1, 0, 2}, {"yuv422p16", "C422p16", 1, 0, 2},
        {"yv24", "C444", 0, 0, 1},         {"yuv444p10", "C444p10", 0, 0, 2},
        {"yuv444p12", "C444p12", 0, 0, 2}, {"yuv444p14", "C444p14", 0, 0, 2},
        {"yuv444p16", "C444p16", 0, 0, 2},
    };
    std::vector<Case> cases;
    for (const Format& f : formats) {
        Case c;
        c.name = std::string("y4m ") + f.name;
        c.fixture =
            std::string("format ") + f.name + "\nwidth 12\nheight 6\nframes 3\nfps 24000 1001\n";
        c.args = {"--y4m", "{script}"};
        c.out = std::string("YUV4MPEG2 W12 H6 F24000:1001 Ip A0:0 ") + f.tag + "\n" +
                frames(range(0, 3), planes_of(12, 6, f.shift_w, f.shift_h, f.bytes));
        c.err = "~progress qlv_render 3\n";
        c.never = {"avs_get_frame_props_ro"};
        cases.push_back(c);
    }
    return cases;
}

std::vector<Case> y4m_cases() {
    std::vector<Case> cases;
    const std::vector<Plane> small = planes_of(4, 2, 1, 1, 1);
    {
        Case c;
        c.name = "header of a 720x576 PAL clip";
        c.fixture = "width 720\nheight 576\nfps 25 1\nframes 1\n";
        c.args = {"--y4m", "{script}"};
        c.out = "YUV4MPEG2 W720 H576 F25:1 Ip A0:0 C420jpeg\n" +
                frames({0}, planes_of(720, 576, 1, 1, 1));
        c.err = "~progress qlv_render 1\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "zero frames give the header alone";
        c.fixture = "width 4\nheight 2\nframes 0\n";
        c.args = {"--y4m", "{script}"};
        c.out = "YUV4MPEG2 W4 H2 F25:1 Ip A0:0 C420jpeg\n";
        c.err = "qlv_render,0,0,100.00,0.000,0.000\n";
        c.never = {"avs_get_frame"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "skip-drop leaves out flagged frames and stamps its rate";
        c.fixture =
            "width 4\nheight 2\nframes 7\nfps 25 1\n"
            "prop 1 qlv_drop_frame int 1\nprop 2 qlv_drop_frame int -1\n"
            "prop 3 qlv_drop_frame int 0\nprop_error 4 qlv_drop_frame 2\n"
            "prop 5 qlv_drop_frame float 1.0\nprop 6 qlv_drop_frame int 4294967296\n";
        c.args = {"--y4m-skip-drop", "30", "1", "{script}"};
        c.out = "YUV4MPEG2 W4 H2 F30:1 Ip A0:0 C420jpeg\n" + frames({0, 3, 4, 5}, small);
        c.err = "~progress qlv_render 7\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "y4m writes flagged frames";
        c.fixture = "width 4\nheight 2\nframes 3\nprop * qlv_drop_frame int 1\n";
        c.args = {"--y4m", "{script}"};
        c.out = "YUV4MPEG2 W4 H2 F25:1 Ip A0:0 C420jpeg\n" + frames({0, 1, 2}, small);
        c.err = "~progress qlv_render 3\n";
        c.never = {"avs_prop_get_int"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "every frame dropped";
        c.fixture = "width 4\nheight 2\nframes 5\nprop * qlv_drop_frame int 1\n";
        c.args = {"--y4m-skip-drop", "-1", "1", "{script}"};
        c.out = "YUV4MPEG2 W4 H2 F4294967295:1 Ip A0:0 C420jpeg\n";
        c.err = "~progress qlv_render 5\n";
        c.trace = {"avs_release_video_frame frame0", "avs_release_video_frame frame1",
                   "avs_release_video_frame frame2", "avs_release_video_frame frame3",
                   "avs_release_video_frame frame4"};
        c.never = {"avs_get_read_ptr_p"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "skip-drop rate 25 over a clip of another rate";
        c.fixture = "width 4\nheight 2\nframes 1\nfps 30000 1001\n";
        c.args = {"--y4m-skip-drop", "25", "1", "{script}"};
        c.out = "YUV4MPEG2 W4 H2 F25:1 Ip A0:0 C420jpeg\n" + frames({0}, small);
        c.err = "~progress qlv_render 1\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "pitch padding and bottom-up rows never reach the stream";
        c.fixture =
            "width 6\nheight 4\nframes 2\nplane Y pitch 64\nplane U pitch -32\nplane V pitch -3\n";
        c.args = {"--y4m", "{script}"};
        c.out =
            "YUV4MPEG2 W6 H4 F25:1 Ip A0:0 C420jpeg\n" + frames({0, 1}, planes_of(6, 4, 1, 1, 1));
        c.err = "~progress qlv_render 2\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "planes without rows contribute nothing";
        c.fixture = "width 4\nheight 2\nframes 2\nplane U height 0\nplane V height -1\n";
        c.args = {"--y4m", "{script}"};
        c.out = "YUV4MPEG2 W4 H2 F25:1 Ip A0:0 C420jpeg\n" + frames({0, 1}, {{1, 4, 2}});
        c.err = "~progress qlv_render 2\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "row size smaller than the width is what is written";
        c.fixture = "width 8\nheight 2\nframes 1\nplane Y row_size 3\n";
        c.args = {"--y4m", "{script}"};
        c.out = "YUV4MPEG2 W8 H2 F25:1 Ip A0:0 C420jpeg\n" +
                frames({0}, {{1, 3, 2}, {2, 4, 1}, {4, 4, 1}});
        c.err = "~progress qlv_render 1\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "a depth without a tag is refused before any byte";
        c.fixture = "format yuv420p10\nbits 9\nframes 3\n";
        c.args = {"--y4m", "{script}"};
        c.status = 4;
        c.err =
            "~progress-open qlv_render 3\nunsupported Avisynth pixel format for Y4M output: "
            "-1610285048\n";
        c.never = {"avs_get_frame"};
        cases.push_back(c);
    }
    for (const char* format : {"yv411", "y8", "rgbp", "bgr24", "yuy2", "yuv420ps"}) {
        Case c;
        c.name = std::string("no tag for ") + format;
        c.fixture = std::string("format ") + format + "\nframes 2\n";
        c.args = {"--y4m-skip-drop", "1", "1", "{script}"};
        c.status = 4;
        c.check_output = false;
        c.never = {"avs_get_frame"};
        c.check = [](const RunResult& result, const Scratch&) {
            EXPECT_TRUE(result.out.empty());
            EXPECT_NE(result.err.find("unsupported Avisynth pixel format for Y4M output: "),
                      std::string::npos)
                << result.err;
        };
        cases.push_back(c);
    }
    // Values no real clip has: refused before any byte, like a format without a tag.
    struct Refusal {
        const char* name;
        const char* fixture;
        std::vector<std::string> args;
        const char* message;
    };
    const Refusal refusals[] = {
        {"zero width",
         "width 0\nheight 2\nframes 2\nplane Y row_size 4\nplane U row_size 2\nplane V row_size "
         "2\n",
         {"--y4m", "{script}"},
         "unsupported Avisynth frame size for Y4M output: 0x2\n"},
        {"negative height",
         "width 4\nheight -2\nframes 2\nplane Y height 2\nplane U height 1\nplane V height 1\n",
         {"--y4m-skip-drop", "1", "1", "{script}"},
         "unsupported Avisynth frame size for Y4M output: 4x-2\n"},
        {"clip rate with a zero denominator",
         "width 4\nheight 2\nframes 2\nfps 25 0\n",
         {"--y4m", "{script}"},
         "unsupported Avisynth frame rate for Y4M output: 25/0\n"},
    };
    for (const Refusal& r : refusals) {
        Case c;
        c.name = std::string("y4m refuses ") + r.name;
        c.fixture = r.fixture;
        c.args = r.args;
        c.status = 4;
        c.err = std::string("~progress-open qlv_render 2\n") + r.message;
        c.never = {"avs_get_frame"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "skip-drop rate stands in for a clip rate with a zero term";
        c.fixture = "width 4\nheight 2\nframes 1\nfps 0 0\n";
        c.args = {"--y4m-skip-drop", "24", "1", "{script}"};
        c.out = "YUV4MPEG2 W4 H2 F24:1 Ip A0:0 C420jpeg\n" + frames({0}, small);
        c.err = "~progress qlv_render 1\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "fetch failure at frame 0 leaves the header";
        c.fixture = "width 4\nheight 2\nframes 3\nfail_frame 0 \"gone\"\n";
        c.args = {"--y4m", "{script}"};
        c.status = 5;
        c.out = "YUV4MPEG2 W4 H2 F25:1 Ip A0:0 C420jpeg\n";
        c.err = "~progress-open qlv_render 3\nfailed to get frame 0: gone\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "fetch failure mid-stream keeps complete records";
        c.fixture = "width 4\nheight 2\nframes 5\nfail_frame 2\n";
        c.args = {"--y4m-skip-drop", "5", "1", "{script}"};
        c.status = 5;
        c.out = "YUV4MPEG2 W4 H2 F5:1 Ip A0:0 C420jpeg\n" + frames({0, 1}, small);
        c.err = "~progress-open qlv_render 5\nfailed to get frame 2\n";
        cases.push_back(c);
    }
    return cases;
}

struct Audio {
    int sample_type;
    int channels;
    int bytes;  // per sample
};

// The samples the test frame server gives for sample frames [from, to).
std::string audio_data(const Audio& a, int64_t from, int64_t to) {
    std::string data;
    const int block = a.channels * a.bytes;
    for (int64_t s = from; s < to; ++s) {
        if (a.sample_type == 16) {
            for (int ch = 0; ch < a.channels; ++ch) {
                const float value = fake_audio_float(s, ch);
                char bytes[4];
                std::memcpy(bytes, &value, 4);
                data.append(bytes, 4);
            }
        } else {
            for (int b = 0; b < block; ++b) data += static_cast<char>(fake_audio_byte(s, b));
        }
    }
    return data;
}

std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string wav_header(int tag, int channels, int rate, int bytes, uint64_t data_size) {
    const int block = channels * bytes;
    return "RIFF" + le(data_size + 36, 4) + "WAVEfmt " + le(16, 4) + le(tag, 2) + le(channels, 2) +
           le(rate, 4) + le(static_cast<uint64_t>(rate) * block, 4) + le(block, 2) +
           le(bytes * 8, 2) + "data" + le(data_size, 4);
}

std::string audio_fixture(int rate, int type, int channels, int64_t samples) {
    return "frames 0\naudio_rate " + std::to_string(rate) + "\nsample_type " +
           std::to_string(type) + "\nchannels " + std::to_string(channels) + "\naudio_samples " +
           std::to_string(samples) + "\n";
}

std::vector<Case> wav_cases() {
    std::vector<Case> cases;
    struct Row {
        const char* name;
        Audio audio;
        int rate;
        int64_t samples;
    };
    const Row rows[] = {
        {"stereo 16-bit", {2, 2, 2}, 48000, 1000},
        {"mono 24-bit with an odd data size", {4, 1, 3}, 44100, 65537},
        {"stereo 32-bit integer", {8, 2, 4}, 96000, 70000},
        {"6-channel float", {16, 6, 4}, 48000, 131072},
        {"stereo float across three chunks", {16, 2, 4}, 44100, 2 * 65536 + 5},
        {"no samples", {2, 2, 2}, 48000, 0},
    };
    for (const Row& row : rows) {
        Case c;
        c.name = std::string("wav ") + row.name;
        c.fixture = audio_fixture(row.rate, row.audio.sample_type, row.audio.channels, row.samples);
        c.args = {"--wav", "{script}"};
        const int tag = row.audio.sample_type == 16 ? 3 : 1;
        const uint64_t size =
            static_cast<uint64_t>(row.samples) * row.audio.channels * row.audio.bytes;
        c.out = wav_header(tag, row.audio.channels, row.rate, row.audio.bytes, size) +
                audio_data(row.audio, 0, row.samples);
        // Chunks of 65536 sample frames, the last one shorter, never an empty one.
        for (int64_t start = 0; start < row.samples; start += 65536) {
            const int64_t count = row.samples - start < 65536 ? row.samples - start : 65536;
            c.trace.push_back("avs_get_audio clip " + std::to_string(start) + " " +
                              std::to_string(count) + " -> 0");
        }
        if (row.samples == 0) c.never = {"avs_get_audio"};
        c.check = [row](const RunResult& result, const Scratch&) {
            EXPECT_EQ(trace_calls(result, {"avs_get_audio"}).size(),
                      static_cast<std::size_t>((row.samples + 65535) / 65536));
        };
        cases.push_back(c);
    }
    struct Refusal {
        const char* name;
        std::string fixture;
        int status;
        std::string err;
    };
    const std::vector<Refusal> refusals = {
        {"no audio even with samples", audio_fixture(0, 2, 2, 1000), 6, "script has no audio\n"},
        {"8-bit audio", audio_fixture(48000, 1, 2, 1000), 7,
         "unsupported Avisynth audio sample type for WAV output: 1\n"},
        {"unknown sample type", audio_fixture(48000, 3, 2, 1000), 7,
         "unsupported Avisynth audio sample type for WAV output: 3\n"},
        {"negative sample type", audio_fixture(48000, -16, 2, 1000), 7,
         "unsupported Avisynth audio sample type for WAV output: -16\n"},
        {"block align of 32768 bytes", audio_fixture(48000, 16, 8192, 10), 7,
         "unsupported Avisynth audio channel count for WAV output: 8192\n"},
        {"channel count beyond 16 bits", audio_fixture(48000, 2, 65536, 10), 7,
         "unsupported Avisynth audio channel count for WAV output: 65536\n"},
        {"no channels", audio_fixture(48000, 2, 0, 10), 7,
         "unsupported Avisynth audio channel count for WAV output: 0\n"},
        {"negative channel count", audio_fixture(48000, 2, -6, 10), 7,
         "unsupported Avisynth audio channel count for WAV output: -6\n"},
        {"negative sample rate", audio_fixture(-48000, 2, 2, 10), 7,
         "unsupported Avisynth audio sample rate for WAV output: -48000\n"},
        {"byte rate beyond 32 bits", audio_fixture(2147483647, 8, 2, 10), 7,
         "unsupported Avisynth audio sample rate for WAV output: 2147483647\n"},
        {"negative sample count", audio_fixture(48000, 2, 2, -5), 7,
         "unsupported Avisynth audio sample count for WAV output: -5\n"},
        {"stereo 16-bit one sample frame over the limit", audio_fixture(48000, 2, 2, 1073741815), 8,
         "WAV output would exceed RIFF size limit\n"},
        {"mono 24-bit one sample frame over the limit", audio_fixture(48000, 4, 1, 1431655754), 8,
         "WAV output would exceed RIFF size limit\n"},
    };
    for (const Refusal& r : refusals) {
        Case c;
        c.name = std::string("wav refuses ") + r.name;
        c.fixture = r.fixture;
        c.args = {"--wav", "{script}"};
        c.status = r.status;
        c.err = r.err;
        c.never = {"avs_get_audio", "avs_get_frame"};
        cases.push_back(c);
    }
    {
        // The largest tracks that fit: the header announces them and the first fetch fails,
        // so nothing near 4 GiB has to pass through the test.
        struct Limit {
            const char* name;
            Audio audio;
            int64_t samples;
            uint64_t data_size;
        };
        const Limit limits[] = {
            {"stereo 16-bit at the limit", {2, 2, 2}, 1073741814, 4294967256u},
            {"mono 24-bit exactly at the limit", {4, 1, 3}, 1431655753, 4294967259u},
        };
        for (const Limit& l : limits) {
            Case c;
            c.name = std::string("wav ") + l.name;
            c.fixture = audio_fixture(48000, l.audio.sample_type, l.audio.channels, l.samples) +
                        "fail_audio 0\n";
            c.args = {"--wav", "{script}"};
            c.status = 9;
            c.out = wav_header(1, l.audio.channels, 48000, l.audio.bytes, l.data_size);
            c.err = "failed to get audio at sample 0\n";
            cases.push_back(c);
        }
    }
    {
        Case c;
        c.name = "wav fetch failure on the third chunk";
        const Audio a{2, 2, 2};
        c.fixture = audio_fixture(44100, 2, 2, 200000) + "fail_audio 140000 \"disk error\"\n";
        c.args = {"--wav", "{script}"};
        c.status = 9;
        c.out = wav_header(1, 2, 44100, 2, 800000) + audio_data(a, 0, 131072);
        c.err = "failed to get audio at sample 131072: disk error\n";
        c.trace = {"avs_get_audio clip 131072 65536 -> 1", "avs_clip_get_error clip"};
        cases.push_back(c);
    }
    return cases;
}

class Media : public ::testing::TestWithParam<Case> {};
TEST_P(Media, Run) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Y4mFormats, Media, ::testing::ValuesIn(y4m_format_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Y4m, Media, ::testing::ValuesIn(y4m_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Wav, Media, ::testing::ValuesIn(wav_cases()), CaseName());

}  // namespace
}  // namespace e2e
