// The media streams on standard output: YUV4MPEG2, RIFF/WAVE and Wave64, byte for byte.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "run.h"
#include "streams.h"

namespace e2e {
namespace {

// A stream run that completes: exactly these bytes, and progress lines for `frames` frames
// (none at all for --wav).
Case streams(std::string name, std::string fixture, std::vector<std::string> args,
             std::string stream, int frames) {
    std::string progress;
    if (frames > 0) progress = "~progress qlv_render " + std::to_string(frames) + "\n";
    if (frames == 0) progress = "qlv_render,0,0,100.00,0.000,0.000\n";
    return make_case(std::move(name), std::move(fixture), std::move(args), 0,
                     bytes(std::move(stream)), progress);
}

// A Y4M run refused before any byte: the opening progress line, the message, and no frame
// fetched.
Case y4m_refusal(std::string name, std::string fixture, std::vector<std::string> args, int frames,
                 const std::string& message) {
    return refusal(std::move(name), std::move(fixture), std::move(args), 4,
                   "~progress-open qlv_render " + std::to_string(frames) + "\n" + message)
        .never_calls({"avs_get_frame"});
}

// One format of each plane layout: chroma at 4:2:0, 4:2:2 and 4:4:4, one and two bytes a
// component (the decoder cases read every tag).
std::vector<Case> y4m_format_cases() {
    std::vector<Case> cases;
    for (const char* preset : {"yv12", "yuv420p10", "yv16", "yuv422p10", "yv24", "yuv444p16"}) {
        const VideoFormat& f = video_format(preset);
        cases.push_back(streams(std::string("y4m ") + f.preset,
                                std::string("format ") + f.preset +
                                    "\nwidth 12\nheight 6\nframes 3\nfps 24000 1001\n",
                                {"--y4m", "{script}"},
                                y4m_header(12, 6, "24000:1001", f.tag) +
                                    y4m_records(frame_range(0, 3), planes_of(12, 6, f)),
                                3)
                            .never_calls({"avs_get_frame_props_ro"}));
    }
    return cases;
}

std::vector<Case> y4m_cases() {
    const std::vector<Plane> small = planes_of(4, 2, video_format("yv12"));
    return {
        streams("header of a 720x576 PAL clip", "width 720\nheight 576\nfps 25 1\nframes 1\n",
                {"--y4m", "{script}"},
                y4m_header(720, 576, "25:1", "C420jpeg") +
                    y4m_records({0}, planes_of(720, 576, video_format("yv12"))),
                1),
        streams("zero frames give the header alone", "width 4\nheight 2\nframes 0\n",
                {"--y4m", "{script}"}, y4m_header(4, 2, "25:1", "C420jpeg"), 0)
            .never_calls({"avs_get_frame"}),
        streams("skip-drop leaves out flagged frames and stamps its rate",
                "width 4\nheight 2\nframes 7\nfps 25 1\n"
                "prop 1 qlv_drop_frame int 1\nprop 2 qlv_drop_frame int -1\n"
                "prop 3 qlv_drop_frame int 0\nprop_error 4 qlv_drop_frame 2\n"
                "prop 5 qlv_drop_frame float 1.0\nprop 6 qlv_drop_frame int 4294967296\n",
                {"--y4m-skip-drop", "30", "1", "{script}"},
                y4m_header(4, 2, "30:1", "C420jpeg") + y4m_records({0, 3, 4, 5}, small), 7),
        streams("y4m writes flagged frames",
                "width 4\nheight 2\nframes 3\nprop * qlv_drop_frame int 1\n", {"--y4m", "{script}"},
                y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records({0, 1, 2}, small), 3)
            .never_calls({"avs_prop_get_int"}),
        streams("every frame dropped", "width 4\nheight 2\nframes 5\nprop * qlv_drop_frame int 1\n",
                {"--y4m-skip-drop", "-1", "1", "{script}"},
                y4m_header(4, 2, "4294967295:1", "C420jpeg"), 5)
            .traces({"avs_release_video_frame frame0", "avs_release_video_frame frame1",
                     "avs_release_video_frame frame2", "avs_release_video_frame frame3",
                     "avs_release_video_frame frame4"})
            .never_calls({"avs_get_read_ptr_p"}),
        streams("skip-drop rate 25 over a clip of another rate",
                "width 4\nheight 2\nframes 1\nfps 30000 1001\n",
                {"--y4m-skip-drop", "25", "1", "{script}"},
                y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records({0}, small), 1),
        streams("pitch padding and bottom-up rows never reach the stream",
                "width 6\nheight 4\nframes 2\nplane Y pitch 64\nplane U pitch -32\n"
                "plane V pitch -3\n",
                {"--y4m", "{script}"},
                y4m_header(6, 4, "25:1", "C420jpeg") +
                    y4m_records({0, 1}, planes_of(6, 4, video_format("yv12"))),
                2),
        y4m_refusal("a depth without a tag is refused before any byte",
                    "format yuv420p10\nbits 9\nframes 3\n", {"--y4m", "{script}"}, 3,
                    "unsupported Avisynth pixel format for Y4M output: -1610285048\n"),
        // A format outside the three chroma families (4:1:1 here; grey, RGB and packed ones
        // alike) has no tag either.
        y4m_refusal("no tag for yv411", "format yv411\nframes 2\n",
                    {"--y4m-skip-drop", "1", "1", "{script}"}, 2,
                    "unsupported Avisynth pixel format for Y4M output: -1610611959\n"),
        // Values no real clip has: refused before any byte, like a format without a tag.
        y4m_refusal("y4m refuses negative height",
                    "width 4\nheight -2\nframes 2\nplane Y height 2\nplane U height 1\n"
                    "plane V height 1\n",
                    {"--y4m-skip-drop", "1", "1", "{script}"}, 2,
                    "unsupported Avisynth frame size for Y4M output: 4x-2\n"),
        y4m_refusal("y4m refuses clip rate with a zero denominator",
                    "width 4\nheight 2\nframes 2\nfps 25 0\n", {"--y4m", "{script}"}, 2,
                    "unsupported Avisynth frame rate for Y4M output: 25/0\n"),
        streams("skip-drop rate stands in for a clip rate with a zero term",
                "width 4\nheight 2\nframes 1\nfps 0 0\n",
                {"--y4m-skip-drop", "24", "1", "{script}"},
                y4m_header(4, 2, "24:1", "C420jpeg") + y4m_records({0}, small), 1),
        make_case("fetch failure at frame 0 leaves the header",
                  "width 4\nheight 2\nframes 3\nfail_frame 0 \"gone\"\n", {"--y4m", "{script}"}, 5,
                  bytes(y4m_header(4, 2, "25:1", "C420jpeg")),
                  "~progress-open qlv_render 3\nfailed to get frame 0: gone\n"),
        make_case("fetch failure mid-stream keeps complete records",
                  "width 4\nheight 2\nframes 5\nfail_frame 2\n",
                  {"--y4m-skip-drop", "5", "1", "{script}"}, 5,
                  bytes(y4m_header(4, 2, "5:1", "C420jpeg") + y4m_records({0, 1}, small)),
                  "~progress-open qlv_render 5\nfailed to get frame 2\n"),
    };
}

// A frame whose planes differ from the sizes the header announces (the frame size, chroma halved
// and rounded up for 4:2:0 and 4:2:2, two bytes a sample above 8 bits): a record of another size
// would cost every reader its place, so it is never written, and the run ends as a failed
// fetch of that frame, naming the plane and both sizes.
Case plane_refusal(std::string name, std::string fixture, std::vector<std::string> args,
                   std::string header, const std::string& message) {
    return make_case(std::move(name), std::move(fixture), std::move(args), 5,
                     bytes(std::move(header)), "~progress-open qlv_render 2\n" + message)
        .traces({"avs_get_frame clip 0 -> frame0", "avs_release_video_frame frame0"});
}

std::vector<Case> y4m_plane_refusals() {
    const std::string header_64x48 = y4m_header(64, 48, "25:1", "C420jpeg");
    return {
        plane_refusal("luma rows shorter than the width", "frames 2\nplane Y row_size 32\n",
                      {"--y4m", "{script}"}, header_64x48,
                      "failed to get frame 0: plane Y has 32 bytes a row and 48 rows, the stream "
                      "header announces 64 and 48\n"),
        plane_refusal("luma with half the rows", "frames 2\nplane Y height 24\n",
                      {"--y4m", "{script}"}, header_64x48,
                      "failed to get frame 0: plane Y has 64 bytes a row and 24 rows, the stream "
                      "header announces 64 and 48\n"),
        plane_refusal("chroma rows as wide as luma", "frames 2\nplane U row_size 64\n",
                      {"--y4m-skip-drop", "25", "1", "{script}"}, header_64x48,
                      "failed to get frame 0: plane U has 64 bytes a row and 24 rows, the stream "
                      "header announces 32 and 24\n"),
        plane_refusal("chroma planes without rows",
                      "width 4\nheight 2\nframes 2\nplane U height 0\nplane V height -1\n",
                      {"--y4m", "{script}"}, y4m_header(4, 2, "25:1", "C420jpeg"),
                      "failed to get frame 0: plane U has 2 bytes a row and 0 rows, the stream "
                      "header announces 2 and 1\n"),
        plane_refusal("two bytes a sample above 8 bits",
                      "format yuv420p10\nframes 2\nplane V row_size 32\n", {"--y4m", "{script}"},
                      y4m_header(64, 48, "25:1", "C420p10"),
                      "failed to get frame 0: plane V has 32 bytes a row and 24 rows, the stream "
                      "header announces 64 and 24\n"),
        // Readers round the chroma width of an odd frame up; a frame server that rounds down
        // (AviSynth+ itself refuses odd 4:2:0 sizes) hands out a record one byte a row short.
        plane_refusal("odd width rounds the chroma width up", "width 5\nheight 4\nframes 2\n",
                      {"--y4m", "{script}"}, y4m_header(5, 4, "25:1", "C420jpeg"),
                      "failed to get frame 0: plane U has 2 bytes a row and 2 rows, the stream "
                      "header announces 3 and 2\n"),
    };
}

// A frame server without the family queries (avs_is_420, avs_is_422, avs_is_444): the 8-bit
// planar formats still get their tags through avs_is_yv12, avs_is_yv16 and avs_is_yv24; deeper
// ones get none, so --y4m refuses them and clip_info says chroma=unknown.
Case without_families(Case c) { return c.on_variant("no_format_families").traces({"avs_is_yv12"}); }

std::vector<Case> format_fallback_cases() {
    std::vector<Case> cases;
    for (const char* preset : {"yv12", "yv16", "yv24"}) {
        const VideoFormat& f = video_format(preset);
        cases.push_back(without_families(
            streams(std::string("y4m of ") + preset + " without family queries",
                    std::string("format ") + preset + "\nwidth 8\nheight 4\nframes 2\n",
                    {"--y4m", "{script}"},
                    y4m_header(8, 4, "25:1", f.tag) + y4m_records({0, 1}, planes_of(8, 4, f)), 2)));
    }
    cases.push_back(without_families(
        y4m_refusal("y4m of yuv420p10 without family queries", "format yuv420p10\nframes 2\n",
                    {"--y4m", "{script}"}, 2,
                    "unsupported Avisynth pixel format for Y4M output: -1610285048\n")));
    cases.push_back(without_families(
        make_case("clip_info of yuv444p12 without family queries", "format yuv444p12\nframes 0\n",
                  {"--validate", "{script}"}, 0,
                  text("clip_info,width=64,height=48,chroma=unknown,bit_depth=12,frames=0,"
                       "fps_num=25,fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,"
                       "audio_samples=0\nrendered=0\n"),
                  "qlv_progress,0,0,100.00,0.000,0.000\n")));
    cases.push_back(without_families(
        make_case("clip_info of yv16 without family queries", "format yv16\nframes 0\n",
                  {"--validate", "{script}"}, 0,
                  text("clip_info,width=64,height=48,chroma=C422,bit_depth=8,frames=0,"
                       "fps_num=25,fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,"
                       "audio_samples=0\nrendered=0\n"),
                  "qlv_progress,0,0,100.00,0.000,0.000\n")));
    return cases;
}

// A complete WAV stream of `samples` sample frames: the header, the samples, fetched in chunks
// of 65536 sample frames (the last one shorter, never an empty one).
Case wav(std::string name, const SampleType& type, int channels, int rate, int64_t samples) {
    const uint64_t size = static_cast<uint64_t>(samples) * channels * type.bytes;
    std::vector<std::string> chunks;
    for (int64_t start = 0; start < samples; start += 65536) {
        const int64_t count = samples - start < 65536 ? samples - start : 65536;
        chunks.push_back("avs_get_audio clip " + std::to_string(start) + " " +
                         std::to_string(count) + " -> 0");
    }
    Case r = make_case("wav " + name, audio_fixture(rate, type.code, channels, samples),
                       {"--wav", "{script}"}, 0,
                       bytes(wav_header(type.wav_tag, channels, rate, type.bytes, size) +
                             audio_samples(type, channels, 0, samples)),
                       "")
                 .traces(chunks)
                 .and_check([samples](const RunResult& result, const Scratch&) {
                     EXPECT_EQ(trace_calls(result, {"avs_get_audio"}).size(),
                               static_cast<std::size_t>((samples + 65535) / 65536));
                 });
    if (samples == 0) r = r.never_calls({"avs_get_audio"});
    return r;
}

// A WAV run refused before anything is written or fetched.
Case wav_refusal(std::string name, std::string fixture, int status, std::string message) {
    return refusal("wav refuses " + name, std::move(fixture), {"--wav", "{script}"}, status,
                   std::move(message))
        .never_calls({"avs_get_audio", "avs_get_frame"});
}

// The largest tracks that fit: the header announces them and the first fetch fails, so nothing
// near 4 GiB has to pass through the test.
Case wav_at_limit(std::string name, const SampleType& type, int channels, int64_t samples,
                  uint64_t data_size) {
    return make_case("wav " + name,
                     audio_fixture(48000, type.code, channels, samples) + "fail_audio 0\n",
                     {"--wav", "{script}"}, 9,
                     bytes(wav_header(type.wav_tag, channels, 48000, type.bytes, data_size)),
                     "failed to get audio at sample 0\n");
}

std::vector<Case> wav_cases() {
    return {
        wav("stereo 16-bit", kInt16, 2, 48000, 1000),
        wav("mono 24-bit with an odd data size", kInt24, 1, 44100, 65537),
        wav("6-channel float", kFloat, 6, 48000, 131072),
        wav("stereo float across three chunks", kFloat, 2, 44100, 2 * 65536 + 5),
        wav("no samples", kInt16, 2, 48000, 0),
        wav_refusal("no audio even with samples", audio_fixture(0, 2, 2, 1000), 6,
                    "script has no audio\n"),
        wav_refusal("8-bit audio", audio_fixture(48000, 1, 2, 1000), 7,
                    "unsupported Avisynth audio sample type for WAV output: 1\n"),
        wav_refusal("block align of 32768 bytes", audio_fixture(48000, 16, 8192, 10), 7,
                    "unsupported Avisynth audio channel count for WAV output: 8192\n"),
        wav_refusal("byte rate beyond 32 bits", audio_fixture(2147483647, 8, 2, 10), 7,
                    "unsupported Avisynth audio sample rate for WAV output: 2147483647\n"),
        wav_refusal("negative sample count", audio_fixture(48000, 2, 2, -5), 7,
                    "unsupported Avisynth audio sample count for WAV output: -5\n"),
        wav_refusal("stereo 16-bit one sample frame over the limit",
                    audio_fixture(48000, 2, 2, 1073741815), 8,
                    "WAV output would exceed RIFF size limit\n"),
        wav_at_limit("mono 24-bit exactly at the limit", kInt24, 1, 1431655753, 4294967259u),
        // 8191 float channels need a 2 GiB buffer, which a process with a small address space
        // cannot have: the header is out, no audio is fetched.
        make_case("wav without memory for the audio buffer",
                  audio_fixture(8000, kFloat.code, 8191, 10), {"--wav", "{script}"}, 10,
                  bytes(wav_header(3, 8191, 8000, 4, 10 * 8191 * 4)),
                  "failed to allocate audio buffer\n")
            .in_small_address_space()
            .never_calls({"avs_get_audio"}),
        make_case("wav fetch failure on the third chunk",
                  audio_fixture(44100, 2, 2, 200000) + "fail_audio 140000 \"disk error\"\n",
                  {"--wav", "{script}"}, 9,
                  bytes(wav_header(1, 2, 44100, 2, 800000) + audio_samples(kInt16, 2, 0, 131072)),
                  "failed to get audio at sample 131072: disk error\n")
            .traces({"avs_get_audio clip 131072 65536 -> 1", "avs_clip_get_error clip"}),
    };
}

// A complete Wave64 stream: the header (with the WAVE_FORMAT_EXTENSIBLE record and `mask` where
// the frame server knows the layout of an integer track), the samples in chunks as for WAV.
// `layout` holds the fixture's channel_mask lines.
Case w64(std::string name, const SampleType& type, int channels, int rate, int64_t samples,
         const std::string& layout, std::optional<uint32_t> mask) {
    const uint64_t size = static_cast<uint64_t>(samples) * channels * type.bytes;
    return make_case("w64 " + name, audio_fixture(rate, type.code, channels, samples) + layout,
                     {"--w64", "{script}"}, 0,
                     bytes(w64_header(type.wav_tag, channels, rate, type.bytes, size, mask) +
                           audio_samples(type, channels, 0, samples)),
                     "");
}

constexpr int64_t kLongTrackFrames = int64_t{48000} * 2900;
constexpr uint64_t kLongTrackBytes = static_cast<uint64_t>(kLongTrackFrames) * 8 * 4;
const std::string kLongTrack = audio_fixture(48000, kFloat.code, 8, kLongTrackFrames) +
                               "pattern static\nchannel_mask_known 1\nchannel_mask 1599\n";

// Reads a whole Wave64 stream from its pipe without keeping it: the header must be exactly
// `header` and the samples exactly `data_size` bytes, with the test frame server's float samples
// (pattern static: sample frame s repeats frame s % 65536) at the sample frames `probes`.
StreamReader read_long_w64(std::string header, int channels, uint64_t data_size,
                           std::vector<int64_t> probes) {
    return [=](int fd) {
        const uint64_t block = static_cast<uint64_t>(channels) * 4;
        std::string got_header;
        std::vector<std::string> got(probes.size());
        std::vector<char> buffer(1 << 20);
        uint64_t at = 0;  // stream offset of buffer[0]
        for (;;) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            const uint64_t end = at + static_cast<uint64_t>(n);
            if (at < header.size()) {
                got_header.append(buffer.data(), std::min<uint64_t>(end, header.size()) - at);
            }
            for (std::size_t i = 0; i < probes.size(); ++i) {
                // The bytes of probe i that pass in this read.
                const uint64_t first = header.size() + static_cast<uint64_t>(probes[i]) * block;
                const uint64_t from = std::max(first, at);
                const uint64_t to = std::min(first + block, end);
                if (from < to) got[i].append(buffer.data() + (from - at), to - from);
            }
            at = end;
        }
        EXPECT_EQ(at, header.size() + data_size) << "bytes in the stream";
        expect_same_bytes(got_header, header, "the Wave64 header");
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const int64_t frame = probes[i] % 65536;
            EXPECT_EQ(got[i], audio_samples(kFloat, channels, frame, frame + 1))
                << "sample frame " << probes[i];
        }
    };
}

std::vector<Case> w64_cases() {
    const std::string stereo_known = "channel_mask_known 1\nchannel_mask 3\n";
    return {
        w64("stereo 16-bit without a layout", kInt16, 2, 48000, 1000, "", std::nullopt)
            .traces({"avs_is_channel_mask_known -> 0x0"})
            .never_calls({"avs_get_channel_mask"}),
        w64("7.1 24-bit across two chunks with its layout", kInt24, 8, 48000, 70000,
            "channel_mask_known 1\nchannel_mask 1599\n", 0x63F)
            .traces({"avs_is_channel_mask_known -> 0x1", "avs_get_channel_mask -> 0x63f",
                     "avs_get_audio clip 0 65536 -> 0", "avs_get_audio clip 65536 4464 -> 0"}),
        // A float track gets the plain record even where the layout is known.
        w64("5.1 float across two chunks with its layout", kFloat, 6, 48000, 70000,
            "channel_mask_known 1\nchannel_mask 63\n", std::nullopt)
            .traces({"avs_is_channel_mask_known -> 0x1", "avs_get_channel_mask -> 0x3f",
                     "avs_get_audio clip 0 65536 -> 0", "avs_get_audio clip 65536 4464 -> 0"}),
        // The answer is a C bool: a register whose low byte is 0 says the layout is unknown.
        w64("layout answer with a zero low byte", kInt24, 2, 44100, 10,
            "channel_mask_known 256\nchannel_mask 3\n", std::nullopt)
            .never_calls({"avs_get_channel_mask"}),
        // Without either query the layout is unknown, whatever the clip says.
        w64("without avs_is_channel_mask_known", kInt32, 2, 8000, 10, stereo_known, std::nullopt)
            .on_variant("no_channel_mask_known")
            .never_calls({"avs_get_channel_mask"}),
        w64("without avs_get_channel_mask", kInt32, 2, 8000, 10, stereo_known, std::nullopt)
            .on_variant("no_channel_mask")
            .never_calls({"avs_is_channel_mask_known"}),
        // A track that WAV refuses for its size: the header announces its 4 GiB and more, and
        // the first fetch fails, so that nothing near that size passes through the test.
        make_case("w64 carries a track beyond the RIFF limit",
                  audio_fixture(48000, kInt16.code, 2, 1073741815) + "fail_audio 0\n",
                  {"--w64", "{script}"}, 9,
                  bytes(w64_header(1, 2, 48000, 2, 4294967260u, std::nullopt)),
                  "failed to get audio at sample 0\n"),
        // Nothing after the samples, not even a pad to the next 8-byte boundary.
        w64("mono 24-bit with an odd data size", kInt24, 1, 44100, 3, "", std::nullopt),
        // A track with a rate and no samples: the header alone, its data chunk empty.
        w64("stereo 16-bit no samples with its layout", kInt16, 2, 48000, 0,
            "channel_mask_known 1\nchannel_mask 3\n", 3)
            .never_calls({"avs_get_audio"}),
        // A failed fetch keeps the header, which announces the whole track, and the chunks
        // before it.
        make_case(
            "w64 fetch failure on the third chunk",
            audio_fixture(44100, kInt16.code, 2, 200000) + "fail_audio 140000 \"disk error\"\n",
            {"--w64", "{script}"}, 9,
            bytes(w64_header(1, 2, 44100, 2, 800000, std::nullopt) +
                  audio_samples(kInt16, 2, 0, 131072)),
            "failed to get audio at sample 131072: disk error\n")
            .traces({"avs_get_audio clip 131072 65536 -> 1", "avs_clip_get_error clip"}),
        // 7.1 float at 48 kHz for 2900 s: 4.45 GB of samples, more than a RIFF file can hold,
        // read whole from the pipe as it comes; --wav refuses the same track.
        make_case("w64 streams a track beyond 4 GiB whole", kLongTrack, {"--w64", "{script}"}, 0,
                  streamed(read_long_w64(
                      w64_header(3, 8, 48000, 4, kLongTrackBytes, std::nullopt), 8, kLongTrackBytes,
                      {0, 65535, 65536, 134217727, 134217728, kLongTrackFrames - 1})),
                  ""),
        refusal("wav refuses the track beyond 4 GiB", kLongTrack, {"--wav", "{script}"}, 8,
                "WAV output would exceed RIFF size limit\n")
            .never_calls({"avs_get_audio"}),
        // The checks of --wav come first, with their messages.
        refusal("w64 refuses 8-bit audio", audio_fixture(48000, 1, 2, 1000), {"--w64", "{script}"},
                7, "unsupported Avisynth audio sample type for WAV output: 1\n")
            .never_calls({"avs_get_audio"}),
    };
}

class Media : public ::testing::TestWithParam<Case> {};
TEST_P(Media, Run) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Y4mFormats, Media, ::testing::ValuesIn(y4m_format_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Y4m, Media, ::testing::ValuesIn(y4m_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Y4mPlanes, Media, ::testing::ValuesIn(y4m_plane_refusals()), CaseName());
INSTANTIATE_TEST_SUITE_P(FormatFallback, Media, ::testing::ValuesIn(format_fallback_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Wav, Media, ::testing::ValuesIn(wav_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(W64, Media, ::testing::ValuesIn(w64_cases()), CaseName());

}  // namespace
}  // namespace e2e
