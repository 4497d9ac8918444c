// The media streams as real decoders read them: the runner's YUV4MPEG2, RIFF/WAVE and Wave64
// output is handed to ffprobe and ffmpeg (Debian's ffmpeg package), which must report the clip's
// geometry, pixel format, rate and length, and decode exactly the frames and samples the test
// frame server gave; Wave64 streams to libsndfile (sndfile-programs) and sox as well. The
// Matroska streams go to ffprobe and ffmpeg (every format, the sound, the times, an encode from
// the pipe), to mkvmerge, mkvinfo and mkvextract (mkvtoolnix), to mediainfo, and chunks of them
// are joined by mkvmerge. media_test.cpp and matroska_test.cpp check the bytes; this checks that
// they mean what we think.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "decoders.h"
#include "run.h"
#include "streams.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// Running the decoders

// Runs a decoder that must refuse the stream; gives its standard error.
std::string run_refusing_decoder(const Scratch& scratch, const std::string& label,
                                 const std::vector<std::string>& argv) {
    Process p;
    EXPECT_NE(spawn_decoder(scratch, label, argv, p).status, 0) << argv[0] << " took the stream";
    return read_file(p.stderr_path);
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

// The decoders every case needs; a missing one fails the case with a way out.
class Decoder : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        for (const char* tool : {"ffprobe", "ffmpeg"}) {
            Process p;
            p.argv = {tool, "-version"};
            p.stdout_path = "/dev/null";
            p.stderr_path = "/dev/null";
            ASSERT_EQ(spawn(p).status, 0)
                << tool << " cannot be run: these cases hand the runner's streams to ffmpeg's "
                << "decoders; install Debian's ffmpeg package (tools/install-deps does)";
        }
    }
};

TEST_P(Decoder, ReadsTheStream) { run_case(GetParam()); }

// ---------------------------------------------------------------------------------------------
// YUV4MPEG2

// The checksum of ffmpeg's framecrc muxer: Adler-32 started from 0, not from 1 as in zlib.
uint32_t framecrc_checksum(const std::string& data) {
    uint32_t a = 0, b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

// Reads the stream with ffprobe and decodes it with ffmpeg; both must see exactly the frames
// `kept` of the clip, in order, at the rate `rate` ("NUM/DEN").
void check_video(const Scratch& scratch, const std::string& stream, const VideoFormat& f, int width,
                 int height, const std::vector<int>& kept, const std::string& rate) {
    const auto probed = probe_values(
        run_decoder(scratch, "ffprobe",
                    {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                     "stream=width,height,r_frame_rate,pix_fmt,field_order,nb_read_frames", "-of",
                     "default=noprint_wrappers=1", stream}));
    const std::multimap<std::string, std::string> want = {
        {"width", std::to_string(width)}, {"height", std::to_string(height)},
        {"pix_fmt", f.pix_fmt},           {"field_order", "progressive"},
        {"r_frame_rate", rate},           {"nb_read_frames", std::to_string(kept.size())},
    };
    EXPECT_EQ(show(probed), show(want)) << "what ffprobe read";

    // One line a frame: stream, dts, pts, duration, size, checksum.
    const std::string crc = run_decoder(scratch, "framecrc",
                                        {"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-c:v",
                                         "rawvideo", "-f", "framecrc", "-"});
    std::vector<std::vector<std::string>> lines;
    for (const std::string& line : split_lines(crc)) {
        if (!line.empty() && line[0] != '#') lines.push_back(split_fields(line));
    }
    ASSERT_EQ(lines.size(), kept.size()) << "frames ffmpeg decoded:\n" << crc;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string planes = frame_planes(kept[i], planes_of(width, height, f));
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

// A Y4M run of a clip of the format: `mode` is the runner's mode and its rate arguments,
// `dropped` the frames flagged with qlv_drop_frame 1, `rate` what the stream must announce.
Case video(std::string name, const char* format, int width, int height, int frames,
           const std::string& fps, std::vector<std::string> mode, const std::vector<int>& dropped,
           std::string rate) {
    std::string fixture = std::string("format ") + format + "\nwidth " + std::to_string(width) +
                          "\nheight " + std::to_string(height) + "\nframes " +
                          std::to_string(frames) + "\nfps " + fps + "\n";
    for (int n : dropped) fixture += "prop " + std::to_string(n) + " qlv_drop_frame int 1\n";
    const bool skip_drop = mode[0] == "--y4m-skip-drop";
    std::vector<int> kept;
    for (int n = 0; n < frames; ++n) {
        bool flagged = false;
        for (int d : dropped) flagged = flagged || d == n;
        if (!flagged || !skip_drop) kept.push_back(n);
    }
    mode.push_back("{script}");
    const VideoFormat& f = video_format(format);
    return make_case(
        std::move(name), fixture, mode, 0,
        decoded([f, width, height, kept, rate](const Scratch& scratch, const std::string& stream) {
            check_video(scratch, stream, f, width, height, kept, rate);
        }),
        "~progress qlv_render " + std::to_string(frames) + "\n");
}

std::vector<Case> y4m_format_cases() {
    std::vector<Case> cases;
    for (const VideoFormat& f : kVideoFormats) {
        cases.push_back(video(std::string(f.tag) + " " + f.preset, f.preset, 16, 8, 3, "30000 1001",
                              {"--y4m"}, {}, "30000/1001"));
    }
    return cases;
}

std::vector<Case> skip_drop_cases() {
    return {
        video("24 fps over a 29.97 clip", "yv12", 16, 8, 8, "30000 1001",
              {"--y4m-skip-drop", "24", "1"}, {1, 4, 5, 7}, "24/1"),
        video("59.94 fps, first and last dropped, 10-bit 4:2:2", "yuv422p10", 8, 4, 6, "25 1",
              {"--y4m-skip-drop", "60000", "1001"}, {0, 5}, "60000/1001"),
        video("nothing flagged keeps every frame at the new rate", "yuv444p16", 4, 6, 4,
              "24000 1001", {"--y4m-skip-drop", "50", "1"}, {}, "50/1"),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderY4mFormats, Decoder, ::testing::ValuesIn(y4m_format_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(DecoderY4mSkipDrop, Decoder, ::testing::ValuesIn(skip_drop_cases()),
                         CaseName());

// ---------------------------------------------------------------------------------------------
// Timecodes

// A variable-rate clip's times as an encoder and a container take them: x264 encodes the
// stream with the timecodes file (--tcfile-in), mkvmerge muxes x264's output with the same file
// (--timestamps), and ffprobe finds each frame in the container at its time, within the
// container's millisecond. `times` are the start times in milliseconds of the frames the
// stream holds.
void check_timed_video(const Scratch& scratch, const std::string& stream,
                       const std::vector<double>& times) {
    const std::string timecodes = scratch.path("timecodes.txt");
    const std::string h264 = scratch.path("video.264");
    const std::string mkv = scratch.path("video.mkv");
    // x264 always ends with its summary on standard error, which must count every frame.
    Process p;
    const Finished x264 =
        spawn_decoder(scratch, "x264",
                      {"x264", "--quiet", "--no-progress", "--demuxer", "y4m", "--preset",
                       "ultrafast", "--tcfile-in", timecodes, "-o", h264, stream},
                      p);
    const std::string summary = read_file(p.stderr_path);
    ASSERT_EQ(x264.status, 0) << summary;
    EXPECT_EQ(summary.rfind("\nencoded " + std::to_string(times.size()) + " frames, ", 0), 0u)
        << summary;
    run_decoder(scratch, "mkvmerge",
                {"mkvmerge", "--quiet", "-o", mkv, "--timestamps", "0:" + timecodes, h264});
    const std::string probed =
        run_decoder(scratch, "ffprobe-mkv",
                    {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                     "packet=pts_time", "-of", "csv=p=0", mkv});
    std::vector<double> found;
    for (const std::string& line : split_lines(probed)) {
        if (!line.empty()) found.push_back(std::stod(line) * 1000);
    }
    // Packets come in decoding order.
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), times.size()) << probed;
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(found[i], times[i], 0.5 + 1e-6) << "frame " << i << " of the stream";
    }
}

Case timed_video(std::string name, std::string fixture, std::vector<std::string> mode, int frames,
                 std::vector<double> times) {
    mode.insert(mode.begin(), {"--timecodes", "{dir}/timecodes.txt"});
    mode.push_back("{script}");
    return make_case(std::move(name), std::move(fixture), mode, 0,
                     decoded([times](const Scratch& scratch, const std::string& stream) {
                         check_timed_video(scratch, stream, times);
                     }),
                     "~progress qlv_render " + std::to_string(frames) + "\n");
}

std::vector<Case> timecodes_cases() {
    // Twelve frames at 30000/1001 on the whole, with a stretch at 60000/1001, a pause of a
    // tenth of a second and one of half a second.
    const std::string fixture =
        "width 64\nheight 48\nframes 12\nfps 30000 1001\n"
        "prop 2-5 _DurationNum int 1001\nprop 2-5 _DurationDen int 60000\n"
        "prop 6 _DurationNum int 1\nprop 6 _DurationDen int 10\n"
        "prop 9 _DurationNum int 1\nprop 9 _DurationDen int 2\n";
    // Worked out with Python's fractions.Fraction.
    const std::vector<double> times = {0.0,        33.366667,  66.733333,  83.416667,
                                       100.1,      116.783333, 133.466667, 233.466667,
                                       266.833333, 300.2,      800.2,      833.566667};
    std::vector<double> kept;
    for (int n : {0, 1, 2, 4, 5, 7, 8, 10, 11}) kept.push_back(times[static_cast<std::size_t>(n)]);
    return {
        timed_video("variable rate through x264 and mkvmerge", fixture, {"--y4m"}, 12, times),
        // A chunk's file, whose comment lines give its frames' exact durations; its times run
        // from the range's first frame.
        timed_video("range of a variable rate through x264 and mkvmerge", fixture,
                    {"--range", "3", "10", "--y4m"}, 8,
                    {0.0, 16.683333, 33.366667, 50.05, 150.05, 183.416667, 216.783333, 716.783333}),
        timed_video("variable rate with dropped frames through x264 and mkvmerge",
                    fixture + "prop 3 qlv_drop_frame int 1\nprop 6 qlv_drop_frame int 1\n"
                              "prop 9 qlv_drop_frame int 1\n",
                    {"--y4m-skip-drop", "30000", "1001"}, 12, kept),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderTimecodes, Decoder, ::testing::ValuesIn(timecodes_cases()),
                         CaseName());

// ---------------------------------------------------------------------------------------------
// RIFF/WAVE and Wave64

// samples / rate seconds as ffprobe prints a duration: six decimals.
std::string exact_duration(int64_t samples, int rate) {
    const int64_t micros = samples * 1000000 / rate;
    char text[64];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(micros / 1000000),
                  static_cast<long long>(micros % 1000000));
    return text;
}

// Reads an audio stream with ffprobe, which must report the clip's track (and its channel
// layout, when `layout` is given), and decodes it with ffmpeg, which must give exactly the
// samples the test frame server gave.
StreamCheck read_audio(const SampleType& type, int channels, int rate, int64_t samples,
                       const std::string& layout) {
    return
        [type, channels, rate, samples, layout](const Scratch& scratch, const std::string& stream) {
            ASSERT_EQ(samples * 1000000 % rate, 0) << "pick a length of whole microseconds";
            const std::string entries =
                layout.empty() ? "stream=codec_name,sample_rate,channels,duration_ts,duration"
                               : "stream=codec_name,sample_rate,channels,channel_layout,"
                                 "duration_ts,duration";
            const auto probed =
                probe_values(run_decoder(scratch, "ffprobe",
                                         {"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                                          "default=noprint_wrappers=1", stream}));
            // ffprobe knows no duration for a track of no samples.
            const bool empty = samples == 0;
            std::multimap<std::string, std::string> want = {
                {"codec_name", type.codec},
                {"sample_rate", std::to_string(rate)},
                {"channels", std::to_string(channels)},
                {"duration_ts", empty ? "N/A" : std::to_string(samples)},
                {"duration", empty ? "N/A" : exact_duration(samples, rate)},
            };
            if (!layout.empty()) want.emplace("channel_layout", layout);
            EXPECT_EQ(show(probed), show(want)) << "what ffprobe read";

            const std::string decoded_samples =
                run_decoder(scratch, "decoded",
                            {"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-f", type.raw,
                             "-c:a", std::string("pcm_") + type.raw, "-"});
            expect_same_bytes(decoded_samples, audio_samples(type, channels, 0, samples),
                              "samples ffmpeg decoded");
        };
}

// A WAV run of `samples` sample frames (a whole number of microseconds at the rate, so that
// ffprobe's duration is exact) read back by ffprobe and decoded by ffmpeg.
Case audio(const SampleType& type, int channels, int rate, int64_t samples) {
    const std::string name = std::string(type.raw) + " " + std::to_string(channels) + "ch " +
                             std::to_string(rate) + "Hz " + std::to_string(samples);
    return make_case(name, audio_fixture(rate, type.code, channels, samples), {"--wav", "{script}"},
                     0, decoded(read_audio(type, channels, rate, samples, "")), "");
}

// sox reads a Wave64 stream (a stray byte after the samples would be one more sample to it) and
// gives the samples the test frame server gave: exactly for integers; float samples sox 14.4.2
// keeps to about 16 bits (within 2^-15 of the value), whatever it writes out.
void sox_reads(const SampleType& type, int channels, int64_t samples, const Scratch& scratch,
               const std::string& stream) {
    const bool is_float = type.code == kFloat.code;
    const std::string got = run_decoder(scratch, "sox",
                                        {"sox", "-t", "w64", stream, "-t", "raw", "-e",
                                         is_float ? "floating-point" : "signed-integer", "-b",
                                         std::to_string(type.bytes * 8), "-L", "-"});
    const std::string want = audio_samples(type, channels, 0, samples);
    if (!is_float) {
        expect_same_bytes(got, want, "samples sox read");
        return;
    }
    ASSERT_EQ(got.size(), want.size()) << "bytes of samples sox read";
    for (std::size_t at = 0; at < got.size(); at += 4) {
        float g, w;
        std::memcpy(&g, got.data() + at, 4);
        std::memcpy(&w, want.data() + at, 4);
        ASSERT_NEAR(g, w, 4e-5) << "sample " << at / 4 << " that sox read";
    }
}

// libsndfile reads a Wave64 stream: sndfile-info must report the clip's rate, length, channel
// count and sample type, and sndfile-convert must give exactly the samples the test frame server
// gave (float samples pass through as floats).
void sndfile_reads(const SampleType& type, int channels, int rate, int64_t samples,
                   const Scratch& scratch, const std::string& stream) {
    const std::string info = run_decoder(scratch, "sndfile-info", {"sndfile-info", stream});
    // The summary after the chunk list, "Key : value" lines (sndfile-info succeeds even on a
    // file it cannot open; the summary is then missing).
    std::multimap<std::string, std::string> got;
    const std::size_t summary = info.rfind("\n----");
    for (const std::string& line :
         split_lines(summary == std::string::npos ? "" : info.substr(summary))) {
        const std::size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, line.find_last_not_of(' ', colon) + 1);
        if (key == "Sample Rate" || key == "Frames" || key == "Channels" || key == "Format") {
            got.emplace(key, line.substr(colon + 3));
        }
    }
    char format[16];
    std::snprintf(format, sizeof format, "0x%08X", 0x000B0000 | type.sndfile_subtype);  // W64
    const std::multimap<std::string, std::string> want = {
        {"Sample Rate", std::to_string(rate)},
        {"Frames", std::to_string(samples)},
        {"Channels", std::to_string(channels)},
        {"Format", format},
    };
    EXPECT_EQ(show(got), show(want)) << "what sndfile-info read:\n" << info;

    const std::string raw = scratch.path("sndfile.raw");
    run_decoder(scratch, "sndfile-convert",
                {"sndfile-convert", "-endian=little", type.sndfile_encoding, stream, raw});
    expect_same_bytes(read_file(raw), audio_samples(type, channels, 0, samples),
                      "samples libsndfile read");
}

// Where FFmpeg places the channels of a stream that names no layout: it takes the usual layout
// for the channel count, which a copy into WAV writes out as a mask that ffprobe names.
void ffmpeg_guesses_layout(const Scratch& scratch, const std::string& stream,
                           const std::string& layout) {
    const std::string copy = scratch.path("copy.wav");
    run_decoder(scratch, "copy",
                {"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-c", "copy", copy});
    const auto probed = probe_values(
        run_decoder(scratch, "copy-probe",
                    {"ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of",
                     "default=noprint_wrappers=1", copy}));
    EXPECT_EQ(show(probed), "channel_layout=" + layout + "\n") << "the layout FFmpeg took";
}

// The same through --w64, read by FFmpeg, libsndfile and sox; `mask` the clip's channel mask
// where the frame server knows it, and `layout` what FFmpeg names it ("unknown" without one).
// An integer track carries its layout, so ffprobe names it; a float track carries none (readers
// built on libsndfile take a layout record for integer samples), and FFmpeg must then take the
// usual layout for the channel count, which for these rows is the clip's.
Case audio_w64(const SampleType& type, int channels, int rate, int64_t samples,
               std::optional<uint32_t> mask, const std::string& layout) {
    char mask_text[32] = "";
    if (mask) std::snprintf(mask_text, sizeof mask_text, " mask 0x%X", *mask);
    const std::string name = std::string("w64 ") + type.raw + " " + std::to_string(channels) +
                             "ch " + std::to_string(rate) + "Hz " + std::to_string(samples) +
                             mask_text + " " + layout;
    std::string fixture = audio_fixture(rate, type.code, channels, samples);
    if (mask) fixture += "channel_mask_known 1\nchannel_mask " + std::to_string(*mask) + "\n";
    const bool guessed = mask && type.code == kFloat.code;
    const StreamCheck ffmpeg_reads =
        read_audio(type, channels, rate, samples, guessed ? "unknown" : layout);
    return make_case(name, fixture, {"--w64", "{script}"}, 0,
                     decoded([=](const Scratch& scratch, const std::string& stream) {
                         ffmpeg_reads(scratch, stream);
                         if (guessed) ffmpeg_guesses_layout(scratch, stream, layout);
                         sndfile_reads(type, channels, rate, samples, scratch, stream);
                         sox_reads(type, channels, samples, scratch, stream);
                     }),
                     "");
}

// A track with a rate and no samples: libsndfile and sox read the Wave64 stream as a track of
// no samples, FFmpeg 5.1 refuses a Wave64 stream whose data chunk is empty, and reads the WAV
// stream of the same clip as an empty track.
Case empty_w64(const SampleType& type, int channels, int rate) {
    const std::string name = std::string("w64 ") + type.raw + " " + std::to_string(channels) +
                             "ch " + std::to_string(rate) + "Hz no samples";
    const std::string fixture = audio_fixture(rate, type.code, channels, 0);
    return make_case(name, fixture, {"--w64", "{script}"}, 0,
                     decoded([=](const Scratch& scratch, const std::string& stream) {
                         sndfile_reads(type, channels, rate, 0, scratch, stream);
                         sox_reads(type, channels, 0, scratch, stream);
                         const std::string err = run_refusing_decoder(
                             scratch, "ffmpeg",
                             {"ffmpeg", "-nostdin", "-v", "error", "-i", stream, "-f", type.raw,
                              "-c:a", std::string("pcm_") + type.raw, "-"});
                         EXPECT_NE(err.find("Invalid data found"), std::string::npos)
                             << "why ffmpeg refused the stream: " << err;
                     }),
                     "")
        .and_check([=](const RunResult&, const Scratch&) {
            run_case(make_case(name + " as wav", fixture, {"--wav", "{script}"}, 0,
                               decoded(read_audio(type, channels, rate, 0, "")), ""));
        });
}

// Every accepted sample type in mono, stereo and 5.1; lengths below, at and across the
// runner's 65536-frame chunks.
std::vector<Case> wav_cases() {
    return {
        audio(kInt16, 1, 48000, 150000), audio(kInt16, 2, 8000, 70000),
        audio(kInt16, 6, 44100, 4410),   audio(kInt24, 1, 22050, 66150),
        audio(kInt24, 2, 48000, 150000), audio(kInt24, 6, 96000, 12),
        audio(kInt32, 1, 32000, 100000), audio(kInt32, 2, 44100, 132300),
        audio(kInt32, 6, 16000, 65536),  audio(kFloat, 1, 8000, 131073),
        audio(kFloat, 2, 48000, 96000),  audio(kFloat, 6, 44100, 88200),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderWav, Decoder, ::testing::ValuesIn(wav_cases()), CaseName());

// Wave64 with and without the WAVE_FORMAT_EXTENSIBLE record: the layouts ffmpeg names by their
// masks (5.1(side) is not FFmpeg's usual one for 6 channels), across the runner's chunks.
std::vector<Case> w64_cases() {
    return {
        audio_w64(kFloat, 6, 48000, 96000, 0x3F, "5.1"),
        audio_w64(kFloat, 8, 44100, 88200, 0x63F, "7.1"),
        audio_w64(kInt32, 8, 48000, 4800, 0x63F, "7.1"),
        audio_w64(kInt24, 6, 48000, 72000, 0x60F, "5.1(side)"),
        audio_w64(kInt16, 6, 44100, 4410, 0x3F, "5.1"),
        audio_w64(kInt16, 1, 8000, 70000, 0x4, "mono"),
        audio_w64(kInt24, 2, 44100, 88200, std::nullopt, "unknown"),
        audio_w64(kFloat, 2, 48000, 96000, std::nullopt, "unknown"),
        empty_w64(kInt16, 2, 48000),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderW64, Decoder, ::testing::ValuesIn(w64_cases()), CaseName());

// ---------------------------------------------------------------------------------------------
// Matroska

// A time of a timecodes file ("33.366667" milliseconds, or mkvextract's shorter "100.1") in
// nanoseconds.
uint64_t milliseconds_to_ns(const std::string& text) {
    const std::size_t point = text.find('.');
    uint64_t ns = std::stoull(text.substr(0, point)) * 1000000;
    if (point != std::string::npos) {
        std::string decimals = text.substr(point + 1);
        EXPECT_LE(decimals.size(), 6u) << text;
        decimals.resize(6, '0');
        ns += std::stoull(decimals);
    }
    return ns;
}

// The times of a timecodes file, in nanoseconds; `header` its first line.
std::vector<uint64_t> timecode_times(const std::string& file, const std::string& header) {
    std::vector<uint64_t> times;
    const std::vector<std::string> lines = split_lines(file);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines[0], header);
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] != '#') times.push_back(milliseconds_to_ns(lines[i]));
    }
    return times;
}

// Every value of a key in mkvmerge's JSON (-J), as written after the colon.
std::vector<std::string> json_values(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    const std::string quoted = "\"" + key + "\": ";
    for (std::size_t at = json.find(quoted); at != std::string::npos;
         at = json.find(quoted, at + 1)) {
        const std::size_t from = at + quoted.size();
        std::size_t to = json.find_first_of(",\n", from);
        if (json.compare(from, 1, "[") == 0) to = json.find(']', from) + 1;
        if (json.compare(from, 1, "\"") == 0) to = json.find('"', from + 1) + 1;
        values.push_back(json.substr(from, to - from));
    }
    return values;
}

// What the other readers must make of a stream: its tracks, its frames' times and, for a file
// the run completed in, its index and duration.
struct MkvReading {
    bool video = false;
    int width = 0, height = 0;
    int rate = 0, channels = 0, bits = 0;
    std::string audio_codec;  // the CodecID
    // The kept frames' starts, and the end of the last, in nanoseconds.
    std::vector<uint64_t> starts;
    uint64_t end_ns = 0;
    // A file with its SeekHead, Cues and Duration: where the last block of either track ends.
    bool indexed = false;
    uint64_t duration_ns = 0;
};

MkvReading reading_of(const MkvClip& clip, const MkvRun& run, bool indexed = true) {
    MkvReading r;
    r.video = clip.width != 0;
    r.width = clip.width;
    r.height = clip.height;
    r.indexed = indexed;
    if (clip.rate != 0) {
        const SampleType& t = sample_type(clip.sample_type);
        r.rate = clip.rate;
        r.channels = clip.channels;
        r.bits = t.bytes * 8;
        r.audio_codec = t.code == kFloat.code ? "A_PCM/FLOAT/IEEE" : "A_PCM/INT/LIT";
        const auto [first, end] = mkv_audio_span(clip, run);
        const __int128 at = __int128{end - first} * 1000000000;
        r.duration_ns = static_cast<uint64_t>((2 * at + clip.rate) / (2 * clip.rate));
    }
    const MkvTimes times = mkv_times(clip, run);
    for (std::size_t i = 0; i < times.frame.size(); ++i) {
        if (!times.kept[i]) continue;
        r.starts.push_back(times.start_ns[i]);
        r.end_ns = times.start_ns[i] + times.duration_ns[i];
    }
    r.duration_ns = std::max(r.duration_ns, r.end_ns);
    return r;
}

// mkvmerge (-J), mkvinfo, mkvextract and mediainfo read the stream: the tracks, their language
// (none: "und"), no error or warning, every block, each frame at its time, and a file's index
// and duration.
void other_readers_read(const Scratch& scratch, const std::string& stream, const MkvReading& r) {
    const std::string json = run_decoder(scratch, "mkvmerge-J", {"mkvmerge", "-J", stream});
    EXPECT_EQ(json_values(json, "recognized"), std::vector<std::string>{"true"}) << json;
    EXPECT_EQ(json_values(json, "supported"), std::vector<std::string>{"true"}) << json;
    EXPECT_EQ(json_values(json, "errors"), std::vector<std::string>{"[]"}) << json;
    EXPECT_EQ(json_values(json, "warnings"), std::vector<std::string>{"[]"}) << json;
    std::vector<std::string> codecs;
    if (r.video) codecs.push_back("\"V_UNCOMPRESSED\"");
    if (r.rate != 0) codecs.push_back("\"" + r.audio_codec + "\"");
    EXPECT_EQ(json_values(json, "codec_id"), codecs) << json;
    EXPECT_EQ(json_values(json, "language"), std::vector<std::string>(codecs.size(), "\"und\""))
        << json;
    EXPECT_EQ(json_values(json, "duration"),
              r.indexed ? std::vector<std::string>{std::to_string(r.duration_ns)}
                        : std::vector<std::string>{})
        << json;
    if (r.video) {
        EXPECT_EQ(json_values(json, "pixel_dimensions"),
                  std::vector<std::string>{"\"" + std::to_string(r.width) + "x" +
                                           std::to_string(r.height) + "\""})
            << json;
    }
    if (r.rate != 0) {
        EXPECT_EQ(json_values(json, "audio_sampling_frequency"),
                  std::vector<std::string>{std::to_string(r.rate)});
        EXPECT_EQ(json_values(json, "audio_channels"),
                  std::vector<std::string>{std::to_string(r.channels)});
        EXPECT_EQ(json_values(json, "audio_bits_per_sample"),
                  std::vector<std::string>{std::to_string(r.bits)});
    }

    // mkvinfo -v lists every element (without -v it stops at the first Cluster); it says "invalid",
    // "error" or "unknown" where it stumbles.
    const std::string info = run_decoder(scratch, "mkvinfo", {"mkvinfo", "-v", "-v", stream});
    int clusters = 0, groups = 0, simple = 0, cue_points = 0;
    bool unknown_size = false, seek_head = false;
    for (const std::string& line : split_lines(info)) {
        const std::string element = line.substr(std::min(line.find('+'), line.size()));
        EXPECT_EQ(line.find("rror"), std::string::npos) << line;
        EXPECT_EQ(line.find("nvalid"), std::string::npos) << line;
        unknown_size = unknown_size || starts_with(element, "+ Segment: size unknown");
        if (!starts_with(element, "+ Segment: size unknown")) {
            EXPECT_EQ(line.find("nknown"), std::string::npos) << line;
        }
        clusters += starts_with(element, "+ Cluster at");
        groups += starts_with(element, "+ Block group at");
        simple += starts_with(element, "+ Simple block: key, track number ");
        cue_points += starts_with(element, "+ Cue point at");
        seek_head = seek_head || starts_with(element, "+ Seek head at");
    }
    EXPECT_EQ(groups, static_cast<int>(r.starts.size())) << "frames mkvinfo listed";
    EXPECT_EQ(clusters, groups + simple) << "one block a Cluster";
    // A file's index: a cue for each video block, or, with none, each block of sound.
    EXPECT_EQ(unknown_size, !r.indexed) << info;
    EXPECT_EQ(seek_head, r.indexed) << info;
    EXPECT_EQ(cue_points, r.indexed ? (groups > 0 ? groups : simple) : 0) << "cues mkvinfo listed";
    if (r.rate != 0) {
        EXPECT_EQ(static_cast<std::size_t>(simple), packets(scratch, "audio", stream, "a").size())
            << "sound blocks that mkvinfo and ffprobe find";
    }

    if (r.video) {
        const std::string extracted = scratch.path("extracted.txt");
        run_decoder(scratch, "mkvextract",
                    {"mkvextract", "-q", stream, "timestamps_v2", "0:" + extracted});
        // Each frame's start, then the end of the last.
        std::vector<uint64_t> want = r.starts;
        if (!want.empty()) want.push_back(r.end_ns);
        EXPECT_EQ(timecode_times(read_file(extracted), "# timestamp format v2"), want)
            << "mkvextract's timestamps:\n"
            << read_file(extracted);
    }

    const auto inform = [&](const std::string& label, const std::string& what) {
        return run_decoder(scratch, label, {"mediainfo", "--Inform=" + what, stream});
    };
    EXPECT_EQ(inform("mediainfo-general", "General;%Format%|%VideoCount%|%AudioCount%"),
              std::string("Matroska|") + (r.video ? "1" : "") + "|" + (r.rate ? "1" : "") + "\n");
    // A file's Duration, in milliseconds.
    if (r.indexed) {
        EXPECT_EQ(inform("mediainfo-duration", "General;%Duration%"),
                  std::to_string((r.duration_ns + 500000) / 1000000) + "\n");
    }

    if (r.video) {
        // (mediainfo names every V_UNCOMPRESSED track's format "RGB", and judges the frame rate
        // mode from the first few frames alone: neither is checked.) No language: a track
        // without its Language element would read as English.
        EXPECT_EQ(
            inform("mediainfo-video", "Video;%CodecID%|%Width%|%Height%|%Language%"),
            "V_UNCOMPRESSED|" + std::to_string(r.width) + "|" + std::to_string(r.height) + "|\n");
    }
    if (r.rate != 0) {
        EXPECT_EQ(
            inform("mediainfo-audio",
                   "Audio;%Format%|%CodecID%|%SamplingRate%|%Channels%|%BitDepth%|%Language%"),
            "PCM|" + r.audio_codec + "|" + std::to_string(r.rate) + "|" +
                std::to_string(r.channels) + "|" + std::to_string(r.bits) + "|\n");
    }
}

// Every format with a FourCC: ffprobe names the pixel format and size, ffmpeg decodes every
// plane of every frame as the frame server gave it (packed RGB top-down), and for the formats
// that YUV4MPEG2 carries too, the frames equal those ffmpeg decodes from the --y4m stream.
Case mkv_format_case(const MkvFormat& f) {
    MkvClip clip;
    clip.preset = f.preset.c_str();
    clip.width = 16;
    clip.height = 8;
    clip.frames = 3;
    clip.fps_num = 30000;
    clip.fps_den = 1001;
    const std::string fixture = clip.fixture();
    auto sums = std::make_shared<std::vector<std::string>>();
    Case c = make_case(
        "mkv " + f.preset + " " + f.pix_fmt, fixture, {"--mkv", "{script}"}, 0,
        decoded([f, sums](const Scratch& scratch, const std::string& stream) {
            const auto probed = probe_values(ffprobe_values(
                scratch, "ffprobe", stream, "v",
                "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_read_frames", true));
            const std::multimap<std::string, std::string> want = {
                {"codec_name", "rawvideo"},
                {"width", "16"},
                {"height", "8"},
                {"pix_fmt", f.pix_fmt},
                {"r_frame_rate", "30000/1001"},
                {"nb_read_frames", "3"},
            };
            EXPECT_EQ(show(probed), show(want)) << "what ffprobe read";
            std::string frames;
            for (int n = 0; n < 3; ++n) frames += mkv_frame(n, 16, 8, f);
            expect_same_bytes(
                run_reader(scratch, "raw",
                           {"ffmpeg", "-nostdin", "-v", "warning", "-i", stream, "-map", "0:v",
                            "-f", "rawvideo", "-pix_fmt", f.pix_fmt, "-"}),
                frames, "frames ffmpeg decoded");
            *sums = frame_checksums(scratch, "framemd5", stream);
        }),
        "~progress qlv_render 3\n");
    if (f.y4m_preset.empty()) return c;
    return c.and_check([fixture, sums](const RunResult&, const Scratch&) {
        run_case(make_case("as y4m", fixture, {"--y4m", "{script}"}, 0,
                           decoded([sums](const Scratch& scratch, const std::string& stream) {
                               EXPECT_EQ(frame_checksums(scratch, "framemd5-y4m", stream), *sums)
                                   << "the frames of the Y4M and Matroska streams";
                           }),
                           "~progress qlv_render 3\n"));
    });
}

std::vector<Case> mkv_format_cases() {
    std::vector<Case> cases;
    for (const MkvFormat& f : kMkvFormats) cases.push_back(mkv_format_case(f));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvFormats, Decoder, ::testing::ValuesIn(mkv_format_cases()),
                         CaseName());

// The sound: ffprobe names the PCM codec, ffmpeg decodes exactly the frame server's samples,
// the same that it decodes from the --wav stream of the clip; mkvmerge, mkvinfo and mediainfo
// read the tracks.
Case mkv_audio_case(const SampleType& type, int channels, int rate, int64_t samples, bool video) {
    MkvClip clip;
    clip.width = video ? 8 : 0;
    clip.frames = video ? 5 : 0;
    clip.rate = rate;
    clip.sample_type = type.code;
    clip.channels = channels;
    clip.samples = samples;
    const std::string fixture = clip.fixture();
    const MkvReading reading = reading_of(clip, {});
    auto samples_read = std::make_shared<std::string>();
    const std::string name = std::string("mkv ") + type.raw + " " + std::to_string(channels) +
                             "ch " + std::to_string(rate) + "Hz " + std::to_string(samples) +
                             (video ? " with video" : "");
    return make_case(name, fixture, {"--mkv", "{script}"}, 0,
                     decoded([=](const Scratch& scratch, const std::string& stream) {
                         const auto probed =
                             probe_values(ffprobe_values(scratch, "ffprobe", stream, "a",
                                                         "stream=codec_name,sample_rate,channels"));
                         const std::multimap<std::string, std::string> want = {
                             {"codec_name", type.codec},
                             {"sample_rate", std::to_string(rate)},
                             {"channels", std::to_string(channels)},
                         };
                         EXPECT_EQ(show(probed), show(want)) << "what ffprobe read";
                         *samples_read = decoded_audio(scratch, "decoded", stream, type);
                         expect_same_bytes(*samples_read, audio_samples(type, channels, 0, samples),
                                           "samples ffmpeg decoded");
                         other_readers_read(scratch, stream, reading);
                     }),
                     video ? "~progress qlv_render 5\n" : "qlv_render,0,0,100.00,0.000,0.000\n")
        .and_check([=](const RunResult&, const Scratch&) {
            run_case(make_case("as wav", fixture, {"--wav", "{script}"}, 0,
                               decoded([=](const Scratch& scratch, const std::string& stream) {
                                   expect_same_bytes(*samples_read,
                                                     decoded_audio(scratch, "wav", stream, type),
                                                     "samples of the Matroska and WAV streams");
                               }),
                               ""));
        });
}

std::vector<Case> mkv_audio_cases() {
    return {
        mkv_audio_case(kInt16, 2, 48000, 150000, false),
        mkv_audio_case(kInt16, 2, 48000, 9000, true),
        mkv_audio_case(kInt24, 6, 44100, 100000, false),
        mkv_audio_case(kInt24, 1, 96000, 20000, true),
        mkv_audio_case(kInt32, 1, 96000, 70000, false),
        mkv_audio_case(kFloat, 2, 48000, 96000, false),
        mkv_audio_case(kFloat, 8, 32000, 7000, true),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvAudio, Decoder, ::testing::ValuesIn(mkv_audio_cases()),
                         CaseName());

// The times as ffmpeg reads them: each kept frame's packet at its line of the timecodes file
// and lasting up to the next, in nanoseconds; each block of sound at its first sample's time,
// counted from the range's first frame at the clip's rate; and the other readers. The stream
// is a file, or is read from a pipe and then kept in one.
Case mkv_times_case(std::string name, const MkvClip& clip, const MkvRun& run,
                    Output output = Output::Captured) {
    const MkvReading reading = reading_of(clip, run, output == Output::Captured);
    const std::pair<int64_t, int64_t> span = mkv_audio_span(clip, run);
    const std::string fixture = clip.fixture();
    return make_case(
               std::move(name), fixture, mkv_arguments(run, true), 0,
               decoded([=](const Scratch& scratch, const std::string& stream) {
                   const std::vector<uint64_t> lines = timecode_times(
                       read_file(scratch.path("timecodes.txt")), "# timecode format v2");
                   EXPECT_EQ(lines, reading.starts) << "the timecodes file";
                   const std::vector<Packet> video = packets(scratch, "video", stream, "v");
                   ASSERT_EQ(video.size(), lines.size());
                   for (std::size_t i = 0; i < video.size(); ++i) {
                       EXPECT_EQ(video[i].pts, std::to_string(lines[i])) << "frame " << i;
                       const uint64_t end = i + 1 < lines.size() ? lines[i + 1] : reading.end_ns;
                       // A kept frame before dropped ones lasts its own duration alone.
                       if (!run.skip_drop || clip.dropped.empty()) {
                           EXPECT_EQ(video[i].duration, std::to_string(end - lines[i]))
                               << "frame " << i;
                       }
                   }
                   const std::vector<Packet> sound = packets(scratch, "sound", stream, "a");
                   int64_t sample = span.first;
                   // Each block at its first sample's time, counted from the run's first sample.
                   const __int128 den = clip.rate;
                   for (const Packet& p : sound) {
                       const __int128 at = __int128{sample - span.first} * 1000000000;
                       EXPECT_EQ(p.pts,
                                 std::to_string(static_cast<int64_t>((2 * at + den) / (2 * den))))
                           << "the block of sample " << sample;
                       sample += p.size / (clip.channels * 2);
                   }
                   EXPECT_EQ(sample, span.second) << "the sound ends where the run's does";
                   const std::string whole = decoded_audio(scratch, "decoded", stream, kInt16);
                   expect_same_bytes(whole,
                                     audio_samples(kInt16, clip.channels, span.first, span.second),
                                     "samples ffmpeg decoded");
                   other_readers_read(scratch, stream, reading);
               }),
               mkv_progress(clip, run))
        .stdout_to(output);
}

std::vector<Case> mkv_times_cases() {
    const MkvClip clip = variable_rate_with_sound();
    MkvClip dropped = clip;
    dropped.dropped = {3, 6, 9};
    MkvClip constant = clip;
    constant.durations.clear();
    return {
        mkv_times_case("mkv variable rate", clip, {}),
        mkv_times_case("mkv constant rate", constant, {}),
        mkv_times_case("mkv variable rate with dropped frames", dropped, {true, std::nullopt}),
        mkv_times_case("mkv range of a variable rate", clip, {false, std::make_pair(3, 10)}),
        mkv_times_case("mkv range to the end", dropped, {true, std::make_pair(5, 11)}),
        mkv_times_case("mkv variable rate through a pipe", clip, {}, Output::Piped),
        mkv_times_case("mkv range of a variable rate through a pipe", dropped,
                       {true, std::make_pair(3, 10)}, Output::Piped),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvTimes, Decoder, ::testing::ValuesIn(mkv_times_cases()),
                         CaseName());

// What ffmpeg and mkvmerge make of a stream that a failed fetch cut short in a file: the frames
// before, and no index (its room is left as it was kept).
std::vector<Case> mkv_cut_cases() {
    MkvClip clip = variable_rate_with_sound();
    const MkvRun run;
    MkvReading reading = reading_of(clip, run, false);
    reading.starts.resize(7);
    reading.end_ns = reading.starts.back() + mkv_times(clip, run).duration_ns[6];
    return {
        make_case("mkv cut by a failed fetch", clip.fixture() + "fail_frame 7\n",
                  {"--mkv", "{script}"}, 5,
                  decoded([=](const Scratch& scratch, const std::string& stream) {
                      EXPECT_EQ(frame_checksums(scratch, "framemd5", stream).size(), 7u);
                      other_readers_read(scratch, stream, reading);
                  }),
                  "~progress-open qlv_render 12\nfailed to get frame 7\n"),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvCut, Decoder, ::testing::ValuesIn(mkv_cut_cases()), CaseName());

// An encode straight from the pipe, as a caller runs it: `runner --mkv clip | ffmpeg -i - ...`
// with the calling guide's commands. Every frame is encoded, each at its time within half a
// tick of the output's time base (the millisecond of Matroska), and FLAC keeps the frame
// server's samples. ffmpeg's encoder counts time in steps of the rate it guesses for the input
// track; a clip whose frames fall on those steps (constant rates, and the 1001-based rates
// mixed) keeps its times with the plain command, a clip whose times leave them (a pause of a
// tenth of a second among 30000/1001 frames) with -enc_time_base:v -1, which takes the
// stream's nanoseconds. Into MP4, -fps_mode passthrough keeps each frame once, at its time.
struct Encoded {
    std::vector<double> video_s;
    double tick_s = 0;  // the output's time base
    std::string rate;   // its r_frame_rate
    std::string samples;
    std::size_t sound_packets = 0;
};

Case mkv_encode_case(std::string name, const MkvClip& clip, std::vector<std::string> encode,
                     std::string output, bool moved = false) {
    auto encoded = std::make_shared<Encoded>();
    const MkvReading reading = reading_of(clip, {});
    const bool lossless = std::find(encode.begin(), encode.end(), "flac") != encode.end();
    return make_case(
               std::move(name), clip.fixture(), mkv_arguments({}, false), 0,
               streamed([encoded, encode, output, lossless](int fd) {
                   Scratch scratch;
                   const std::string out = scratch.path(output);
                   std::vector<std::string> argv = {"ffmpeg", "-v", "warning", "-i", "-"};
                   argv.insert(argv.end(), encode.begin(), encode.end());
                   argv.push_back(out);
                   // The pipe's reading end, which ffmpeg opens as its standard input.
                   run_reader(scratch, "encode", argv, "/dev/fd/" + std::to_string(fd));
                   for (const Packet& packet :
                        packets(scratch, "encoded-video", out, "v", "pts_time")) {
                       encoded->video_s.push_back(std::stod(packet.pts));
                   }
                   std::sort(encoded->video_s.begin(), encoded->video_s.end());
                   const std::string base = ffprobe_values(scratch, "encoded-base", out, "v",
                                                           "stream=time_base,r_frame_rate");
                   long long num = 0, den = 0;
                   const std::size_t at = base.find("time_base=");
                   EXPECT_EQ(std::sscanf(base.c_str() + (at == std::string::npos ? 0 : at),
                                         "time_base=%lld/%lld", &num, &den),
                             2)
                       << base;
                   encoded->tick_s = den != 0 ? static_cast<double>(num) / den : 0;
                   const std::size_t rate = base.find("r_frame_rate=");
                   if (rate != std::string::npos) {
                       encoded->rate = base.substr(rate + 13, base.find('\n', rate) - rate - 13);
                   }
                   if (lossless) {
                       encoded->samples = decoded_audio(scratch, "encoded-audio", out, kInt16);
                   }
                   encoded->sound_packets = packets(scratch, "encoded-sound", out, "a").size();
               }),
               mkv_progress(clip, {}))
        .and_check([encoded, reading, clip, lossless, moved](const RunResult&, const Scratch&) {
            ASSERT_EQ(encoded->video_s.size(), reading.starts.size()) << "frames encoded";
            // Half a tick, and the microsecond ffprobe prints.
            const double within = std::max(encoded->tick_s / 2, 0.5e-6) + 1e-9;
            double furthest = 0;
            for (std::size_t i = 0; i < reading.starts.size(); ++i) {
                const double off = std::abs(encoded->video_s[i] - reading.starts[i] / 1e9);
                furthest = std::max(furthest, off);
                if (!moved) {
                    EXPECT_LE(off, within) << "frame " << i << " is " << off << " s off";
                }
            }
            // Why the guide adds -enc_time_base:v -1 for such a clip.
            if (moved) {
                EXPECT_GT(furthest, within) << "the plain command kept every time";
            }
            if (clip.durations.empty()) {
                EXPECT_EQ(encoded->rate,
                          std::to_string(clip.fps_num) + "/" + std::to_string(clip.fps_den))
                    << "the rate of the encoded track";
            }
            EXPECT_GT(encoded->sound_packets, 0u) << "the encoded sound";
            if (lossless) {
                expect_same_bytes(encoded->samples,
                                  audio_samples(kInt16, clip.channels, 0, clip.samples),
                                  "samples of the encoded stream");
            }
        });
}

// Sixty frames that alternate 1001/60000 and 1001/30000 s, in a clip whose rate says 25, with
// sound: variable, but every time on steps of 1001/60000 s.
MkvClip alternating_rates() {
    MkvClip clip;
    clip.width = 64;
    clip.height = 48;
    clip.frames = 60;
    clip.fps_num = 25;
    clip.fps_den = 1;
    for (int n = 0; n < 60; ++n) clip.durations[n] = {1001, n % 2 == 0 ? 60000 : 30000};
    clip.rate = 48000;
    clip.sample_type = kInt16.code;
    clip.channels = 2;
    clip.samples = 72000;
    return clip;
}

std::vector<Case> mkv_pipe_cases() {
    const std::vector<std::string> plain = {"-c:v", "libx264", "-c:a", "flac"};
    const std::vector<std::string> to_mp4 = {"-c:v", "libx264",   "-c:a",
                                             "aac",  "-fps_mode", "passthrough"};
    const std::vector<std::string> nanoseconds = {"-c:v", "libx264", "-enc_time_base:v",
                                                  "-1",   "-c:a",    "flac"};
    const std::vector<std::string> nanoseconds_to_mp4 = {
        "-c:v", "libx264", "-enc_time_base:v", "-1", "-c:a", "aac", "-fps_mode", "passthrough"};
    MkvClip constant = variable_rate_with_sound();
    constant.durations.clear();
    return {
        mkv_encode_case("mkv variable rate through the pipe into libx264 and flac",
                        alternating_rates(), plain, "encoded.mkv"),
        mkv_encode_case("mkv variable rate through the pipe into mp4 passthrough",
                        alternating_rates(), to_mp4, "encoded.mp4"),
        mkv_encode_case("mkv constant rate through the pipe into libx264 and flac", constant, plain,
                        "encoded.mkv"),
        mkv_encode_case("mkv times off the guessed steps through the pipe in nanoseconds",
                        variable_rate_with_sound(), nanoseconds, "encoded.mkv"),
        mkv_encode_case("mkv times off the guessed steps through the pipe into mp4 in nanoseconds",
                        variable_rate_with_sound(), nanoseconds_to_mp4, "encoded.mp4"),
        mkv_encode_case("mkv times off the guessed steps moved by the plain command",
                        variable_rate_with_sound(), plain, "encoded.mkv", true),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvPipe, Decoder, ::testing::ValuesIn(mkv_pipe_cases()),
                         CaseName());

// Constant rates read back as exactly that rate: ffprobe's r_frame_rate and avg_frame_rate of
// the stream from a pipe and of a file; a file's DefaultDuration in mkvmerge (a stream into a
// pipe has none); mediainfo's rate to its three decimals.
Case mkv_rate_case(uint32_t num, uint32_t den, Output output) {
    MkvClip clip;
    clip.width = 16;
    clip.height = 8;
    clip.frames = 30;
    clip.fps_num = num;
    clip.fps_den = den;
    const bool file = output == Output::Captured;
    const std::string rate = std::to_string(num) + "/" + std::to_string(den);
    return make_case("mkv rate " + std::to_string(num) + " " + std::to_string(den) +
                         (file ? " in a file" : " through a pipe"),
                     clip.fixture(), {"--mkv", "{script}"}, 0,
                     decoded([=](const Scratch& scratch, const std::string& stream) {
                         EXPECT_EQ(ffprobe_values(scratch, "rates", stream, "v",
                                                  "stream=r_frame_rate,avg_frame_rate"),
                                   "r_frame_rate=" + rate + "\navg_frame_rate=" + rate + "\n");
                         const std::string json =
                             run_decoder(scratch, "mkvmerge-J", {"mkvmerge", "-J", stream});
                         const uint64_t frame_ns = (uint64_t{den} * 1000000000 + num / 2) / num;
                         EXPECT_EQ(json_values(json, "default_duration"),
                                   file ? std::vector<std::string>{std::to_string(frame_ns)}
                                        : std::vector<std::string>{})
                             << json;
                         char three[32];
                         std::snprintf(three, sizeof three, "%.3f\n",
                                       static_cast<double>(num) / den);
                         EXPECT_EQ(run_decoder(scratch, "mediainfo",
                                               {"mediainfo", "--Inform=Video;%FrameRate%", stream}),
                                   three);
                     }),
                     "~progress qlv_render 30\n")
        .stdout_to(output);
}

std::vector<Case> mkv_rate_cases() {
    std::vector<Case> cases;
    const std::pair<uint32_t, uint32_t> rates[] = {{25, 1}, {24000, 1001}, {30000, 1001}, {60, 1}};
    for (const auto& [num, den] : rates) {
        cases.push_back(mkv_rate_case(num, den, Output::Piped));
        cases.push_back(mkv_rate_case(num, den, Output::Captured));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvRates, Decoder, ::testing::ValuesIn(mkv_rate_cases()),
                         CaseName());

// A file's Duration and Cues as ffmpeg uses them: ffprobe's duration is where the last block
// ends, and `ffmpeg -ss T -i file` lands on the frame that starts at T (the one after, for a T
// inside a frame), as it does on the same stream from a pipe (kept in a file, without Cues,
// which ffmpeg then reads through). A file of sound alone has its Cues on the sound: a seek
// lands on the sample.
std::string seconds(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu",
                  static_cast<unsigned long long>(ns / 1000000000),
                  static_cast<unsigned long long>(ns % 1000000000));
    return text;
}

Case mkv_seek_case(Output output) {
    const MkvClip clip = variable_rate_with_sound();
    const MkvReading reading = reading_of(clip, {}, output == Output::Captured);
    return make_case(
               output == Output::Captured ? "mkv seeks in a file" : "mkv seeks in a piped stream",
               clip.fixture(), {"--mkv", "{script}"}, 0,
               decoded([=](const Scratch& scratch, const std::string& stream) {
                   if (reading.indexed) {
                       const std::string probed =
                           ffprobe_values(scratch, "duration", stream, "v", "format=duration");
                       double duration = 0;
                       ASSERT_EQ(std::sscanf(probed.c_str(), "duration=%lf", &duration), 1)
                           << probed;
                       EXPECT_NEAR(duration * 1e9, static_cast<double>(reading.duration_ns), 1000)
                           << "ffprobe's duration";
                   }
                   const std::vector<std::string> frames =
                       frame_checksums(scratch, "framemd5", stream);
                   ASSERT_EQ(frames.size(), reading.starts.size());
                   for (std::size_t i = 0; i < frames.size(); ++i) {
                       const auto landed = [&](uint64_t ns, const std::string& label) {
                           const std::vector<std::string> one = frame_checksums(
                               scratch, label, stream, {"-ss", seconds(ns)}, {"-frames:v", "1"});
                           EXPECT_EQ(one.size(), 1u) << label;
                           return one.empty() ? std::string() : one[0];
                       };
                       EXPECT_EQ(landed(reading.starts[i], "seek-" + std::to_string(i)), frames[i])
                           << "-ss " << seconds(reading.starts[i]);
                       if (i + 1 < frames.size()) {
                           const uint64_t inside = reading.starts[i] + 1000;
                           EXPECT_EQ(landed(inside, "seek-inside-" + std::to_string(i)),
                                     frames[i + 1])
                               << "-ss " << seconds(inside);
                       }
                   }
               }),
               mkv_progress(clip, {}))
        .stdout_to(output);
}

Case mkv_audio_seek_case() {
    MkvClip clip;
    clip.width = 0;
    clip.frames = 0;
    clip.rate = 48000;
    clip.sample_type = kInt16.code;
    clip.channels = 2;
    clip.samples = 200000;
    const MkvReading reading = reading_of(clip, {});
    return make_case(
        "mkv seeks in a file of sound alone", clip.fixture(), {"--mkv", "{script}"}, 0,
        decoded([=](const Scratch& scratch, const std::string& stream) {
            other_readers_read(scratch, stream, reading);
            for (const int64_t sample : {0, 72000, 131072, 199999}) {
                const std::string label = "seek-" + std::to_string(sample);
                expect_same_bytes(
                    run_reader(scratch, label,
                               {"ffmpeg", "-nostdin", "-v", "warning", "-ss",
                                seconds(static_cast<uint64_t>(sample) * 1000000000 / 48000), "-i",
                                stream, "-f", "s16le", "-c:a", "pcm_s16le", "-"}),
                    audio_samples(kInt16, 2, sample, clip.samples), label);
            }
        }),
        "qlv_render,0,0,100.00,0.000,0.000\n");
}

std::vector<Case> mkv_seek_cases() {
    return {mkv_seek_case(Output::Captured), mkv_seek_case(Output::Piped), mkv_audio_seek_case()};
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvSeek, Decoder, ::testing::ValuesIn(mkv_seek_cases()),
                         CaseName());

// The pixels' shape and the mastering display, from the first frame's properties, as ffprobe
// (the stream's aspect ratios and side data), mediainfo and mkvmerge read them, in a file and
// from a pipe.
Case mkv_aspect_case(std::string name, int width, int height, int64_t num, int64_t den,
                     const std::string& sar, const std::string& dar, const std::string& info,
                     const std::string& display, Output output) {
    MkvClip clip;
    clip.width = width;
    clip.height = height;
    clip.frames = 2;
    clip.sar_num = num;
    clip.sar_den = den;
    return make_case(name + (output == Output::Piped ? " through a pipe" : ""), clip.fixture(),
                     {"--mkv", "{script}"}, 0,
                     decoded([=](const Scratch& scratch, const std::string& stream) {
                         EXPECT_EQ(
                             ffprobe_values(scratch, "aspect", stream, "v",
                                            "stream=sample_aspect_ratio,display_aspect_ratio"),
                             "sample_aspect_ratio=" + sar + "\ndisplay_aspect_ratio=" + dar + "\n");
                         EXPECT_EQ(run_decoder(scratch, "mediainfo",
                                               {"mediainfo",
                                                "--Inform=Video;%PixelAspectRatio%|"
                                                "%DisplayAspectRatio/String%",
                                                stream}),
                                   info + "\n");
                         const std::string json =
                             run_decoder(scratch, "mkvmerge-J", {"mkvmerge", "-J", stream});
                         EXPECT_EQ(json_values(json, "display_dimensions")[0] + " " +
                                       json_values(json, "display_unit")[0],
                                   display)
                             << json;
                     }),
                     "~progress qlv_render 2\n")
        .stdout_to(output);
}

// ffms2's properties of an HDR10 source (BT.2020 primaries, a 1000 cd/m² mastering display):
// ffprobe shows them as its side data, in the fractions ffmpeg makes of the floats.
Case mkv_hdr_case(Output output) {
    const MkvClip clip = hdr10_clip();
    return make_case(
               std::string("mkv mastering display and light levels") +
                   (output == Output::Piped ? " through a pipe" : ""),
               clip.fixture(), {"--mkv", "{script}"}, 0,
               decoded([](const Scratch& scratch, const std::string& stream) {
                   EXPECT_EQ(ffprobe_values(scratch, "side-data", stream, "v",
                                            "stream=color_transfer,color_primaries:"
                                            "stream_side_data_list"),
                             "color_transfer=smpte2084\ncolor_primaries=bt2020\n"
                             "side_data_type=Content light level metadata\nmax_content=1000\n"
                             "max_average=400\nside_data_type=Mastering display metadata\n"
                             "red_x=177/250\nred_y=73/250\ngreen_x=17/100\ngreen_y=797/1000\n"
                             "blue_x=131/1000\nblue_y=23/500\nwhite_point_x=3127/10000\n"
                             "white_point_y=329/1000\nmin_luminance=1/10000\n"
                             "max_luminance=1000/1\n");
                   EXPECT_EQ(run_decoder(scratch, "mediainfo",
                                         {"mediainfo",
                                          "--Inform=Video;%MasteringDisplay_ColorPrimaries%|"
                                          "%MasteringDisplay_Luminance%|%MaxCLL%|%MaxFALL%",
                                          stream}),
                             "BT.2020|min: 0.0001 cd/m2, max: 1000 cd/m2|1000|400\n");
                   const std::string json =
                       run_decoder(scratch, "mkvmerge-J", {"mkvmerge", "-J", stream});
                   for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                            {"chromaticity_coordinates", "\"0.708,0.292,0.17,0.797,0.131,0.046\""},
                            {"white_color_coordinates", "\"0.3127,0.329\""},
                            {"max_luminance", "1000.0"},
                            {"min_luminance", "0.0001"},
                            {"max_content_light", "1000"},
                            {"max_frame_light", "400"}}) {
                       EXPECT_EQ(json_values(json, key), std::vector<std::string>{value}) << key;
                   }
               }),
               "~progress qlv_render 2\n")
        .stdout_to(output);
}

std::vector<Case> mkv_picture_cases() {
    std::vector<Case> cases;
    for (const Output output : {Output::Captured, Output::Piped}) {
        cases.push_back(mkv_aspect_case("mkv anamorphic PAL", 720, 576, 64, 45, "64:45", "16:9",
                                        "1.422|16:9", "\"1024x576\" 0", output));
        cases.push_back(mkv_aspect_case("mkv aspect only a ratio says", 16, 8, 64, 45, "64:45",
                                        "128:45", "1.422|2.844", "\"128x45\" 3", output));
        cases.push_back(mkv_hdr_case(output));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvPicture, Decoder, ::testing::ValuesIn(mkv_picture_cases()),
                         CaseName());

// The contract's join of chunks (mkvmerge --timestamp-scale 1 --append-mode track) is run as
// the document gives it by the readme family (ReadmeContract.MatroskaJoinExample). Without
// --timestamp-scale 1 mkvmerge writes its times in milliseconds: frames land within half a
// millisecond of the linear run's, blocks of sound within one and a half of their first
// sample's time (a block's time and each join's offset are rounded apart), later by up to a
// sample period at each join.
std::vector<Case> mkv_chunk_cases() {
    // A sample period at 48 kHz, rounded up.
    const int64_t period = 20834;
    return {
        mkv_join_case("mkv chunks of a variable rate joined to the millisecond",
                      variable_rate_with_sound(), {{0, 3}, {4, 8}, {9, 11}},
                      [](const std::string& joined, const std::vector<std::string>& chunks) {
                          std::vector<std::string> argv = {"mkvmerge",      "-q",   "-o", joined,
                                                           "--append-mode", "track"};
                          for (std::size_t i = 0; i < chunks.size(); ++i) {
                              if (i > 0) argv.push_back("+");
                              argv.push_back(chunks[i]);
                          }
                          return argv;
                      },
                      {500000, 0, 1500000, period}),
    };
}

INSTANTIATE_TEST_SUITE_P(DecoderMkvChunks, Decoder, ::testing::ValuesIn(mkv_chunk_cases()),
                         CaseName());

}  // namespace
}  // namespace e2e
