// --mkv and --mkv-skip-drop: the Matroska stream byte for byte, against the stream that the tests'
// own EBML writer builds for the clip (streams.h): the header and its tracks (colour, fields,
// the pixels' shape, the mastering display, the language), each frame's Cluster at its exact
// time, the sound between the frames in blocks, ranges, dropped frames; each of these into a
// pipe and into a file, which also gets its SeekHead, Duration, DefaultDuration where every
// frame lasts as long, and Cues; then where in a file the stream goes, what a failed fetch
// keeps, the refusals, and the timecodes file beside the stream.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "streams.h"

namespace e2e {
namespace {

const char* const kTimecodes = "{dir}/timecodes.txt";

// The arguments of a run: the form, --range and --timecodes where given, then the script.
std::vector<std::string> mkv_args(const MkvRun& run, bool timecodes = false) {
    std::vector<std::string> args;
    if (run.range) {
        args = {"--range", std::to_string(run.range->first), std::to_string(run.range->second)};
    }
    if (timecodes) {
        args.push_back("--timecodes");
        args.push_back(kTimecodes);
    }
    args.push_back(run.skip_drop ? "--mkv-skip-drop" : "--mkv");
    args.push_back("{script}");
    return args;
}

// The progress lines of a run over `frames` frames.
std::string progress(int frames) {
    return frames == 0 ? "qlv_render,0,0,100.00,0.000,0.000\n"
                       : "~progress qlv_render " + std::to_string(frames) + "\n";
}

int frames_of(const MkvClip& clip, const MkvRun& run) {
    if (clip.width == 0) return 0;
    return run.range ? run.range->second - run.range->first + 1 : clip.frames;
}

// A run that completes with exactly the stream the tests' writer builds for the clip: into a
// pipe, front to back; into a file that can seek, with the header's room filled at the end.
Case stream(std::string name, const MkvClip& clip, MkvRun run = {},
            MkvOutput output = MkvOutput::pipe) {
    return make_case(std::move(name), clip.fixture(), mkv_args(run), 0,
                     bytes(mkv_stream(clip, run, output)), progress(frames_of(clip, run)))
        .stdout_to(output == MkvOutput::pipe ? Output::Piped : Output::Captured);
}

// One row of the stream table, run both ways.
struct StreamRow {
    std::string name;
    MkvClip clip;
    MkvRun run;
};

// The timecodes file of the run's kept frames as the tests work it out: milliseconds with six
// decimals of each kept frame's start.
std::string timecodes_of(const MkvTimes& times) {
    std::string text = "# timecode format v2\n";
    for (std::size_t i = 0; i < times.frame.size(); ++i) {
        if (!times.kept[i]) continue;
        char line[48];
        std::snprintf(line, sizeof line, "%llu.%06llu\n",
                      static_cast<unsigned long long>(times.start_ns[i] / 1000000),
                      static_cast<unsigned long long>(times.start_ns[i] % 1000000));
        text += line;
    }
    return text;
}

Check file_holds(std::string expected) {
    return [expected](const RunResult&, const Scratch& scratch) {
        EXPECT_EQ(read_file(scratch.path("timecodes.txt")), expected);
    };
}

// A 16x8 clip at 30000/1001 with 48 kHz stereo sound a little longer than its frames.
MkvClip with_audio() {
    MkvClip clip;
    clip.width = 16;
    clip.height = 8;
    clip.frames = 4;
    clip.fps_num = 30000;
    clip.fps_den = 1001;
    clip.rate = 48000;
    clip.sample_type = kInt16.code;
    clip.channels = 2;
    clip.samples = 8000;
    return clip;
}

// The variable-rate clip with 24-bit mono sound at 44.1 kHz over all of it.
MkvClip variable_rate() {
    MkvClip clip = variable_rate_clip();
    clip.rate = 44100;
    clip.sample_type = kInt24.code;
    clip.channels = 1;
    clip.samples = 38000;
    return clip;
}

StreamRow row(std::string name, const MkvClip& clip, MkvRun run = {}) {
    return {std::move(name), clip, run};
}

std::vector<StreamRow> stream_rows() {
    std::vector<StreamRow> cases;
    cases.push_back(row("8-bit 4:2:0 with audio", with_audio()));
    cases.push_back(row("variable rate with audio", variable_rate()));
    {
        MkvClip clip;
        clip.width = 4;
        clip.height = 2;
        cases.push_back(row("video alone", clip));
    }
    // Packed RGB: the frame server's rows bottom-up, the stream's top-down; YUY2 as it is.
    for (const char* preset : {"bgr24", "bgr32", "bgr48", "bgr64", "yuy2"}) {
        MkvClip clip;
        clip.preset = preset;
        clip.width = 6;
        clip.height = 4;
        clip.frames = 2;
        cases.push_back(row(std::string("packed ") + preset, clip));
    }
    {
        // Planar RGB goes G, B, R and alpha; 4:1:1 keeps its quarter-width chroma.
        MkvClip clip;
        clip.preset = "rgbap10";
        clip.frames = 2;
        cases.push_back(row("planar RGB with alpha", clip));
        clip.preset = "yv411";
        cases.push_back(row("4:1:1", clip));
    }
    {
        // The sound alone: track 1, blocks of 65536 sample frames.
        MkvClip clip;
        clip.width = 0;
        clip.frames = 0;
        clip.rate = 48000;
        clip.sample_type = kFloat.code;
        clip.channels = 6;
        clip.samples = 150000;
        cases.push_back(row("audio alone in blocks", clip));
        clip.sample_type = kInt32.code;
        clip.samples = 0;
        cases.push_back(row("audio alone without samples", clip));
        // Frames the clip claims without a picture carry nothing.
        clip.frames = 5;
        clip.samples = 10;
        cases.push_back(row("audio alone with frames", clip));
    }
    {
        // A picture of no frames with sound: the video track, then the sound.
        MkvClip clip;
        clip.frames = 0;
        clip.rate = 8000;
        clip.sample_type = kInt16.code;
        clip.channels = 1;
        clip.samples = 100;
        cases.push_back(row("no frames with audio", clip));
    }
    {
        // A frame of two seconds holds more sound than a block.
        MkvClip clip;
        clip.frames = 2;
        clip.fps_num = 1;
        clip.fps_den = 2;
        clip.rate = 48000;
        clip.sample_type = kInt16.code;
        clip.channels = 1;
        clip.samples = 200000;
        cases.push_back(row("a frame's sound in blocks", clip));
    }
    {
        // Colour and fields from the first frame's properties; frame 1's are not read.
        MkvClip clip;
        clip.preset = "yuv420p10";
        clip.frames = 2;
        clip.matrix = 1;
        clip.color_range = 0;
        clip.transfer = 16;
        clip.primaries = 9;
        clip.chroma_location = 2;
        clip.field_based = 1;
        clip.extra = "prop 1 _Matrix int 6\nprop 1 _FieldBased int 2\n";
        cases.push_back(row("colour and bottom field first", clip));
        clip.matrix = 0;
        clip.color_range = 1;
        clip.transfer = -1;
        clip.primaries = 255;
        clip.chroma_location = 4;
        clip.field_based = 2;
        clip.extra = "";
        cases.push_back(row("limited range and top field first", clip));
        clip.matrix = -1;
        clip.color_range = -1;
        clip.primaries = -1;
        clip.chroma_location = 1;
        clip.field_based = 0;
        cases.push_back(row("progressive and centred chroma", clip));
        for (int location : {0, 3, 5}) {
            clip.chroma_location = location;
            clip.field_based = -1;
            cases.push_back(row("chroma location " + std::to_string(location), clip));
        }
        // Values Matroska has no element for, and properties of another type, are left out.
        MkvClip plain;
        plain.frames = 2;
        plain.extra =
            "prop 0 _Matrix int 256\nprop 0 _ColorRange int 2\nprop 0 _Transfer int -2\n"
            "prop 0 _ChromaLocation int 6\nprop 0 _FieldBased int 3\n"
            "prop 0 _Primaries float 1.0\n";
        cases.push_back(row("values without an element", plain));
        plain.extra = "no_props 0\n";
        cases.push_back(row("first frame without properties", plain));
        plain.extra = "prop_error 0 _Matrix 3\n";
        cases.push_back(row("property read that fails", plain));
    }
    {
        // The pixels' shape from _SARNum/_SARDen: a display size in pixels where a whole width
        // or height says it exactly, else the aspect ratio (DisplayUnit 3); nothing for square
        // pixels, in any terms, or an aspect that is not there.
        MkvClip clip;
        clip.frames = 1;
        clip.width = 18;
        clip.sar_num = 4;
        clip.sar_den = 3;
        cases.push_back(row("pixels 4:3 wide as a display width", clip));
        clip.width = 16;
        cases.push_back(row("pixels 4:3 wide as a display height", clip));
        clip.sar_num = 64;
        clip.sar_den = 45;
        cases.push_back(row("pixels 64:45 wide as an aspect ratio", clip));
        clip.sar_num = 45;
        clip.sar_den = 64;
        cases.push_back(row("pixels 45:64 wide as an aspect ratio", clip));
        clip.sar_num = 3;
        clip.sar_den = 3;
        cases.push_back(row("square pixels in other terms", clip));
        clip.sar_num = 0;
        clip.sar_den = 1;
        cases.push_back(row("pixels of no width", clip));
        clip.sar_num = 4294967296;
        clip.sar_den = 1;
        cases.push_back(row("an aspect too wide to say", clip));
        clip.sar_num = -1;
        clip.sar_den = -1;
        clip.extra = "prop 0 _SARNum int 4\nprop 0 _SARDen float 3\n";
        cases.push_back(row("an aspect held as a float", clip));
    }
    {
        // The mastering display and light levels as ffms2 sets them, from the first frame.
        const MkvClip hdr = hdr10_clip();
        cases.push_back(row("mastering display and light levels", hdr));
        MkvClip part = hdr;
        part.luminance.clear();
        part.light_level.clear();
        cases.push_back(row("mastering primaries without luminance", part));
        part = hdr;
        part.primaries_x.clear();
        cases.push_back(row("luminance without primaries", part));
        part = hdr;
        part.luminance = {0.0001, 1000};
        cases.push_back(row("luminance whose least is above its most", part));
        part = hdr;
        part.primaries_x = {0.708, 1.5, 0.131};
        cases.push_back(row("chromaticity out of range", part));
        part = hdr;
        part.primaries_y = {0.292, 0.797, 0.046, 0.3};
        part.light_level = {-1, 400};
        cases.push_back(row("four primaries and a negative light level", part));
        part = hdr;
        part.light_level.clear();
        part.white_point.clear();
        part.extra =
            "prop 0 ContentLightLevelMax int 1000\n"
            "prop 0 MasteringDisplayWhitePointX float 0.3127\n"
            "prop 0 MasteringDisplayWhitePointY int 0\n";
        cases.push_back(row("light level alone and a white point held as an integer", part));
    }
    {
        // Dropped frames: --mkv keeps them, --mkv-skip-drop leaves out their blocks and keeps the
        // sound whole.
        MkvClip clip = variable_rate();
        clip.dropped = {0, 3, 6, 11};
        cases.push_back(row("drop flags are ignored without skip-drop", clip));
        cases.push_back(row("skip-drop leaves out dropped frames", clip, {true, std::nullopt}));
        // A range: times from its first frame, the sound from where the clip's rate places it.
        cases.push_back(row("range inside the clip", clip, {false, std::make_pair(2, 7)}));
        cases.push_back(row("range to the clip's end", clip, {true, std::make_pair(8, 11)}));
        cases.push_back(row("range of one frame", clip, {false, std::make_pair(0, 0)}));
        // Frames of one duration with gaps where dropped ones were: in a file, every block
        // still lasts as long (a DefaultDuration), as in a range of them.
        MkvClip constant = with_audio();
        constant.frames = 6;
        constant.dropped = {1, 2, 5};
        cases.push_back(row("skip-drop of one rate", constant, {true, std::nullopt}));
        cases.push_back(
            row("range of one rate in a clip of many", clip, {false, std::make_pair(7, 8)}));
    }
    return cases;
}

std::vector<Case> stream_cases() {
    std::vector<Case> cases;
    for (const StreamRow& r : stream_rows()) cases.push_back(stream(r.name, r.clip, r.run));
    return cases;
}

std::vector<Case> file_cases() {
    std::vector<Case> cases;
    for (const StreamRow& r : stream_rows()) {
        cases.push_back(stream(r.name + " in a file", r.clip, r.run, MkvOutput::file));
    }
    return cases;
}

// The timecodes file beside the stream is the one beside Y4M: the stream and the file both.
Case with_timecodes(std::string name, const MkvClip& clip, MkvRun run) {
    const std::vector<std::string> args = mkv_args(run, true);
    std::vector<std::string> y4m = args;
    y4m[y4m.size() - 2] = run.skip_drop ? "--y4m-skip-drop" : "--y4m";
    if (run.skip_drop) {
        y4m.insert(y4m.end() - 1, {std::to_string(clip.fps_num), std::to_string(clip.fps_den)});
    }
    const std::string fixture = clip.fixture();
    const int frames = frames_of(clip, run);
    return make_case(std::move(name), fixture, args, 0, bytes(mkv_stream(clip, run)),
                     progress(frames))
        .stdout_to(Output::Piped)
        .and_check([fixture, y4m, frames, run, clip](const RunResult&, const Scratch& scratch) {
            const std::string file = read_file(scratch.path("timecodes.txt"));
            if (!run.range) {
                EXPECT_EQ(file, timecodes_of(mkv_times(clip, run)));
            }
            run_case(make_case("beside y4m", fixture, y4m, 0, any_stdout(), progress(frames))
                         .and_check(file_holds(file)));
        });
}

std::vector<Case> timecodes_cases() {
    MkvClip clip = variable_rate();
    MkvClip dropped = clip;
    dropped.dropped = {0, 4, 5, 9};
    return {
        with_timecodes("variable rate", clip, {}),
        with_timecodes("skip-drop", dropped, {true, std::nullopt}),
        with_timecodes("range with dropped frames", dropped, {true, std::make_pair(3, 10)}),
        with_timecodes("range", clip, {false, std::make_pair(1, 6)}),
    };
}

// A refusal of the clip: the opening progress line and the message, nothing on standard output,
// no fetch, and a timecodes file that a run before left there as it was.
Case refused(std::string name, std::string fixture, int frames, int status,
             const std::string& message) {
    const std::string before = "# timecode format v2\n0.000000\n40.000000\n";
    return refusal(std::move(name), std::move(fixture),
                   {"--timecodes", kTimecodes, "--mkv", "{script}"}, status,
                   "~progress-open qlv_render " + std::to_string(frames) + "\n" + message)
        .given([before](const Scratch& scratch, const std::string&) {
            scratch.write("timecodes.txt", before);
        })
        .never_calls({"avs_get_frame", "avs_get_audio"})
        .and_check(file_holds(before));
}

std::vector<Case> refusal_cases() {
    const std::string audio = "frames 2\naudio_rate 8000\nchannels 2\naudio_samples 10\n";
    const std::string pixel = "unsupported Avisynth pixel format for Matroska output: ";
    return {
        // Formats ffmpeg has no raw FourCC for: float samples, 12-bit 4:2:0 and 14-bit alpha,
        // each by the frame server's name; a pixel type without one by its number.
        refused("float samples", "format yuv420ps\nframes 2\n", 2, 4, pixel + "YUV420PS\n"),
        refused("float grey", "pixel_type -536739840\nbits 32\nframes 2\n", 2, 4, pixel + "Y32\n"),
        refused("float planar RGB", "pixel_type -1878917119\nbits 32\nframes 2\n", 2, 4,
                pixel + "RGBPS\n"),
        refused("12-bit 4:2:0 with alpha", "pixel_type -2012872696\nbits 12\nframes 2\n", 2, 4,
                pixel + "YUVA420P12\n"),
        refused("14-bit planar RGB with alpha", "pixel_type -1878589438\nbits 14\nframes 2\n", 2, 4,
                pixel + "RGBAP14\n"),
        refused("pixel type of no format", "pixel_type 16\nis_420 0\nis_yv12 0\nframes 2\n", 2, 4,
                pixel + "16\n"),
        refused("negative height", "width 8\nheight -4\nframes 2\n", 2, 4,
                "unsupported Avisynth frame size for Matroska output: 8x-4\n"),
        refused("zero height", "width 8\nheight 0\nframes 2\n", 2, 4,
                "unsupported Avisynth frame size for Matroska output: 8x0\n"),
        // 2^56 bytes a frame: more than a block can hold with its Cluster around it (EBML's
        // largest size is 2^56 - 2).
        refused("frame too large for a block",
                "format y8\nwidth 1073741824\nheight 67108864\nframes 2\n", 2, 4,
                "unsupported Avisynth frame size for Matroska output: 1073741824x67108864\n"),
        refused("rate without a numerator", "frames 2\nfps 0 1\n", 2, 4,
                "unsupported Avisynth frame rate for Matroska output: 0/1\n"),
        refused("rate without a denominator", "frames 2\nfps 25 0\n", 2, 4,
                "unsupported Avisynth frame rate for Matroska output: 25/0\n"),
        refused("neither video nor audio", "width 0\nframes 0\n", 0, 4,
                "script has neither video nor audio for Matroska output\n"),
        refused("8-bit samples", audio + "sample_type int8\n", 2, 7,
                "unsupported Avisynth audio sample type for Matroska output: 1\n"),
        refused("unknown sample type", audio + "sample_type 3\n", 2, 7,
                "unsupported Avisynth audio sample type for Matroska output: 3\n"),
        refused("no channels", "frames 2\naudio_rate 8000\nchannels 0\n", 2, 7,
                "unsupported Avisynth audio channel count for Matroska output: 0\n"),
        refused("65536 channels", "frames 2\naudio_rate 8000\nchannels 65536\n", 2, 7,
                "unsupported Avisynth audio channel count for Matroska output: 65536\n"),
        refused("negative sample rate", "frames 2\naudio_rate -5\nchannels 2\n", 2, 7,
                "unsupported Avisynth audio sample rate for Matroska output: -5\n"),
        refused("negative sample count",
                "frames 2\naudio_rate 8000\nchannels 2\naudio_samples -1\n", 2, 7,
                "unsupported Avisynth audio sample count for Matroska output: -1\n"),
        // Sound whose last blocks would start past the limit of the stream's times: 2^63 ns is
        // 9223372036.85 s, 9223372037 samples at 1 Hz.
        refused("sound that ends past the limit of times",
                "width 0\nframes 0\naudio_rate 1\nchannels 1\naudio_samples 9223372037\n", 0, 7,
                "unsupported Avisynth audio sample count for Matroska output: 9223372037\n"),
        // One sample fewer is taken (here its first fetch fails).
        make_case("sound that ends at the limit of times",
                  "width 0\nframes 0\naudio_rate 1\nchannels 1\naudio_samples 9223372036\n"
                  "fail_audio 0\n",
                  {"--mkv", "{script}"}, 9, any_stdout(),
                  "qlv_render,0,0,100.00,0.000,0.000\nfailed to get audio at sample 0\n"),
        refused("8-bit samples without a picture",
                "width 0\nframes 0\naudio_rate 8000\nchannels 1\nsample_type int8\n", 0, 7,
                "unsupported Avisynth audio sample type for Matroska output: 1\n"),
        // A range the clip does not hold is refused before anything is made.
        refusal("range past the clip", "frames 3\n", {"--range", "2", "3", "--mkv", "{script}"}, 2,
                "frame range 2-3 reaches past the clip's last frame; the clip has 3 frames\n")
            .never_calls({"avs_get_frame"}),
    };
}

// Times the stream holds: whole nanoseconds up to 2^63 - 1, Matroska's signed limit. A rate
// whose frames last less than a nanosecond, or whose run's last frame ends past the limit, is
// refused before anything is written (no progress line, no file beside the stream); a frame
// whose own duration does either ends the run at that frame with the Clusters before it.
Case refused_rate(std::string name, const MkvClip& clip, MkvRun run, const std::string& message) {
    const std::string before = "# timecode format v2\n0.000000\n40.000000\n";
    return refusal(std::move(name), clip.fixture(), mkv_args(run, true), 4, message)
        .given([before](const Scratch& scratch, const std::string&) {
            scratch.write("timecodes.txt", before);
        })
        .never_calls({"avs_get_frame", "avs_get_audio"})
        .and_check(file_holds(before));
}

std::vector<Case> time_cases() {
    // AssumeFPS(1, 4294967295): the third frame would end past the limit, at 2^63 ns and more.
    MkvClip slowest;
    slowest.fps_num = 1;
    slowest.fps_den = 4294967295;
    MkvClip two_slowest = slowest;
    two_slowest.frames = 2;
    // AssumeFPS(4294967295, 1): frames 0.23 ns apart.
    MkvClip fastest;
    fastest.fps_num = 4294967295;
    MkvClip nanosecond;
    nanosecond.fps_num = 1000000000;
    const std::string past =
        "unsupported frame rate for nanosecond times: 1/4294967295, frame 2 "
        "ends past 9223372036854775807 ns\n";
    const std::string too_fast =
        "unsupported frame rate for nanosecond times: 4294967295/1, a frame lasts less than 1 ns\n";
    MkvClip short_frame = with_audio();
    short_frame.durations[2] = {1, 2000000000};
    MkvClip late = with_audio();
    late.durations[1] = {9223372037, 1};
    const MkvRun whole;
    return {
        refused_rate("three frames at the slowest rate", slowest, whole, past),
        refused_rate("three frames at the slowest rate under skip-drop", slowest,
                     {true, std::nullopt}, past),
        stream("two frames at the slowest rate", two_slowest),
        // The times of a range count from its first frame.
        stream("range of two frames at the slowest rate", slowest, {false, std::make_pair(1, 2)}),
        refused_rate("the fastest rate", fastest, whole, too_fast),
        refused_rate("the fastest rate under skip-drop", fastest, {true, std::nullopt}, too_fast),
        stream("a nanosecond a frame", nanosecond),
        make_case("a frame shorter than a nanosecond", short_frame.fixture(), mkv_args(whole), 4,
                  bytes(mkv_header(short_frame) + mkv_clusters(short_frame, whole, 2)),
                  "~progress-open qlv_render 4\n"
                  "unsupported frame duration at frame 2: 1/2000000000 s is less than 1 ns\n")
            .stdout_to(Output::Piped),
        make_case("a frame that ends past the limit", late.fixture(), mkv_args(whole, true), 4,
                  bytes(mkv_header(late) + mkv_clusters(late, whole, 1)),
                  "~progress-open qlv_render 4\n"
                  "unsupported frame time at frame 1: the frame ends past 9223372036854775807 ns\n")
            .stdout_to(Output::Piped)
            .and_check(file_holds("# timecode format v2\n0.000000\n")),
    };
}

// A failed fetch keeps every Cluster before it, each whole; in a file, the header's room stays
// as it was kept (nothing is filled in), so the stream reads as one written into a pipe does.
std::vector<Case> failure_cases() {
    const MkvClip clip = with_audio();
    MkvClip vfr = variable_rate();
    vfr.dropped = {1, 2};
    const MkvRun whole;
    const MkvRun skip{true, std::nullopt};
    const auto kept_until = [](const MkvClip& c, const MkvRun& r, int frame,
                               MkvOutput output = MkvOutput::pipe) {
        return mkv_header(c, output) + mkv_clusters(c, r, frame);
    };
    // The sound after frame 1 fails: frame 0, its sound (to sample 1602, the first at or after
    // 1001/30000 s) and frame 1 stay.
    const MkvTimes times = mkv_times(clip, whole);
    const std::string frame_1 =
        mkv_video_cluster(times.start_ns[1], times.duration_ns[1],
                          mkv_frame(1, clip.width, clip.height, mkv_format(clip.preset)));
    MkvClip no_sound = clip;
    no_sound.rate = 0;
    return {
        // The header goes out with the first frame: nothing is written before it.
        make_case("fetch failure at frame 0", clip.fixture() + "fail_frame 0 \"gone\"\n",
                  {"--mkv", "{script}"}, 5, bytes(""),
                  "~progress-open qlv_render 4\nfailed to get frame 0: gone\n"),
        // The frame server takes all the memory the process can get once it has handed out
        // frame 0: the runner's own memory for the stream's header cannot be had, and the run
        // ends as the runner's failure, not the frame server's.
        make_case("no memory for the header", clip.fixture() + "exhaust_memory 0\n",
                  {"--mkv", "{script}"}, 10, bytes(""),
                  "~progress-open qlv_render 4\nfailed to allocate memory in the runner\n")
            .in_small_address_space()
            .on_linux_only(kExhaustedUnderWine),
        make_case("fetch failure at frame 3", clip.fixture() + "fail_frame 3\n",
                  {"--mkv", "{script}"}, 5, bytes(kept_until(clip, whole, 3)),
                  "~progress-open qlv_render 4\nfailed to get frame 3\n")
            .stdout_to(Output::Piped),
        make_case("fetch failure at frame 3 in a file", clip.fixture() + "fail_frame 3\n",
                  {"--mkv", "{script}"}, 5, bytes(kept_until(clip, whole, 3, MkvOutput::file_cut)),
                  "~progress-open qlv_render 4\nfailed to get frame 3\n"),
        make_case("fetch failure after dropped frames", vfr.fixture() + "fail_frame 4\n",
                  {"--timecodes", kTimecodes, "--mkv-skip-drop", "{script}"}, 5,
                  bytes(kept_until(vfr, skip, 4)),
                  "~progress-open qlv_render 12\nfailed to get frame 4\n")
            .stdout_to(Output::Piped)
            .and_check(file_holds("# timecode format v2\n0.000000\n83.416667\n")),
        // The fetch of the sound after frame 1: frame 0, its sound and frame 1 stay.
        make_case("audio fetch failure", clip.fixture() + "fail_audio 2000 \"disk error\"\n",
                  {"--mkv", "{script}"}, 9, bytes(kept_until(clip, whole, 1) + frame_1),
                  "~progress-open qlv_render 4\nfailed to get audio at sample 1602: disk error\n")
            .stdout_to(Output::Piped)
            .traces({"avs_get_audio clip 1602 1602 -> 1"}),
        make_case("audio fetch failure in a file",
                  clip.fixture() + "fail_audio 2000 \"disk error\"\n", {"--mkv", "{script}"}, 9,
                  bytes(kept_until(clip, whole, 1, MkvOutput::file_cut) + frame_1),
                  "~progress-open qlv_render 4\nfailed to get audio at sample 1602: disk error\n"),
        make_case("audio fetch failure without a picture",
                  "width 0\nframes 0\naudio_rate 8000\nchannels 1\naudio_samples 70000\n"
                  "fail_audio 65536\n",
                  {"--mkv", "{script}"}, 9, any_stdout(),
                  "qlv_render,0,0,100.00,0.000,0.000\nfailed to get audio at sample 65536\n"),
        // A plane of another size than the track announces ends the run as a failed fetch of
        // that frame, after the header that went out with it.
        make_case("plane of another size", no_sound.fixture() + "plane U row_size 6\n",
                  {"--mkv", "{script}"}, 5, bytes(mkv_header(no_sound)),
                  "~progress-open qlv_render 4\nfailed to get frame 0: plane U has 6 bytes a row "
                  "and 4 rows, the stream header announces 8 and 4\n")
            .stdout_to(Output::Piped),
    };
}

// Where in a file the stream goes. After bytes a caller wrote there first, the stream starts
// where they end and the positions the end writes back count from there; a file opened for
// appending is not one the runner may write anywhere in, and gets the stream as a pipe does.
std::vector<Case> file_place_cases() {
    const MkvClip clip = with_audio();
    const std::string before = "the caller's own bytes\n";
    // A Windows program cannot tell a Linux descriptor opened for appending (as Wine hands it
    // on) from a file it may write anywhere in: the runner keeps room in the header, and its
    // check right after the header, a write of the room's first byte (the ID of its Void) over
    // itself, lands at the file's end. That byte becomes a Void of its own there, and the
    // stream goes on as into a pipe.
    // (The build is known only when the case runs.)
    const std::string windows_stream =
        mkv_header(clip, MkvOutput::file_cut) + std::string("\xEC\x80", 2) + mkv_clusters(clip, {});
    const std::string linux_stream = mkv_stream(clip, {});
    return {
        make_case("after the caller's bytes", clip.fixture(), {"--mkv", "{script}"}, 0,
                  bytes(before + mkv_stream(clip, {}, MkvOutput::file)), progress(4))
            .stdout_after(Output::Captured, before),
        make_case("appended to a file", clip.fixture(), {"--mkv", "{script}"}, 0, any_stdout(),
                  progress(4))
            .stdout_after(Output::Appended, before)
            .and_check([=](const RunResult& result, const Scratch&) {
                expect_same_bytes(result.out,
                                  before + (target().windows ? windows_stream : linux_stream),
                                  "the file");
            }),
    };
}

class Matroska : public ::testing::TestWithParam<Case> {};
TEST_P(Matroska, Run) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(MkvStreams, Matroska, ::testing::ValuesIn(stream_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(MkvFiles, Matroska, ::testing::ValuesIn(file_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(MkvFilePlaces, Matroska, ::testing::ValuesIn(file_place_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(MkvTimecodes, Matroska, ::testing::ValuesIn(timecodes_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(MkvRefusals, Matroska, ::testing::ValuesIn(refusal_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(MkvFailures, Matroska, ::testing::ValuesIn(failure_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(MkvTimes, Matroska, ::testing::ValuesIn(time_cases()), CaseName());

}  // namespace
}  // namespace e2e
