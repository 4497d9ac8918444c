// The validation modes: clip_info, the per-frame CSV, the rendered line, the frame checkpoints
// of the runner log; --info, the clip_info line alone; and the source identity check.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "run.h"
#include "streams.h"
#include "texts.h"

namespace e2e {
namespace {

// Builds the end-to-end cases for the validation modes and runs each one through the same
// parameterized test. Each case has a fixture script that describes a fake clip, the command line,
// the expected exit status, stdout and stderr, and chained expectations on the runner log, the
// CSV, the traced frame-server calls and the calls that must never happen. The builders below fill
// in the parts shared by a family of cases. The four lists feed four suites of the Validation
// fixture, and run_case checks each case. kValidateCsv is the usual command line: validate the
// script and write the per-frame CSV.
const std::vector<std::string> kValidateCsv = {"--validate", "{script}", "{csv}"};

// A validation run with a CSV that completes: clip_info, the rendered line, complete progress.
Case completes(std::string name, std::string fixture, std::vector<std::string> args, int frames,
               std::string clip_info_line) {
    // Expected stdout is the clip_info line followed by "rendered=N", for example "rendered=3" for
    // 3 frames, with status 0. With frames the stderr pattern is the "~progress" form for N
    // frames. With zero frames no frame is rendered, so stderr is the one literal line at 0 of 0
    // and 100.00 percent.
    return make_case(std::move(name), std::move(fixture), std::move(args), 0,
                     text(clip_info_line + "rendered=" + std::to_string(frames) + "\n"),
                     frames > 0 ? "~progress qlv_progress " + std::to_string(frames) + "\n"
                                : "qlv_progress,0,0,100.00,0.000,0.000\n");
}

// A validation run that fails in the frame loop: clip_info, the opening progress line and the
// message, nothing more.
Case fails_in_loop(std::string name, std::string fixture, std::vector<std::string> args, int frames,
                   int status, const std::string& message) {
    // Stdout is only the clip_info line, because the rendered line comes after the loop and the
    // loop never finishes. Stderr must start with the opening progress line for `frames` and end
    // with `message`.
    return make_case(std::move(name), std::move(fixture), std::move(args), status,
                     text(plain_clip_info(frames)),
                     "~progress-open qlv_progress " + std::to_string(frames) + "\n" + message);
}

// A validation run with a CSV over 1500 frames whose fetch of frame `failing` fails: the rows
// before it, the checkpoints up to and including it, status 5. Paced progress lines may come
// between the opening line and the message.
Case fails_at_checkpoint(int failing, const std::vector<int>& checkpoints) {
    // The fixture is 1500 8x8 frames whose frame `failing` returns null with the text "lost N", so
    // stderr reads "failed to get frame N: lost N".
    const std::string n = std::to_string(failing);
    // The empty stderr given to make_case is replaced by an ends_with match, which lets paced
    // progress lines come first. plain_rows(0, failing) expects rows for frames 0 to failing-1
    // only; for example, failing 1000 gives 1000 rows and the checkpoints {0, 1000}.
    return make_case("fetch failure at checkpoint frame " + n,
                     "frames 1500\nwidth 8\nheight 8\nfail_frame " + n + " \"lost " + n + "\"\n",
                     kValidateCsv, 5, text(plain_clip_info(1500, 8, 8)), "")
        .with_stderr(ends_with("failed to get frame " + n + ": lost " + n + "\n"))
        .logs(validation_log(1500, checkpoints, "exit: 5\n"))
        .writes_csv(kCsvHeader + plain_rows(0, failing))
        .traces({"avs_get_frame clip " + n + " -> null", "avs_clip_get_error clip"});
}

// The checkpoint lists follow from the frame counts. Each multiple of 1000 below the count, plus
// the last frame, gives 2500 frames → {0, 1000, 2000, 2499}. With 1001 frames the last frame is
// 1000 and appears only once. One frame gives {0} and zero frames give none. Without a CSV
// argument no log is written (kAbsent) and no property or pixel pointer is read.
std::vector<Case> report_cases() {
    // The row columns are frame, qlv_source_id, qlv_source_frame, qlv_drop_frame, _Matrix,
    // _Primaries, _Transfer, _ColorRange and qlv_absolute_timestretch. An absent key leaves
    // source_id, source_frame, _Matrix and timestretch empty but gives 0 for the other four.
    // Arrays give element 0: "_Matrix int 9 1 2" yields 9. Floats print with 17 significant digits
    // in %g style, so 1.1 becomes 1.1000000000000001, 1e20 becomes 1e+20, and 1.5 and 0.0 stay
    // short. Data-typed keys outside the eight are ignored.
    return {
        completes("2500 frames leave the 19-line runner log",
                  "frames 2500\nwidth 640\nheight 480\nfps 30 1\n", kValidateCsv, 2500,
                  clip_info("width=640,height=480,chroma=C420jpeg,bit_depth=8,frames=2500,"
                            "fps_num=30,fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,"
                            "audio_samples=0"))
            .logs(validation_log(2500, {0, 1000, 2000, 2499}, kLogCompleted))
            .writes_csv(kCsvHeader + plain_rows(0, 2500)),
        completes("1001 frames checkpoint 0 and 1000 once", "frames 1001\nwidth 8\nheight 8\n",
                  {"--validate-real", "{script}", "{csv}"}, 1001, plain_clip_info(1001, 8, 8))
            .logs(validation_log(1001, {0, 1000}, kLogCompleted))
            .writes_csv(kCsvHeader + plain_rows(0, 1001)),
        completes("one frame", "frames 1\n", kValidateCsv, 1, plain_clip_info(1))
            .logs(validation_log(1, {0}, kLogCompleted))
            .writes_csv(kCsvHeader + plain_rows(0, 1)),
        completes("zero frames", "frames 0\nformat yuv422p10\n", kValidateCsv, 0,
                  clip_info("width=64,height=48,chroma=C422p10,bit_depth=10,frames=0,fps_num=25,"
                            "fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0"))
            .logs(validation_log(0, {}, kLogCompleted))
            .writes_csv(kCsvHeader)
            .never_calls({"avs_get_frame"}),
        completes("without a csv only frames are fetched", "frames 3\nprop * qlv_source_id int 5\n",
                  {"--validate", "{script}"}, 3, plain_clip_info(3))
            .logs(kAbsent)
            .traces({"avs_get_frame clip 0", "avs_release_video_frame frame0",
                     "avs_get_frame clip 1", "avs_release_video_frame frame1",
                     "avs_get_frame clip 2", "avs_release_video_frame frame2"})
            .never_calls({"avs_get_frame_props_ro", "avs_prop_get_int", "avs_prop_get_float",
                          "avs_get_read_ptr_p"}),
        completes("every property type and value in the rows",
                  "frames 6\n"
                  "prop 3 qlv_source_id int 42\nprop 3 qlv_source_frame int 17\n"
                  "prop 3 qlv_drop_frame int 0\n"
                  "prop 3 _Matrix int 1\nprop 3 _Primaries int 1\nprop 3 _Transfer int 1\n"
                  "prop 3 _ColorRange int 0\nprop 3 qlv_absolute_timestretch float 1.5\n"
                  "prop 1 qlv_absolute_timestretch float 1.1\n"
                  "prop 2 qlv_absolute_timestretch float 0.0\nprop 2 qlv_source_frame int -1\n"
                  "prop 4 qlv_source_id int 4294967296\nprop 4 _Matrix int 9 1 2\n"
                  "prop 4 qlv_absolute_timestretch float 1e20 5\n"
                  "prop 5 qlv_source_id int -9223372036854775808\n"
                  "prop 5 qlv_absolute_timestretch float 0.00001\nprop 5 qlv_drop_frame int -1\n"
                  "prop 0-5 qlv_unrelated data \"ignored\"\n",
                  kValidateCsv, 6, plain_clip_info(6))
            .writes_csv(std::string(kCsvHeader) +
                        "0,,,0,,0,0,0,\n"
                        "1,,,0,,0,0,0,1.1000000000000001\n"
                        "2,,-1,0,,0,0,0,0\n"
                        "3,42,17,0,1,1,1,0,1.5\n"
                        "4,4294967296,,0,9,0,0,0,1e+20\n"
                        "5,-9223372036854775808,,-1,,0,0,0,1.0000000000000001e-05\n")
            // Each row reads the eight keys, in this order, at element 0.
            .traces(
                {"avs_get_frame clip 3", "avs_get_frame_props_ro env frame3",
                 "avs_prop_get_int env map3 qlv_source_id 0",
                 "avs_prop_get_int env map3 qlv_source_frame 0",
                 "avs_prop_get_int env map3 qlv_drop_frame 0",
                 "avs_prop_get_int env map3 _Matrix 0", "avs_prop_get_int env map3 _Primaries 0",
                 "avs_prop_get_int env map3 _Transfer 0", "avs_prop_get_int env map3 _ColorRange 0",
                 "avs_prop_get_float env map3 qlv_absolute_timestretch 0",
                 "avs_release_video_frame frame3"}),
        completes("a frame without a property map",
                  "frames 2\nprop * qlv_source_id int 8\nno_props 0\n", kValidateCsv, 2,
                  plain_clip_info(2))
            .writes_csv(kCsvHeader + std::string("0,,,0,,0,0,0,\n1,8,,0,,0,0,0,\n"))
            .and_check([](const RunResult& result, const Scratch&) {
                // No map, no property call for frame 0.
                for (const std::string& line :
                     trace_calls(result, {"avs_prop_get_int", "avs_prop_get_float"})) {
                    // trace_calls keeps only the traced lines of the named calls, and each of
                    // those lines names its map. A "map0" anywhere would therefore mean a property
                    // read on frame 0. Row 0 holds the all-absent defaults, while frame 1 still
                    // gets 8 from the "prop *" line.
                    EXPECT_EQ(line.find("map0"), std::string::npos) << line;
                }
            }),
        fails_in_loop("type mismatch ends the run with status 12",
                      "frames 6\nprop 4 _Matrix float 1.0\nprop * qlv_source_id int 3\n",
                      kValidateCsv, 6, 12, "failed to read qelvane frame properties at frame 4\n")
            .logs(validation_log(6, {0}, "exit: 12\n"))
            .writes_csv(kCsvHeader + std::string("0,3,,0,,0,0,0,\n1,3,,0,,0,0,0,\n2,3,,0,,0,0,0,\n"
                                                 "3,3,,0,,0,0,0,\n"))
            // All eight keys are still read, and frame 4 is released; frame 5 is never asked
            // for.
            .traces({"avs_prop_get_int env map4 _Matrix 0",
                     "avs_prop_get_int env map4 _ColorRange 0",
                     "avs_prop_get_float env map4 qlv_absolute_timestretch 0",
                     "avs_release_video_frame frame4"})
            .and_check([](const RunResult& result, const Scratch&) {
                // A _Matrix stored as float at frame 4 is a read failure with status 12. Rows 0 to
                // 3 are written but frame 4 gets no row, and the log stops after checkpoint 0 with
                // "exit: 12".
                for (const std::string& line : trace_calls(result, {"avs_get_frame"})) {
                    // Any fetch naming clip 5 would mean the loop went past the failing frame.
                    EXPECT_EQ(line.find("clip 5"), std::string::npos) << line;
                }
            }),
        fails_in_loop("read failure: prop_error 2 qlv_absolute_timestretch 3",
                      "frames 4\nprop_error 2 qlv_absolute_timestretch 3\n", kValidateCsv, 4, 12,
                      "failed to read qelvane frame properties at frame 2\n")
            .writes_csv(kCsvHeader + plain_rows(0, 2)),
        fails_in_loop("read failure: prop 2 qlv_drop_frame data \"x\"",
                      "frames 4\nprop 2 qlv_drop_frame data \"x\"\n", kValidateCsv, 4, 12,
                      "failed to read qelvane frame properties at frame 2\n")
            .writes_csv(kCsvHeader + plain_rows(0, 2)),
        completes("index out of range and unset keys are absent",
                  "frames 1\nprop_error 0 qlv_source_id 4\nprop_error 0 _Primaries 1\n"
                  "prop 0 _Transfer int 4 5 6\n",
                  kValidateCsv, 1, plain_clip_info(1))
            .writes_csv(kCsvHeader + std::string("0,,,0,,0,4,0,\n")),
        // A fetch that fails at a checkpoint frame: the log line of that frame is written before
        // the fetch, so the log shows how far the run got even when the frame server never
        // returns.
        fails_at_checkpoint(0, {0}),
        fails_at_checkpoint(1000, {0, 1000}),
        fails_at_checkpoint(1499, {0, 1000, 1499}),
        // Paced progress lines may come between the opening line and the message.
        make_case("fetch failure at 1500 keeps the rendered rows",
                  "frames 2000\nwidth 8\nheight 8\nfail_frame 1500 \"decoder gave up\"\n",
                  kValidateCsv, 5, text(plain_clip_info(2000, 8, 8)), "")
            .with_stderr(ends_with("failed to get frame 1500: decoder gave up\n"))
            .logs(validation_log(2000, {0, 1000}, "exit: 5\n"))
            .writes_csv(kCsvHeader + plain_rows(0, 1500))
            .traces({"avs_get_frame clip 1500 -> null", "avs_clip_get_error clip"}),
        fails_in_loop("fetch failure at frame 0 without error text", "frames 3\nfail_frame 0\n",
                      {"--validate-real", "{script}"}, 3, 5, "failed to get frame 0\n"),
        fails_in_loop("fetch failure with empty error text", "frames 3\nfail_frame 1 \"\"\n",
                      {"--validate", "{script}"}, 3, 5, "failed to get frame 1: \n"),
        make_case("csv in a missing folder", "frames 3\n",
                  {"--validate", "{script}", "{dir}/missing/frames.csv"}, 11,
                  text(plain_clip_info(3)),
                  "failed to open validation CSV for writing: {dir}/missing/frames.csv\n")
            .never_calls({"avs_get_frame"}),
        completes("clip_info of audio and odd formats",
                  "frames 2\nformat yuv420p10\nbits 9\nwidth 1920\nheight 1080\nfps 30000 1001\n"
                  "audio_rate 48000\nchannels 6\naudio_samples 8589934592\nsample_type float\n",
                  {"--validate", "{script}"}, 2,
                  clip_info("width=1920,height=1080,chroma=unknown,bit_depth=9,frames=2,"
                            "fps_num=30000,fps_den=1001,has_audio=1,audio_rate=48000,"
                            "audio_channels=6,audio_samples=8589934592")),
        completes("has_audio follows the rate alone",
                  "frames 0\nformat yv24\naudio_rate 0\nchannels 2\naudio_samples 1000\n",
                  {"--validate", "{script}"}, 0,
                  clip_info("width=64,height=48,chroma=C444,bit_depth=8,frames=0,fps_num=25,"
                            "fps_den=1,has_audio=0,audio_rate=0,audio_channels=2,"
                            "audio_samples=1000")),
        completes("no bits_per_component entry point gives depth 8", "frames 0\nformat yuv420p16\n",
                  {"--validate", "{script}"}, 0, plain_clip_info(0))
            .on_variant("no_bits_per_component"),
        // An existing file at the CSV path, and at the log's, is replaced, not appended to.
        completes("existing csv and log are truncated", "frames 1\n", kValidateCsv, 1,
                  plain_clip_info(1))
            .given([](const Scratch& scratch, const std::string&) {
                // Each file is 5000 bytes, far longer than the expected output, so any leftover x
                // or y would break the exact CSV and log comparisons below.
                scratch.write("frames.csv", std::string(5000, 'x'));
                // The log sits next to the CSV, at its path with ".runner.log" appended.
                scratch.write("frames.csv.runner.log", std::string(5000, 'y'));
            })
            .writes_csv(kCsvHeader + plain_rows(0, 1))
            .logs(validation_log(1, {0}, kLogCompleted)),
    };
}

// --info: the clip_info line, then for a clip with audio the audio_info line, status 0; the
// clip is taken as in the other modes, and no frame or audio is fetched, no property read and
// no variable set.
Case info(std::string name, std::string fixture, std::string clip_info_line) {
    // The name gets an "info " prefix so the suite's names stay distinct. Stdout must match
    // exactly and stderr must be empty. The traces require the import, the clip take and the
    // video-info read, the same steps the other modes use.
    return make_case("info " + name, std::move(fixture), {"--info", "{script}"}, 0,
                     text(std::move(clip_info_line)), "")
        .traces({"avs_invoke env Import s:{script}", "avs_take_clip", "avs_get_video_info clip"})
        .never_calls({"avs_get_frame", "avs_get_audio", "avs_get_frame_props_ro", "avs_set_var"});
}

// A track at the edges of what --wav and --w64 take, and what each of the two does with it: 0
// where it takes the track, else its refusal's status and message.
struct TrackAtTheEdge {
    // Used both as the case name and, after a "wav of " or "w64 of " prefix, as the names of the
    // two mode cases.
    const char* name;
    int rate;
    // Supplies the fixture code, the bytes per sample and the WAV format tag (1 for integer
    // tracks) used to build the expected headers.
    const SampleType& type;
    const char* type_name;  // as --info names it
    int channels;
    long long samples;
    // When empty, no channel_mask lines go into the fixture and audio_info shows "channel_mask="
    // with nothing after it.
    std::optional<uint32_t> mask;  // the layout the frame server knows
    // 0 means --wav accepts the track; the refusal text is then "" and unused. Otherwise this is
    // the expected exit status.
    int wav_status;
    const char* wav_refusal;
    // Same meaning as wav_status, for --w64.
    int w64_status;
    const char* w64_refusal;
};

// For each track, --info's audio_info line and the two modes themselves agree: wav=1 (w64=1)
// exactly where --wav (--w64) writes its header and goes on to the first fetch (which fails
// here, status 9), and 0 where it refuses the track before writing anything.
std::vector<Case> container_limit_cases() {
    // The rate and channel messages name WAV for both modes, so the --w64 refusals below expect
    // the same text as --wav.
    const char* const riff = "WAV output would exceed RIFF size limit\n";
    const char* const w64 = "W64 output would exceed 64-bit size limit\n";
    const char* const rate = "unsupported Avisynth audio sample rate for WAV output: ";
    const std::string negative_rate = rate + std::string("-48000\n");
    const std::string fast_rate = rate + std::string("2000000000\n");
    const char* const channels = "unsupported Avisynth audio channel count for WAV output: 8192\n";
    // The largest Wave64 track of stereo 16-bit samples with a known layout, whose header is 24
    // bytes longer than without one: its stream is INT64_MAX bytes or just below.
    const long long most_extensible = (INT64_MAX - 128) / 4;
    // Worked sizes for stereo int16 (4 bytes per sample frame): 1073741814 frames give 4294967256
    // data bytes, within 4294967259, while 1073741815 give 4294967260, beyond it. most_extensible
    // is 2305843009213693919, or 9223372036854775676 bytes; one more frame gives
    // 9223372036854775680. That passes --w64 without a layout but not with one. Rate 2000000000 of
    // 4-byte mono is a byte rate of 8000000000, above 4294967295.
    const TrackAtTheEdge tracks[] = {
        {"negative rate",
         -48000,
         kInt16,
         "int16",
         2,
         1000,
         {},
         7,
         negative_rate.c_str(),
         7,
         negative_rate.c_str()},
        // A block align of 32768 bytes, beyond the 16-bit field.
        {"8192 channels of int32", 48000, kInt32, "int32", 8192, 10, {}, 7, channels, 7, channels},
        // A byte rate beyond the 32-bit field.
        {"rate of 2000000000 float",
         2000000000,
         kFloat,
         "float",
         1,
         10,
         {},
         7,
         fast_rate.c_str(),
         7,
         fast_rate.c_str()},
        {"9223372036854775800 bytes",
         8000,
         kInt16,
         "int16",
         2,
         2305843009213693950,
         {},
         8,
         riff,
         8,
         w64},
        // The RIFF limit: 4294967259 bytes of data (the size field holds 36 more), 1073741814
        // sample frames, one below it, at it and one above it.
        {"one sample frame below the riff limit",
         8000,
         kInt16,
         "int16",
         2,
         1073741813,
         {},
         0,
         "",
         0,
         ""},
        {"at the riff limit", 8000, kInt16, "int16", 2, 1073741814, {}, 0, "", 0, ""},
        {"one sample frame above the riff limit",
         8000,
         kInt16,
         "int16",
         2,
         1073741815,
         {},
         8,
         riff,
         0,
         ""},
        // The Wave64 limit, lower with a layout, which lengthens an integer track's header.
        {"at the w64 limit with a layout", 8000, kInt16, "int16", 2, most_extensible, 3u, 8, riff,
         0, ""},
        {"one sample frame above the w64 limit with a layout", 8000, kInt16, "int16", 2,
         most_extensible + 1, 3u, 8, riff, 8, w64},
        {"the same track without a layout",
         8000,
         kInt16,
         "int16",
         2,
         most_extensible + 1,
         {},
         8,
         riff,
         0,
         ""},
    };
    // Each track yields three cases: --info, --wav and --w64.
    std::vector<Case> cases;
    for (const TrackAtTheEdge& track : tracks) {
        // "fail_audio 0" makes the first audio fetch fail. An accepted track therefore ends with
        // status 9 right after its header, and the test never streams a huge track.
        std::string fixture = "fail_audio 0\n" + audio_fixture(track.rate, track.type.code,
                                                               track.channels, track.samples);
        if (track.mask) {
            fixture += "channel_mask_known 1\nchannel_mask " + std::to_string(*track.mask) + "\n";
        }
        // Computed in unsigned 64-bit. The largest product here is 2305843009213693950 × 2 × 2 =
        // 9223372036854775800, which still fits.
        const uint64_t data_size =
            static_cast<uint64_t>(track.samples) * track.channels * track.type.bytes;
        // wav= and w64= are derived from the statuses, so audio_info's verdict must agree with
        // what the two modes then do. channel_mask is empty when no mask is set.
        cases.push_back(
            info(std::string(track.name), fixture,
                 clip_info("width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=0,fps_num=25,"
                           "fps_den=1,has_audio=1,audio_rate=" +
                           std::to_string(track.rate) +
                           ",audio_channels=" + std::to_string(track.channels) +
                           ",audio_samples=" + std::to_string(track.samples)) +
                     "audio_info,sample_type=" + track.type_name +
                     ",bytes_per_sample=" + std::to_string(track.type.bytes) +
                     ",channel_mask=" + (track.mask ? std::to_string(*track.mask) : "") +
                     ",data_bytes=" + std::to_string(data_size) +
                     ",wav=" + (track.wav_status == 0 ? "1" : "0") +
                     ",w64=" + (track.w64_status == 0 ? "1" : "0") + "\n"));
        const std::string wav_name = std::string("wav of ") + track.name;
        if (track.wav_status == 0) {
            // Stdout must be exactly the header bytes built from the same fields and data size; no
            // sample bytes follow, because the fetch at sample 0 fails.
            cases.push_back(make_case(wav_name, fixture, {"--wav", "{script}"}, 9,
                                      bytes(wav_header(track.type.wav_tag, track.channels,
                                                       track.rate, track.type.bytes, data_size)),
                                      "failed to get audio at sample 0\n"));
        } else {
            // A refused track writes nothing to stdout and ends with the track's status and
            // message.
            cases.push_back(refusal(wav_name, fixture, {"--wav", "{script}"}, track.wav_status,
                                    track.wav_refusal));
        }
        const std::string w64_name = std::string("w64 of ") + track.name;
        // For --w64 the layout is expected in the header of an integer track only; a float track
        // gets none, even when it has a mask.
        if (track.w64_status == 0) {
            // The layout goes into integer tracks only.
            const std::optional<uint32_t> mask =
                track.type.wav_tag == 1 ? track.mask : std::nullopt;
            // Same shape as the --wav case: the header, then status 9 at the first fetch.
            cases.push_back(
                make_case(w64_name, fixture, {"--w64", "{script}"}, 9,
                          bytes(w64_header(track.type.wav_tag, track.channels, track.rate,
                                           track.type.bytes, data_size, mask)),
                          "failed to get audio at sample 0\n"));
        } else {
            cases.push_back(refusal(w64_name, fixture, {"--w64", "{script}"}, track.w64_status,
                                    track.w64_refusal));
        }
    }
    return cases;
}

// data_bytes is samples × channels × bytes per sample: 441000 × 2 × 2 = 1764000, 480000 × 6 × 3 =
// 8640000, and 345600000 × 8 × 4 = 11059200000. The last is above the RIFF limit, so wav=0 and
// w64=1. data_bytes is left empty when the product does not fit 64 bits, the type is unknown
// (bytes 0) or the count is negative, and then both flags are 0. int8 has a size but both flags
// are 0.
std::vector<Case> info_cases() {
    // has_audio depends only on audio_rate. A rate of 0 prints no audio_info line even when
    // channels and samples are set. Failures before the clip exits with status 1 for a script
    // error, 3 for a non-clip result and 2 when the frame server or its environment cannot be had.
    return {
        info("of a plain clip", "frames 100\nwidth 640\nheight 480\nfps 30 1\n",
             clip_info("width=640,height=480,chroma=C420jpeg,bit_depth=8,frames=100,fps_num=30,"
                       "fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0")),
        // However long the clip, the line costs no fetch.
        info("of the longest clip",
             "frames 2147483647\nwidth 1920\nheight 1080\nformat yuv422p10\nfps 24000 1001\n"
             "audio_rate 48000\nsample_type float\nchannels 8\n"
             "audio_samples 9223372036854775807\n",
             clip_info("width=1920,height=1080,chroma=C422p10,bit_depth=10,frames=2147483647,"
                       "fps_num=24000,fps_den=1001,has_audio=1,audio_rate=48000,audio_channels=8,"
                       "audio_samples=9223372036854775807") +
                 // No count of bytes that large fits 64 bits.
                 "audio_info,sample_type=float,bytes_per_sample=4,channel_mask=,data_bytes=,"
                 "wav=0,w64=0\n"),
        info("of a clip without video",
             "frames 0\nwidth 0\nheight 0\npixel_type 0\nis_420 0\nis_yv12 0\nfps 0 0\n"
             "audio_rate 44100\nsample_type int16\nchannels 2\naudio_samples 441000\n",
             clip_info("width=0,height=0,chroma=unknown,bit_depth=8,frames=0,fps_num=0,fps_den=0,"
                       "has_audio=1,audio_rate=44100,audio_channels=2,audio_samples=441000") +
                 "audio_info,sample_type=int16,bytes_per_sample=2,channel_mask=,data_bytes=1764000,"
                 "wav=1,w64=1\n"),
        // A layout the frame server knows, as a decimal dwChannelMask (5.1).
        info("of a 5.1 track",
             "frames 0\naudio_rate 48000\nsample_type int24\nchannels 6\naudio_samples 480000\n"
             "channel_mask_known 1\nchannel_mask 63\n",
             clip_info("width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=0,fps_num=25,"
                       "fps_den=1,has_audio=1,audio_rate=48000,audio_channels=6,"
                       "audio_samples=480000") +
                 "audio_info,sample_type=int24,bytes_per_sample=3,channel_mask=63,"
                 "data_bytes=8640000,wav=1,w64=1\n"),
        // Two hours of 7.1 float at 48 kHz: 11 GB, beyond RIFF, which --w64 carries.
        info("of a track too long for wav",
             "frames 0\naudio_rate 48000\nsample_type float\nchannels 8\n"
             "audio_samples 345600000\n",
             clip_info("width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=0,fps_num=25,"
                       "fps_den=1,has_audio=1,audio_rate=48000,audio_channels=8,"
                       "audio_samples=345600000") +
                 "audio_info,sample_type=float,bytes_per_sample=4,channel_mask=,"
                 "data_bytes=11059200000,wav=0,w64=1\n"),
        // Sample types --wav refuses: the size where it is known, and wav=0.
        info("of 8-bit audio",
             "frames 0\naudio_rate 8000\nsample_type int8\nchannels 1\naudio_samples 10\n",
             clip_info("width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=0,fps_num=25,"
                       "fps_den=1,has_audio=1,audio_rate=8000,audio_channels=1,audio_samples=10") +
                 "audio_info,sample_type=int8,bytes_per_sample=1,channel_mask=,data_bytes=10,"
                 "wav=0,w64=0\n"),
        info("of an unknown sample type",
             "frames 0\naudio_rate 8000\nsample_type 3\nchannels 2\naudio_samples 10\n",
             clip_info("width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=0,fps_num=25,"
                       "fps_den=1,has_audio=1,audio_rate=8000,audio_channels=2,audio_samples=10") +
                 "audio_info,sample_type=unknown,bytes_per_sample=0,channel_mask=,data_bytes=,"
                 "wav=0,w64=0\n"),
        info("of a clip without audio whatever its channels say",
             "frames 3\naudio_rate 0\nchannels 6\naudio_samples 99\n",
             clip_info("width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=3,fps_num=25,"
                       "fps_den=1,has_audio=0,audio_rate=0,audio_channels=6,audio_samples=99")),
        info("of a negative frame count", "frames -5\n", plain_clip_info(-5)),
        info("of a negative sample count",
             "frames 0\naudio_rate 8000\nsample_type int16\nchannels 2\naudio_samples -3\n",
             clip_info("width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=0,fps_num=25,"
                       "fps_den=1,has_audio=1,audio_rate=8000,audio_channels=2,audio_samples=-3") +
                 "audio_info,sample_type=int16,bytes_per_sample=2,channel_mask=,data_bytes=,"
                 "wav=0,w64=0\n"),
        // The failures before the clip end as in every mode.
        refusal("info of a script that raises an error", "import error \"no such filter\"\n",
                {"--info", "{script}"}, 1, "no such filter\n"),
        refusal("info of a script without a clip", "import int 3\n", {"--info", "{script}"}, 3,
                "script did not return a clip\n"),
        refusal("info without a frame server", "frames 3\n", {"--info", "{script}"}, 2, "")
            .on_variant("")
            .with_stderr(any_stderr())
            .and_check(load_failure()),
        refusal("info without an environment", "create_env fail\n", {"--info", "{script}"}, 2,
                "failed to create Avisynth environment\n"),
    };
}

// --check-source with the expected value `expected`: frame 0 alone is fetched, unless the clip
// has no frame (status 13).
Case source_check(std::string name, std::string fixture, std::string expected, int status,
                  std::string out, std::string err) {
    // Status 13 is the no-frames refusal. Every other status in these cases comes after frame 0
    // has been fetched.
    const bool fetches = status != 13;
    return make_case("check-source " + name, std::move(fixture),
                     {"--check-source", expected, "{script}"}, status, text(std::move(out)),
                     std::move(err))
        .and_check([fetches](const RunResult& result, const Scratch&) {
            // Fetches are counted from the trace, so a second fetch of any frame fails the case
            // even when the output is right.
            const std::vector<std::string> fetched = trace_calls(result, {"avs_get_frame"});
            if (!fetches) {
                // For an empty or negative frame count the check must refuse before any fetch.
                EXPECT_TRUE(fetched.empty());
                return;
            }
            // ASSERT stops the lambda here, so fetched[0] below is read only when exactly one
            // fetch exists.
            ASSERT_EQ(fetched.size(), 1u);
            // rfind with position 0 checks that the line starts with the prefix. This also accepts
            // the "-> null" suffix a failing fetch adds.
            EXPECT_EQ(fetched[0].rfind("avs_get_frame clip 0", 0), 0u) << fetched[0];
        });
}

// Statuses: 0 prints "source_id=N", 15 is a mismatch, 14 is a missing key or map, 12 is a key of
// the wrong type, 13 means no frames and 5 is a failed fetch. The comparison covers all 64 bits:
// 4294967297 does not match 1. The expected value is read from its leading digits, so "abc" reads
// 0 and "12x" reads 12. A key on frame 1 does not count, so 0 can't match an absent key.
std::vector<Case> source_check_cases() {
    return {
        source_check("match of 2^32", "prop 0 qlv_source_id int 4294967296\n", "4294967296", 0,
                     "source_id=4294967296\n", ""),
        source_check("negative match", "prop 0 qlv_source_id int -7\n", "-7", 0, "source_id=-7\n",
                     ""),
        source_check("mismatch", "prop 0 qlv_source_id int 6\n", "5", 15, "",
                     "frame 0 has qlv_source_id 6, expected 5\n"),
        source_check("mismatch in the high bits", "prop 0 qlv_source_id int 4294967297\n", "1", 15,
                     "", "frame 0 has qlv_source_id 4294967297, expected 1\n"),
        source_check("absent never matches 0", "prop 1 qlv_source_id int 0\n", "0", 14, "",
                     "frame 0 is missing qlv_source_id\n"),
        source_check("held as data", "prop 0 qlv_source_id data \"5\"\n", "5", 12, "",
                     "failed to read qlv_source_id at frame 0\n"),
        source_check("no property map", "no_props 0\nprop 0 qlv_source_id int 5\n", "5", 14, "",
                     "frame 0 is missing qlv_source_id\n"),
        source_check("expected without digits reads 0", "prop 0 qlv_source_id int 0\n", "abc", 0,
                     "source_id=0\n", ""),
        source_check("expected with trailing letters", "prop 0 qlv_source_id int 12\n", "12x", 0,
                     "source_id=12\n", ""),
        source_check("only frame 0 counts",
                     "prop 0 qlv_source_id int 3\nprop 1-9 qlv_source_id int 4\n", "3", 0,
                     "source_id=3\n", ""),
        source_check("first element of an array", "prop 0 qlv_source_id int 8 9\n", "8", 0,
                     "source_id=8\n", ""),
        source_check("no frames", "frames 0\nprop * qlv_source_id int 1\n", "1", 13, "",
                     "script has no video frames\n"),
        source_check("negative frame count", "frames -4\n", "1", 13, "",
                     "script has no video frames\n"),
        source_check("frame 0 fails with text", "fail_frame 0 \"source offline\"\n", "1", 5, "",
                     "failed to get frame 0: source offline\n"),
        source_check("frame 0 fails without text", "fail_frame 0\n", "1", 5, "",
                     "failed to get frame 0\n"),
    };
}

// Every case of every list runs through this one test body. Case holds the full expectation, so
// the fixture itself has no state.
class Validation : public ::testing::TestWithParam<Case> {};
TEST_P(Validation, Run) { run_case(GetParam()); }

// CaseName turns each case's name into its test name within the suite.
INSTANTIATE_TEST_SUITE_P(Report, Validation, ::testing::ValuesIn(report_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Info, Validation, ::testing::ValuesIn(info_cases()), CaseName());
// The container cases are a separate suite; each track produces its --info, --wav and --w64 cases
// together.
INSTANTIATE_TEST_SUITE_P(ContainerLimits, Validation, ::testing::ValuesIn(container_limit_cases()),
                         CaseName());
// The source-check cases share the fixture. Their fetch count is checked in each case's own
// callback.
INSTANTIATE_TEST_SUITE_P(SourceCheck, Validation, ::testing::ValuesIn(source_check_cases()),
                         CaseName());

}  // namespace
}  // namespace e2e
