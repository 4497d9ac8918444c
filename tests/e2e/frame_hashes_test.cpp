// --frame-hashes: the file beside every frame form, byte for byte, its lines worked out here
// from the bytes the test frame server gives (fakeavs/pattern.h) with the test's own XXH3-128
// and its own placement of each frame's sound; the same lines from every form, the lines of the
// Y4M stream's own records, the sound's spans against the --wav stream of the clip, chunks
// against a linear pass, a line for every frame fetched, and what a refused or failed run leaves
// of the file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "fakeavs/pattern.h"
#include "run.h"
#include "streams.h"
#include "texts.h"
#include "xxh3_hex.h"

namespace e2e {
namespace {

const char* const kHashes = "{dir}/hashes.csv";
const char* const kHeader = kFrameHashesHeader;

// Packed RGB: one plane whose logical row 0 is the picture's last, hashed top-down.
FrameBytes packed_rgb(int row_size, int height) {
    return [row_size, height](int n) {
        std::string bytes;
        for (int row = height - 1; row >= 0; --row) {
            for (int b = 0; b < row_size; ++b) {
                bytes += static_cast<char>(fake_plane_byte(n, 1, row, b));
            }
        }
        return bytes;
    };
}

// The test frame server's own rate.
const LineTail kSilent25 = silent("1/25");

// The bytes of one sample of the frame server's sample type codes; 0 for a code of none.
int sample_bytes(int code) {
    switch (code) {
        case 1: return 1;
        case 2: return 2;
        case 4: return 3;
        case 8: return 4;
        case 16: return 4;
        default: return 0;
    }
}

// The samples the test frame server gives the clip for sample frames [from, to).
std::string clip_samples(const MkvClip& clip, int64_t from, int64_t to) {
    const SampleType type{clip.sample_type, "", "", sample_bytes(clip.sample_type), 0, "", 0};
    return audio_samples(type, clip.channels, from, to);
}

// The first sample at or after frame k's time at the clip's rate, ceil(k * fps_den * rate /
// fps_num), at most the sound's end.
int64_t first_sample(const MkvClip& clip, int64_t k) {
    const __int128 scaled = static_cast<__int128>(k) * clip.fps_den * clip.rate;
    const auto sample = static_cast<int64_t>((scaled + clip.fps_num - 1) / clip.fps_num);
    return std::min(sample, clip.samples);
}

// Frame n's sound by the clip's rate, the last frame's to the end of the sound.
std::pair<int64_t, int64_t> sample_span(const MkvClip& clip, int n) {
    return {first_sample(clip, n), n == clip.frames - 1 ? clip.samples : first_sample(clip, n + 1)};
}

// Whether the lines of the clip carry its sound.
bool sound_hashed(const MkvClip& clip) {
    return clip.rate > 0 && clip.fps_num != 0 && clip.fps_den != 0 && clip.channels > 0 &&
           clip.samples >= 0 && sample_bytes(clip.sample_type) != 0;
}

// The rest of each line of the clip: the frame's span of the sound and its samples' hash, and
// its own duration or one of the clip's rate, in lowest terms (none where a term is 0).
LineTail tail_of(const MkvClip& clip) {
    return [clip](int n) {
        std::string tail = ",";
        if (sound_hashed(clip)) {
            const auto [from, to] = sample_span(clip, n);
            tail += std::to_string(from) + "," + std::to_string(to) + "," +
                    xxh3_128_hex(clip_samples(clip, from, to));
        } else {
            tail += ",,";
        }
        const auto [num, den] = clip.duration(n);
        tail += ",";
        if (num > 0 && den > 0) {
            const int64_t divisor = std::gcd(num, den);
            tail += std::to_string(num / divisor) + "/" + std::to_string(den / divisor);
        }
        return tail;
    };
}

// The lines of a hashes file after its header, which must be there.
std::string lines_only(const std::string& file) {
    const std::string header = kHeader;
    EXPECT_EQ(file.compare(0, header.size(), header), 0) << file;
    return file.size() < header.size() ? std::string() : file.substr(header.size());
}

// The hashes file holds exactly `expected` (line feeds alone on every build); kAbsent: there is
// none.
Check writes_hashes(std::string expected) {
    return [expected](const RunResult&, const Scratch& scratch) {
        const std::string path = scratch.path("hashes.csv");
        if (expected == kAbsent) {
            EXPECT_FALSE(file_exists(path)) << read_file(path);
        } else {
            EXPECT_EQ(read_file(path), expected);
        }
    };
}

// A file a run before left where the run is to write its own.
const std::string kOlderFile =
    std::string(kHeader) + "0,00000000000000000000000000000000,,,,1/25\n";
void older_file_there(const Scratch& scratch, const std::string&) {
    scratch.write("hashes.csv", kOlderFile);
}

// The case's hashes file is a link to the full device.
void hashes_on_full_device(const Scratch& scratch, const std::string&) {
    ASSERT_EQ(symlink("/dev/full", scratch.path("hashes.csv").c_str()), 0);
}

std::vector<std::string> with_hashes(std::vector<std::string> args) {
    args.insert(args.begin(), {"--frame-hashes", kHashes});
    return args;
}

// The hashes file of a run that ends with `status`, whatever it prints.
std::string hashes_of_run(const std::string& name, const std::string& fixture,
                          const std::vector<std::string>& args, int status = 0) {
    Case run;
    run.name = name;
    run.fixture = fixture;
    run.args = with_hashes(args);
    run.status = status;
    run.out = any_stdout();
    run.err = any_stderr();
    std::string file;
    run = run.and_check([&file](const RunResult&, const Scratch& scratch) {
        file = read_file(scratch.path("hashes.csv"));
    });
    run_case(run);
    return file;
}

// A folder and a file name outside the ANSI code page: "Утка 鴨 🦆" and "хэши.csv".
const std::string kUnicodeFolder = "\xD0\xA3\xD1\x82\xD0\xBA\xD0\xB0 \xE9\xB4\xA8 \xF0\x9F\xA6\x86";
const std::string kUnicodeName = "\xD1\x85\xD1\x8D\xD1\x88\xD0\xB8.csv";

// A 4x2 4:2:0 clip of 4 frames, frames 1 and 3 marked dropped.
const char* const kClip =
    "width 4\nheight 2\nframes 4\nprop 1 qlv_drop_frame int 1\nprop 3 qlv_drop_frame int 1\n";

// A 4x2 4:2:0 clip of 4 frames at 25/1 with sound: `rate` samples a second of the sample type,
// `samples` in all.
MkvClip sound_clip(int rate, int sample_type, int channels, int64_t samples) {
    MkvClip clip;
    clip.width = 4;
    clip.height = 2;
    clip.frames = 4;
    clip.rate = rate;
    clip.sample_type = sample_type;
    clip.channels = channels;
    clip.samples = samples;
    return clip;
}

// The clip with frame `n` marked dropped.
MkvClip dropped(MkvClip clip, int n) {
    clip.dropped.insert(n);
    return clip;
}

// The clip with frames 1 and 2 of durations of their own (1 written as 2002/60000, 2 with a 0
// term, which leaves it the clip's) and frame 3 with a duration held as a float (the clip's too).
MkvClip own_durations(MkvClip clip) {
    clip.durations[1] = {2002, 60000};
    clip.durations[2] = {0, 5};
    clip.extra += "prop 3 _DurationNum float 1.5\nprop 3 _DurationDen int 2\n";
    return clip;
}

// The clip with a frame rate of 0/0 and frame 1 lasting 1/30 of a second.
MkvClip without_rate(MkvClip clip) {
    clip.fps_num = 0;
    clip.fps_den = 0;
    clip.durations[1] = {1, 30};
    return clip;
}

// A run of the 4x2 clip with sound whose file holds the lines of `frames` as the tests work them
// out.
Case sound_case(std::string name, const MkvClip& clip, std::vector<std::string> args,
                std::string err, std::vector<int> frames = frame_range(0, 4)) {
    const std::vector<Plane> small = planes_of(4, 2, video_format("yv12"));
    return make_case(std::move(name), clip.fixture(), with_hashes(std::move(args)), 0, any_stdout(),
                     std::move(err))
        .and_check(writes_hashes(hashes_file(frames, planar(small), tail_of(clip))));
}

std::vector<Case> frame_hashes_cases() {
    const std::vector<Plane> small = planes_of(4, 2, video_format("yv12"));
    std::vector<Plane> small_with_alpha = small;
    small_with_alpha.push_back({16, 4, 2});
    const std::string all_lines = hashes_file(frame_range(0, 4), planar(small));
    const std::string stream = y4m_header(4, 2, "25:1", "C420jpeg");
    const std::string info = plain_clip_info(4, 4, 2);
    return {
        // Every frame form, its own output as without the option.
        make_case("validate", kClip, with_hashes({"--validate", "{script}"}), 0,
                  text(info + "rendered=4\n"), "~progress qlv_progress 4\n")
            .and_check(writes_hashes(all_lines)),
        // The CSV keeps its own path and rows.
        make_case("validate-real with a csv", kClip,
                  with_hashes({"--validate-real", "{script}", "{csv}"}), 0,
                  text(info + "rendered=4\n"), "~progress qlv_progress 4\n")
            .writes_csv(kCsvHeader + std::string("0,,,0,,0,0,0,\n1,,,1,,0,0,0,\n2,,,0,,0,0,0,\n"
                                                 "3,,,1,,0,0,0,\n"))
            .and_check(writes_hashes(all_lines)),
        make_case("y4m", kClip, with_hashes({"--y4m", "{script}"}), 0,
                  bytes(stream + y4m_records(frame_range(0, 4), small)), "~progress qlv_render 4\n")
            .and_check(writes_hashes(all_lines)),
        // A line for every frame fetched: the dropped ones too.
        make_case("y4m-skip-drop", kClip, with_hashes({"--y4m-skip-drop", "25", "1", "{script}"}),
                  0, bytes(stream + y4m_records({0, 2}, small)), "~progress qlv_render 4\n")
            .and_check(writes_hashes(all_lines)),
        make_case("mkv", kClip, with_hashes({"--mkv", "{script}"}), 0, any_stdout(),
                  "~progress qlv_render 4\n")
            .and_check(writes_hashes(all_lines)),
        make_case("mkv-skip-drop", kClip, with_hashes({"--mkv-skip-drop", "{script}"}), 0,
                  any_stdout(), "~progress qlv_render 4\n")
            .and_check(writes_hashes(all_lines)),
        // A range: the clip's frame numbers.
        make_case("range", kClip, with_hashes({"--range", "1", "2", "--y4m", "{script}"}), 0,
                  bytes(stream + y4m_records({1, 2}, small)), "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({1, 2}, planar(small)))),
        make_case("range of validation", kClip,
                  with_hashes({"--range", "3", "3", "--validate", "{script}"}), 0,
                  text(plain_clip_info(4, 4, 2) + "rendered=1\n"), "~progress qlv_progress 1\n")
            .and_check(writes_hashes(hashes_file({3}, planar(small)))),
        // Beside the timecodes file and a script argument, in any order.
        make_case("with the timecodes file and an argument", "width 4\nheight 2\nframes ${n}\n",
                  {"--arg", "n=6", "--timecodes", "{dir}/t.txt", "--frame-hashes", kHashes,
                   "--range", "4", "5", "--mkv-skip-drop", "{script}"},
                  0, any_stdout(), "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({4, 5}, planar(small))))
            .and_check([](const RunResult&, const Scratch& scratch) {
                EXPECT_EQ(read_file(scratch.path("t.txt")),
                          "# timecode format v2\n0.000000\n40.000000\n"
                          "# qlv_frames 2 1/25 kept\n");
            }),

        // Formats the Y4M stream cannot carry: the frame server's planes as Matroska has them,
        // the same from --validate, which takes every format.
        make_case("bgr24 top-down", "format bgr24\nwidth 6\nheight 3\nframes 2\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, packed_rgb(18, 3)))),
        make_case("bgr24 top-down, padded and validated",
                  "format bgr24\nwidth 6\nheight 3\nframes 2\nplane Y pitch 32\n",
                  with_hashes({"--validate", "{script}"}), 0, any_stdout(),
                  "~progress qlv_progress 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, packed_rgb(18, 3)))),
        make_case("bgr32 with a negative pitch",
                  "format bgr32\nwidth 3\nheight 4\nframes 2\nplane Y pitch -16\n",
                  with_hashes({"--validate", "{script}"}), 0, any_stdout(),
                  "~progress qlv_progress 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, packed_rgb(12, 4)))),
        make_case("bgr64", "format bgr64\nwidth 2\nheight 2\nframes 2\n",
                  with_hashes({"--range", "1", "1", "--mkv", "{script}"}), 0, any_stdout(),
                  "~progress qlv_render 1\n")
            .and_check(writes_hashes(hashes_file({1}, packed_rgb(16, 2)))),
        make_case("rgbap alpha last", "format rgbap\nwidth 4\nheight 2\nframes 3\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 3\n")
            .and_check(writes_hashes(hashes_file(
                frame_range(0, 3), planar({{1, 4, 2}, {2, 4, 2}, {4, 4, 2}, {16, 4, 2}})))),
        make_case("y16", "format y16\nwidth 4\nheight 2\nframes 3\nplane Y pitch -64\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 3\n")
            .and_check(writes_hashes(hashes_file(frame_range(0, 3), planar({{1, 8, 2}})))),
        // Float samples, four bytes each: no stream carries them, the validation forms do.
        make_case("yuv420ps", "format yuv420ps\nwidth 4\nheight 2\nframes 2\n",
                  with_hashes({"--validate-real", "{script}"}), 0, any_stdout(),
                  "~progress qlv_progress 2\n")
            .and_check(
                writes_hashes(hashes_file({0, 1}, planar({{1, 16, 2}, {2, 8, 1}, {4, 8, 1}})))),
        // Every plane: YUVA with its alpha plane, which the Y4M record leaves out.
        make_case("yuva420 with its alpha plane", "format yuva420\nwidth 4\nheight 2\nframes 2\n",
                  with_hashes({"--y4m", "{script}"}), 0, bytes(stream + y4m_records({0, 1}, small)),
                  "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, planar(small_with_alpha)))),
        make_case("yuva420 with its alpha plane, in Matroska",
                  "format yuva420\nwidth 4\nheight 2\nframes 2\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, planar(small_with_alpha)))),

        // The frame's sound by the clip's rate, its samples as the frame server gives them, in
        // every form; 1920 samples a frame at 48 kHz, 1764 at 44.1 kHz.
        sound_case("sound shorter than the picture", sound_clip(48000, 2, 2, 5000),
                   {"--validate", "{script}"}, "~progress qlv_progress 4\n"),
        sound_case("int24 sound longer than the picture", sound_clip(44100, 4, 3, 10000),
                   {"--y4m", "{script}"}, "~progress qlv_render 4\n")
            .with_stdout(bytes(stream + y4m_records(frame_range(0, 4), small))),
        sound_case("float sound, a frame dropped", dropped(sound_clip(48000, 16, 2, 7680), 1),
                   {"--y4m-skip-drop", "25", "1", "{script}"}, "~progress qlv_render 4\n")
            .with_stdout(bytes(stream + y4m_records({0, 2, 3}, small))),
        // 8-bit samples, which the streams refuse, are hashed as they come.
        sound_case("int8 sound", sound_clip(8000, 1, 1, 1280), {"--validate-real", "{script}"},
                   "~progress qlv_progress 4\n"),
        sound_case("int32 sound in Matroska", sound_clip(48000, 8, 2, 7000), {"--mkv", "{script}"},
                   "~progress qlv_render 4\n"),
        sound_case("int32 sound of a range in Matroska", sound_clip(48000, 8, 2, 7680),
                   {"--range", "1", "2", "--mkv", "{script}"}, "~progress qlv_render 2\n", {1, 2}),
        sound_case("sound of a range", sound_clip(44100, 2, 2, 7056),
                   {"--range", "2", "3", "--validate", "{script}"}, "~progress qlv_progress 2\n",
                   {2, 3}),
        // A frame's own duration in lowest terms; one that is not two integers above 0 is the
        // clip's frame.
        sound_case("durations of their own", own_durations(sound_clip(48000, 2, 2, 7680)),
                   {"--validate", "{script}"}, "~progress qlv_progress 4\n"),
        // Sound the lines cannot place or size: its columns empty, nothing fetched.
        sound_case("sample type of no size", sound_clip(48000, 3, 2, 7680),
                   {"--validate", "{script}"}, "~progress qlv_progress 4\n")
            .never_calls({"avs_get_audio"}),
        sound_case("sound without a channel", sound_clip(48000, 2, 0, 7680), {"--y4m", "{script}"},
                   "~progress qlv_render 4\n")
            .never_calls({"avs_get_audio"}),
        // A clip without a rate: no place for its sound, and a duration only where the frame
        // has its own, or, under --y4m-skip-drop, one of the command line's rate.
        sound_case("clip without a rate", without_rate(sound_clip(48000, 2, 2, 7680)),
                   {"--validate", "{script}"}, "~progress qlv_progress 4\n")
            .never_calls({"avs_get_audio"}),
        make_case(
            "clip without a rate under y4m-skip-drop",
            without_rate(sound_clip(48000, 2, 2, 7680)).fixture(),
            with_hashes({"--y4m-skip-drop", "30", "1", "{script}"}), 0,
            bytes(y4m_header(4, 2, "30:1", "C420jpeg") + y4m_records(frame_range(0, 4), small)),
            "~progress qlv_render 4\n")
            .never_calls({"avs_get_audio"})
            .and_check(
                writes_hashes(hashes_file(frame_range(0, 4), planar(small), silent("1/30")))),
        // Without --frame-hashes the forms that carry no sound fetch none.
        make_case("validate without the option", sound_clip(48000, 2, 2, 7680).fixture(),
                  {"--validate", "{script}"}, 0, any_stdout(), "~progress qlv_progress 4\n")
            .never_calls({"avs_get_audio"}),
        make_case("y4m without the option", sound_clip(48000, 2, 2, 7680).fixture(),
                  {"--y4m", "{script}"}, 0, bytes(stream + y4m_records(frame_range(0, 4), small)),
                  "~progress qlv_render 4\n")
            .never_calls({"avs_get_audio"}),

        // A path outside the ANSI code page of the Windows builds: created at its Unicode name,
        // and named in UTF-8 by the message of a file that cannot be created.
        make_case(
            "file at a path outside the ANSI code page", kClip,
            {"--frame-hashes", "{dir}/" + kUnicodeFolder + "/" + kUnicodeName, "--y4m", "{script}"},
            0, bytes(stream + y4m_records(frame_range(0, 4), small)), "~progress qlv_render 4\n")
            .script_named(kUnicodeFolder + "/clip.fixture")
            .and_check([all_lines](const RunResult&, const Scratch& scratch) {
                EXPECT_EQ(read_file(scratch.path(kUnicodeFolder + "/" + kUnicodeName)), all_lines);
            }),
        refusal("file in a missing folder outside the ANSI code page", kClip,
                {"--frame-hashes", "{dir}/" + kUnicodeFolder + "/missing/" + kUnicodeName, "--mkv",
                 "{script}"},
                11,
                "failed to open frame hashes file for writing: {dir}/" + kUnicodeFolder +
                    "/missing/" + kUnicodeName + "\n")
            .script_named(kUnicodeFolder + "/clip.fixture")
            .never_calls({"avs_get_frame"}),
        // A Matroska run of a clip without video fetches no frame: the file has its header alone.
        make_case("clip without video",
                  "width 0\nheight 0\nframes 3\naudio_rate 8000\n"
                  "sample_type int16\nchannels 1\naudio_samples 10\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 0\n")
            .never_calls({"avs_get_frame"})
            .and_check(writes_hashes(kHeader)),

        // The file is created before the opening progress line: one that cannot be created or
        // written ends the run before any fetch.
        refusal("file in a missing folder", kClip,
                {"--frame-hashes", "{dir}/missing/hashes.csv", "--y4m", "{script}"}, 11,
                "failed to open frame hashes file for writing: {dir}/missing/hashes.csv\n")
            .never_calls({"avs_get_frame"}),
        make_case("file in a missing folder, after the clip_info line", kClip,
                  {"--frame-hashes", "{dir}/missing/hashes.csv", "--validate", "{script}"}, 11,
                  text(info),
                  "failed to open frame hashes file for writing: {dir}/missing/hashes.csv\n")
            .never_calls({"avs_get_frame"}),
        refusal("file on a full device", kClip, with_hashes({"--mkv", "{script}"}), 16,
                "failed to write frame hashes file: {dir}/hashes.csv\n")
            .given(hashes_on_full_device)
            .never_calls({"avs_get_frame"}),
        // A pixel type that names no format, and format queries that name none either.
        // Refused before anything of the run is written: no clip_info line, no CSV.
        refusal("pixel type of no format",
                "width 4\nheight 2\nframes 4\npixel_type 0\n"
                "is_420 0\nis_yv12 0\n",
                with_hashes({"--validate", "{script}"}), 4,
                "unsupported Avisynth pixel format for frame hashes: 0\n")
            .given(older_file_there)
            .never_calls({"avs_get_frame"})
            .and_check(writes_hashes(kOlderFile)),
        // A run its stream refuses, or a range the clip does not hold, leaves the file a run
        // before left there as it was.
        refusal("clip without a Y4M tag", "format yv411\nwidth 4\nheight 2\nframes 2\n",
                with_hashes({"--y4m", "{script}"}), 4,
                "~progress-open qlv_render 2\n"
                "unsupported Avisynth pixel format for Y4M output: -1610611959\n")
            .given(older_file_there)
            .never_calls({"avs_get_frame"})
            .and_check(writes_hashes(kOlderFile)),
        refusal("clip Matroska cannot carry", "format yuv420ps\nwidth 4\nheight 2\nframes 2\n",
                with_hashes({"--mkv-skip-drop", "{script}"}), 4,
                "~progress-open qlv_render 2\n"
                "unsupported Avisynth pixel format for Matroska output: YUV420PS\n")
            .given(older_file_there)
            .never_calls({"avs_get_frame"})
            .and_check(writes_hashes(kOlderFile)),
        refusal("range past the clip", kClip,
                with_hashes({"--range", "2", "4", "--validate", "{script}"}), 2,
                "frame range 2-4 reaches past the clip's last frame; the clip has 4 frames\n")
            .given(older_file_there)
            .and_check(writes_hashes(kOlderFile)),
        refusal("range past the clip, no file", kClip,
                with_hashes({"--range", "2", "4", "--y4m", "{script}"}), 2,
                "frame range 2-4 reaches past the clip's last frame; the clip has 4 frames\n")
            .and_check(writes_hashes(kAbsent)),

        // A failed fetch and an ending the frame server forces keep the lines before them.
        make_case("frame server that exits at frame 3",
                  "width 4\nheight 2\nframes 6\n"
                  "crash frame 3 exit\n",
                  with_hashes({"--y4m", "{script}"}), 5,
                  bytes(stream + y4m_records(frame_range(0, 3), small)), "")
            .with_stderr(ends_with("frame server ended abnormally at frame 3: exit()\n"))
            .and_check(writes_hashes(hashes_file(frame_range(0, 3), planar(small)))),
        make_case("frame server that aborts at frame 3",
                  "width 4\nheight 2\nframes 6\n"
                  "crash frame 3 abort\n",
                  with_hashes({"--mkv", "{script}"}), 5, any_stdout(), "")
            .with_stderr(ends_with("frame server ended abnormally at frame 3: abort()\n"))
            .and_check(writes_hashes(hashes_file(frame_range(0, 3), planar(small)))),
        make_case("failed fetch of frame 3", "width 4\nheight 2\nframes 6\nfail_frame 3\n",
                  with_hashes({"--validate", "{script}", "{csv}"}), 5,
                  text(plain_clip_info(6, 4, 2)), "")
            .with_stderr(ends_with("failed to get frame 3\n"))
            .writes_csv(kCsvHeader + plain_rows(0, 3))
            .and_check(writes_hashes(hashes_file(frame_range(0, 3), planar(small)))),
        // The sound of a frame is fetched after the frame's stream: a fetch of it that fails, or
        // an ending in it, ends the run as the sound's (status 9), the lines before kept.
        make_case("failed fetch of frame 2's sound",
                  sound_clip(48000, 2, 2, 7680).fixture() + "fail_audio 4000\n",
                  with_hashes({"--validate", "{script}", "{csv}"}), 9, any_stdout(), "")
            .with_stderr(ends_with("failed to get audio at sample 3840\n"))
            .and_check(writes_hashes(
                hashes_file({0, 1}, planar(small), tail_of(sound_clip(48000, 2, 2, 7680))))),
        make_case("frame server that aborts in frame 2's sound",
                  sound_clip(48000, 2, 2, 7680).fixture() + "crash audio 4000 abort\n",
                  with_hashes({"--y4m", "{script}"}), 9,
                  bytes(stream + y4m_records(frame_range(0, 3), small)), "")
            .with_stderr(ends_with("frame server ended abnormally at audio sample 3840: abort()\n"))
            .and_check(writes_hashes(
                hashes_file({0, 1}, planar(small), tail_of(sound_clip(48000, 2, 2, 7680))))),
        // A validation run's runner log ends as the sound's.
        make_case("frame server that exits in frame 2's sound, validated",
                  sound_clip(48000, 2, 2, 7680).fixture() + "crash audio 4000 exit\n",
                  with_hashes({"--validate-real", "{script}", "{csv}"}), 9, any_stdout(), "")
            .with_stderr(ends_with("frame server ended abnormally at audio sample 3840: exit()\n"))
            .logs(validation_log(4, {0}, "exit: 9\n"))
            .and_check(writes_hashes(
                hashes_file({0, 1}, planar(small), tail_of(sound_clip(48000, 2, 2, 7680))))),
    };
}

class FrameHashes : public ::testing::TestWithParam<Case> {};
TEST_P(FrameHashes, Run) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(FrameHashes, FrameHashes, ::testing::ValuesIn(frame_hashes_cases()),
                         CaseName());

// The records of a YUV4MPEG2 stream of `record_size` bytes a frame, each hashed as it stands
// after its "FRAME\n".
std::vector<std::string> record_hashes(const std::string& stream, std::size_t record_size) {
    std::vector<std::string> hashes;
    std::size_t at = stream.find('\n');
    EXPECT_NE(at, std::string::npos) << "no header line";
    for (++at; at < stream.size(); at += 6 + record_size) {
        EXPECT_EQ(stream.compare(at, 6, "FRAME\n"), 0) << "no record at byte " << at;
        EXPECT_LE(at + 6 + record_size, stream.size()) << "a record cut short";
        hashes.push_back(xxh3_128_hex(stream.substr(at + 6, record_size)));
    }
    return hashes;
}

// One line of a frames hashes file, split into its columns.
struct Line {
    std::string picture, audio_start, audio_end, audio, duration;
};

// The lines of the file by frame number, checking the header and each line's shape.
std::map<int, Line> lines_of(const std::string& file) {
    std::map<int, Line> lines;
    const std::vector<std::string> all = split_lines(file);
    EXPECT_FALSE(all.empty());
    if (all.empty()) return lines;
    EXPECT_EQ(all[0] + "\n", kHeader);
    auto is_hash = [](const std::string& text) {
        return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    for (std::size_t i = 1; i < all.size(); ++i) {
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t comma; (comma = all[i].find(',', from)) != std::string::npos;) {
            fields.push_back(all[i].substr(from, comma - from));
            from = comma + 1;
        }
        fields.push_back(all[i].substr(from));
        EXPECT_EQ(fields.size(), 6u) << all[i];
        if (fields.size() != 6) continue;
        EXPECT_TRUE(is_hash(fields[1])) << all[i];
        EXPECT_TRUE(fields[4].empty() || is_hash(fields[4])) << all[i];
        lines[std::stoi(fields[0])] = {fields[1], fields[2], fields[3], fields[4], fields[5]};
    }
    return lines;
}

// Every frame form gives the same file for the same frames, and the Y4M forms' pictures are the
// hashes of their own records: a 10-bit clip whose rows carry padding, one of its planes
// bottom-up, with a dropped frame the skip-drop forms leave out of the stream but not out of
// the file, a frame of its own duration and 44.1 kHz sound of three int24 channels, longer than
// the picture. Each file is the one the tests work out.
TEST(FrameHashesOfEveryForm, AreTheSameAndThoseOfTheY4mRecords) {
    MkvClip clip;
    clip.preset = "yuv420p10";
    clip.frames = 5;
    clip.dropped = {2};
    clip.durations[3] = {1001, 60000};
    clip.rate = 44100;
    clip.sample_type = 4;
    clip.channels = 3;
    clip.samples = 9000;
    clip.extra = "plane U pitch -64\n";
    const std::size_t record_size = 8 * 2 * 4 + 2 * (4 * 2 * 2);
    const std::string expected = hashes_file(
        frame_range(0, 5), planar(planes_of(8, 4, video_format("yuv420p10"))), tail_of(clip));
    const std::vector<std::vector<std::string>> forms = {
        {"--validate", "{script}"}, {"--validate-real", "{script}", "{csv}"},
        {"--y4m", "{script}"},      {"--y4m-skip-drop", "50", "1", "{script}"},
        {"--mkv", "{script}"},      {"--mkv-skip-drop", "{script}"},
    };
    for (const std::vector<std::string>& form : forms) {
        SCOPED_TRACE(form[0]);
        Case run;
        run.name = form[0];
        run.fixture = clip.fixture();
        run.args = with_hashes(form);
        run.status = 0;
        run.out = any_stdout();
        run.err = any_stderr();
        std::string file;
        std::vector<std::string> records;
        run = run.and_check([&](const RunResult& result, const Scratch& scratch) {
            file = read_file(scratch.path("hashes.csv"));
            if (form[0].rfind("--y4m", 0) == 0) records = record_hashes(result.out, record_size);
        });
        run_case(run);
        EXPECT_EQ(file, expected);
        std::map<int, Line> lines = lines_of(file);
        ASSERT_EQ(lines.size(), 5u) << file;
        if (form[0] == "--y4m") {
            ASSERT_EQ(records.size(), 5u);
            for (int n = 0; n < 5; ++n) EXPECT_EQ(records[n], lines[n].picture) << "frame " << n;
        }
        if (form[0] == "--y4m-skip-drop") {
            ASSERT_EQ(records.size(), 4u);
            const int kept[] = {0, 1, 3, 4};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(records[i], lines[kept[i]].picture) << "frame " << kept[i];
        }
    }
    // And they are the frames' own: no two frames of the clip share a picture or a sound.
    const std::map<int, Line> lines = lines_of(expected);
    for (const auto& [n, line] : lines) {
        for (const auto& [m, other] : lines) {
            if (m == n) continue;
            EXPECT_NE(line.picture, other.picture) << n << " and " << m;
            EXPECT_NE(line.audio, other.audio) << n << " and " << m;
        }
    }
}

// The sound of the lines is the --wav stream's: each line's span of sample frames, cut from the
// samples the runner's own --wav run of the clip writes, hashes to the line's sound, and the
// spans follow each other from the first sample to the last. At 30000/1001 and 24000/1001, at
// 44.1 and 48 kHz, integer and float samples, sound shorter and longer than the picture.
TEST(FrameHashesOfEveryForm, HashTheSamplesTheWavStreamCarries) {
    struct Row {
        const char* name;
        uint32_t fps_num, fps_den;
        int frames, rate, sample_type, channels;
        int64_t samples;
    };
    const Row rows[] = {
        {"30000/1001, 44.1 kHz int24, three channels, longer", 30000, 1001, 9, 44100, 4, 3, 16000},
        {"24000/1001, 48 kHz float stereo, shorter", 24000, 1001, 9, 48000, 16, 2, 15000},
        {"30000/1001, 48 kHz int16 mono, as long", 30000, 1001, 10, 48000, 2, 1, 16016},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MkvClip clip = sound_clip(row.rate, row.sample_type, row.channels, row.samples);
        clip.fps_num = row.fps_num;
        clip.fps_den = row.fps_den;
        clip.frames = row.frames;
        Case wav = make_case(row.name, clip.fixture(), {"--wav", "{script}"}, 0, any_stdout(), "");
        RunResult kept;
        run_case(wav, &kept);
        const std::size_t align =
            static_cast<std::size_t>(row.channels * sample_bytes(row.sample_type));
        ASSERT_EQ(kept.out.size(), 44 + align * static_cast<std::size_t>(row.samples));
        const std::string samples = kept.out.substr(44);
        const std::map<int, Line> lines =
            lines_of(hashes_of_run(row.name, clip.fixture(), {"--validate-real", "{script}"}));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(row.frames));
        int64_t next = 0;
        for (const auto& [n, line] : lines) {
            const int64_t from = std::stoll(line.audio_start), to = std::stoll(line.audio_end);
            EXPECT_EQ(from, next) << "frame " << n;
            ASSERT_LE(from, to) << "frame " << n;
            EXPECT_EQ(line.audio,
                      xxh3_128_hex(samples.substr(static_cast<std::size_t>(from) * align,
                                                  static_cast<std::size_t>(to - from) * align)))
                << "frame " << n;
            next = to;
        }
        EXPECT_EQ(next, row.samples);
    }
}

// Chunks of a variable-rate clip with sound give, frame for frame, the lines of the linear pass,
// whichever form each is and wherever it starts: the frames' pictures, their sound by the
// clip's rate (not by the frames' times, which a chunk cannot know before its start) and their
// own durations. The linear pass's lines are the ones the tests work out.
TEST(FrameHashesOfEveryForm, OfChunksAreTheLinearPasssLines) {
    MkvClip longer = variable_rate_clip();  // twelve frames, about 0.4 s at the clip's rate
    longer.dropped = {3, 8};
    longer.rate = 44100;
    longer.sample_type = 2;
    longer.channels = 2;
    longer.samples = 20000;
    MkvClip shorter = longer;
    shorter.rate = 48000;
    shorter.sample_type = 16;
    shorter.samples = 12345;
    struct Chunk {
        int first, last;
        std::vector<std::string> form;
    };
    const std::vector<Chunk> chunks = {
        {0, 2, {"--mkv", "{script}"}},
        {3, 5, {"--y4m", "{script}"}},
        {6, 6, {"--validate", "{script}"}},
        {7, 9, {"--timecodes", "{dir}/t.txt", "--mkv-skip-drop", "{script}"}},
        {10, 11, {"--y4m-skip-drop", "30000", "1001", "{script}"}},
    };
    for (const MkvClip& clip : {longer, shorter}) {
        SCOPED_TRACE(std::to_string(clip.rate) + " Hz, " + std::to_string(clip.samples) +
                     " samples");
        const std::string linear =
            hashes_of_run("linear", clip.fixture(), {"--validate-real", "{script}"});
        EXPECT_EQ(linear,
                  hashes_file(frame_range(0, 12), planar(planes_of(8, 4, video_format("yv12"))),
                              tail_of(clip)));
        std::string joined;
        for (const Chunk& chunk : chunks) {
            std::vector<std::string> args = {"--range", std::to_string(chunk.first),
                                             std::to_string(chunk.last)};
            args.insert(args.end(), chunk.form.begin(), chunk.form.end());
            joined +=
                lines_only(hashes_of_run(chunk.form[chunk.form.size() - 2], clip.fixture(), args));
        }
        EXPECT_EQ(joined, lines_only(linear));
    }
}

// Every plane is hashed: clips that differ in their alpha plane alone (the test frame server's
// `plane A xor`) have other pictures in every line, though their YUV4MPEG2 streams, which leave
// alpha out, are the same; the sound and the times are the same.
TEST(FrameHashesOfEveryForm, ChangeWithTheAlphaPlaneAlone) {
    struct Row {
        const char* preset;
        int width, height;
        std::vector<Plane> planes;  // alpha last
        bool y4m;
    };
    const Row rows[] = {
        {"yuva420", 4, 2, {{1, 4, 2}, {2, 2, 1}, {4, 2, 1}, {16, 4, 2}}, true},
        {"yuva422p10", 8, 4, {{1, 16, 4}, {2, 8, 4}, {4, 8, 4}, {16, 16, 4}}, true},
        {"rgbap16", 4, 2, {{1, 8, 2}, {2, 8, 2}, {4, 8, 2}, {16, 8, 2}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.preset);
        MkvClip clip = sound_clip(48000, 2, 2, 5760);
        clip.preset = row.preset;
        clip.width = row.width;
        clip.height = row.height;
        clip.frames = 3;
        MkvClip changed = clip;
        changed.extra = "plane A xor 1\n";
        const std::vector<Plane> planes = row.planes;
        const FrameBytes xored = [planes](int n) {
            std::string bytes = frame_planes(n, planes);
            const std::size_t alpha =
                static_cast<std::size_t>(planes[3].row_size * planes[3].height);
            for (std::size_t i = bytes.size() - alpha; i < bytes.size(); ++i) bytes[i] ^= 1;
            return bytes;
        };
        const std::vector<std::string> form = {row.y4m ? "--y4m" : "--validate", "{script}"};
        const std::string plain_file = hashes_of_run("plain", clip.fixture(), form);
        const std::string changed_file = hashes_of_run("changed", changed.fixture(), form);
        EXPECT_EQ(plain_file, hashes_file(frame_range(0, 3), planar(planes), tail_of(clip)));
        EXPECT_EQ(changed_file, hashes_file(frame_range(0, 3), xored, tail_of(changed)));
        const std::map<int, Line> plain = lines_of(plain_file), other = lines_of(changed_file);
        ASSERT_EQ(plain.size(), 3u);
        ASSERT_EQ(other.size(), 3u);
        for (int n = 0; n < 3; ++n) {
            EXPECT_NE(plain.at(n).picture, other.at(n).picture) << "frame " << n;
            EXPECT_EQ(plain.at(n).audio, other.at(n).audio) << "frame " << n;
            EXPECT_EQ(plain.at(n).duration, other.at(n).duration) << "frame " << n;
        }
        if (!row.y4m) continue;
        // The streams that leave alpha out are the same.
        std::string streams[2];
        for (int i = 0; i < 2; ++i) {
            RunResult kept;
            run_case(make_case(row.preset, (i == 0 ? clip : changed).fixture(),
                               {"--y4m", "{script}"}, 0, any_stdout(), "")
                         .with_stderr(any_stderr()),
                     &kept);
            streams[i] = kept.out;
        }
        EXPECT_EQ(streams[0], streams[1]);
    }
}

// A chunk that starts at a seek point its source lands beside (seek_drift) gives other lines
// from its first frame on, for every frame it drifts, while the same frames of a linear pass
// and of a chunk from a key frame are the clip's own.
TEST(FrameHashesOfEveryForm, ShowWhereASourceThatSeeksInexactlyDrifts) {
    const std::string fixture = "width 8\nheight 4\nframes 12\nseek_drift 4\n";
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    auto file_of = [&](const std::string& name, std::vector<std::string> args) {
        return hashes_of_run(name, fixture, args);
    };
    // Linear: every frame exact.
    EXPECT_EQ(file_of("linear", {"--validate-real", "{script}"}),
              hashes_file(frame_range(0, 12), planar(planes)));
    EXPECT_EQ(file_of("from a key frame", {"--range", "4", "9", "--y4m", "{script}"}),
              hashes_file(frame_range(4, 10), planar(planes)));
    // From frame 6: frames 6 and 7 drift, 8 on are exact.
    const FrameBytes drifted = [&planes](int n) {
        std::string bytes = frame_planes(n, planes);
        for (char& c : bytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ kSeekDriftXor);
        return bytes;
    };
    EXPECT_EQ(file_of("from a seek point", {"--range", "6", "9", "--mkv", "{script}"}),
              hashes_file({6, 7}, drifted) +
                  hashes_file({8, 9}, planar(planes)).substr(std::string(kHeader).size()));
}

}  // namespace
}  // namespace e2e
