// The media streams as real decoders read them: the runner's YUV4MPEG2, RIFF/WAVE and Wave64
// output is handed to ffprobe and ffmpeg (Debian's ffmpeg package), which must report the clip's
// geometry, pixel format, rate and length, and decode exactly the frames and samples the test
// frame server gave; Wave64 streams to libsndfile (sndfile-programs) and sox as well.
// media_test.cpp checks the bytes; this checks that they mean what we think.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "streams.h"

namespace e2e {
namespace {

// ---------------------------------------------------------------------------------------------
// Running the decoders

// Runs a decoder with its standard output and error in files of the case folder (they stay
// there when the case fails), named after `label`; `p` tells where.
Finished spawn_decoder(const Scratch& scratch, const std::string& label,
                       const std::vector<std::string>& argv, Process& p) {
    p.argv = argv;
    p.stdout_path = scratch.path(label + ".out");
    p.stderr_path = scratch.path(label + ".err");
    const Finished finished = spawn(p);
    EXPECT_NE(finished.status, 127) << argv[0] << " could not be started (not on PATH?)";
    return finished;
}

// Runs a decoder that must succeed without a word on standard error (they run at -v error).
// Gives its standard output.
std::string run_decoder(const Scratch& scratch, const std::string& label,
                        const std::vector<std::string>& argv) {
    Process p;
    const Finished finished = spawn_decoder(scratch, label, argv, p);
    const std::string err = read_file(p.stderr_path);
    EXPECT_EQ(finished.status, 0) << argv[0] << " failed; stderr:\n" << err;
    EXPECT_EQ(err, "") << argv[0] << " complained";
    return read_file(p.stdout_path);
}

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

}  // namespace
}  // namespace e2e
