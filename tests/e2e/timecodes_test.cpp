// --timecodes: the timecodes file beside the YUV4MPEG2 stream, line for line, and the stream,
// the progress lines and the statuses left as they are without it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "streams.h"

namespace e2e {
namespace {

const char* const kTimecodes = "{dir}/timecodes.txt";

// A 4x2 clip at 30000/1001 whose frames give their own durations, or durations that do not
// count: frame 1 lasts 1001/60000 s, frame 2 0.1 s and frame 6 1 s (INT64_MAX/INT64_MAX);
// frame 3 gives 0/25, frame 4 a float numerator, frame 5 a numerator alone and frame 7 -1/-1,
// so these last 1001/30000 s, the clip's own frame.
const char* const kVariableRate =
    "width 4\nheight 2\nframes 8\nfps 30000 1001\n"
    "prop 1 _DurationNum int 1001\nprop 1 _DurationDen int 60000\n"
    "prop 2 _DurationNum int 1\nprop 2 _DurationDen int 10\n"
    "prop 3 _DurationNum int 0\nprop 3 _DurationDen int 25\n"
    "prop 4 _DurationNum float 0.5\nprop 4 _DurationDen int 2\n"
    "prop 5 _DurationNum int 1\n"
    "prop 6 _DurationNum int 9223372036854775807\nprop 6 _DurationDen int 9223372036854775807\n"
    "prop 7 _DurationNum int -1\nprop 7 _DurationDen int -1\n";

// The start times of kVariableRate's frames, worked out with Python's fractions.Fraction.
const std::vector<std::string> kVariableRateTimes = {"0.000000",   "33.366667",  "50.050000",
                                                     "150.050000", "183.416667", "216.783333",
                                                     "250.150000", "1250.150000"};

std::string timecodes_of(const std::vector<std::string>& times) {
    std::string text = "# timecode format v2\n";
    for (const std::string& time : times) text += time + "\n";
    return text;
}

// The timecodes file holds exactly `expected`, line feeds alone on every build.
Check writes_timecodes(std::string expected) {
    return [expected](const RunResult&, const Scratch& scratch) {
        EXPECT_EQ(read_file(scratch.path("timecodes.txt")), expected);
    };
}

// The property reads of the run name no key of a frame's duration.
Check reads_no_duration() {
    return [](const RunResult& result, const Scratch&) {
        for (const std::string& line : result.trace) {
            EXPECT_EQ(line.find("_Duration"), std::string::npos) << line;
        }
    };
}

std::vector<int> frames_except(int count, const std::vector<int>& left_out) {
    std::vector<int> frames;
    for (int n = 0; n < count; ++n) {
        bool out = false;
        for (int l : left_out) out |= l == n;
        if (!out) frames.push_back(n);
    }
    return frames;
}

std::vector<Case> timecodes_cases() {
    const std::vector<Plane> small = planes_of(4, 2, video_format("yv12"));
    const std::string whole_stream =
        y4m_header(4, 2, "30000:1001", "C420jpeg") + y4m_records(frame_range(0, 8), small);
    std::vector<std::string> kept_times;
    for (int n : frames_except(8, {2, 5})) kept_times.push_back(kVariableRateTimes[n]);
    return {
        // The stream, the progress lines and the status are those of the run without the file.
        make_case("constant rate", "width 4\nheight 2\nframes 4\nfps 60000 1001\n",
                  {"--timecodes", kTimecodes, "--y4m", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "60000:1001", "C420jpeg") +
                        y4m_records(frame_range(0, 4), small)),
                  "~progress qlv_render 4\n")
            .and_check(writes_timecodes(
                timecodes_of({"0.000000", "16.683333", "33.366667", "50.050000"}))),
        // One property map a frame for the timecodes, and nothing else read.
        make_case("variable rate", kVariableRate, {"--timecodes", kTimecodes, "--y4m", "{script}"},
                  0, bytes(whole_stream), "~progress qlv_render 8\n")
            .and_check(writes_timecodes(timecodes_of(kVariableRateTimes)))
            .and_check([](const RunResult& result, const Scratch&) {
                EXPECT_EQ(trace_calls(result, {"avs_get_frame_props_ro"}).size(), 8u);
                EXPECT_EQ(trace_calls(result, {"avs_prop_get_int"}).size(), 16u);
            }),
        make_case("no duration is read without the option", kVariableRate, {"--y4m", "{script}"}, 0,
                  bytes(whole_stream), "~progress qlv_render 8\n")
            .and_check(reads_no_duration()),
        // A dropped frame gets no line; the frames after it keep their own times.
        make_case("dropped frames",
                  std::string(kVariableRate) +
                      "prop 2 qlv_drop_frame int 1\n"
                      "prop 5 qlv_drop_frame int 7\nprop 6 qlv_drop_frame int 0\n",
                  {"--timecodes", kTimecodes, "--y4m-skip-drop", "24", "1", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "24:1", "C420jpeg") +
                        y4m_records(frames_except(8, {2, 5}), small)),
                  "~progress qlv_render 8\n")
            .and_check(writes_timecodes(timecodes_of(kept_times))),
        // --y4m-skip-drop of a clip whose rate has a 0 term: its frames last one frame of the
        // stream's rate.
        make_case(
            "clip without a rate under skip-drop", "width 4\nheight 2\nframes 3\nfps 0 1\n",
            {"--timecodes", kTimecodes, "--y4m-skip-drop", "25", "1", "{script}"}, 0,
            bytes(y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records(frame_range(0, 3), small)),
            "~progress qlv_render 3\n")
            .and_check(writes_timecodes(timecodes_of({"0.000000", "40.000000", "80.000000"}))),
        // A range: times from its first frame, then each stretch of frames of one duration as
        // a comment line, from which the chunks join exactly (docs/contract.md).
        make_case("range", kVariableRate,
                  {"--range", "2", "5", "--timecodes", kTimecodes, "--y4m", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "30000:1001", "C420jpeg") +
                        y4m_records(frame_range(2, 6), small)),
                  "~progress qlv_render 4\n")
            .and_check(writes_timecodes("# timecode format v2\n0.000000\n"
                                        "# qlv_frames 1 1/10 kept\n100.000000\n133.366667\n"
                                        "166.733333\n# qlv_frames 3 1001/30000 kept\n")),
        make_case("range with dropped frames",
                  std::string(kVariableRate) + "prop 1-2 qlv_drop_frame int 1\n",
                  {"--timecodes", kTimecodes, "--range", "1", "3", "--y4m-skip-drop", "30000",
                   "1001", "{script}"},
                  0, bytes(y4m_header(4, 2, "30000:1001", "C420jpeg") + y4m_records({3}, small)),
                  "~progress qlv_render 3\n")
            .and_check(writes_timecodes("# timecode format v2\n# qlv_frames 1 1001/60000 dropped\n"
                                        "# qlv_frames 1 1/10 dropped\n116.683333\n"
                                        "# qlv_frames 1 1001/30000 kept\n")),
        // The file is created before the first fetch: a file that cannot be created ends the
        // run with status 11 before anything is written or fetched.
        refusal("file in a missing folder", "frames 3\n",
                {"--timecodes", "{dir}/missing/timecodes.txt", "--y4m", "{script}"}, 11,
                "failed to open timecodes file for writing: {dir}/missing/timecodes.txt\n")
            .never_calls({"avs_get_frame"}),
        // A range the clip does not hold is refused before the file is made.
        refusal("range past the clip", "frames 3\n",
                {"--range", "2", "3", "--timecodes", kTimecodes, "--y4m", "{script}"}, 2,
                "frame range 2-3 reaches past the clip's last frame; the clip has 3 frames\n")
            .and_check([](const RunResult&, const Scratch& scratch) {
                EXPECT_FALSE(file_exists(scratch.path("timecodes.txt")));
            }),
        // A clip the stream cannot carry: the stream's refusal, and the file a run before left
        // there as it was.
        refusal("clip without a Y4M tag", "format yv411\nframes 2\n",
                {"--timecodes", kTimecodes, "--y4m", "{script}"}, 4,
                "~progress-open qlv_render 2\n"
                "unsupported Avisynth pixel format for Y4M output: -1610611959\n")
            .given([](const Scratch& scratch, const std::string&) {
                scratch.write("timecodes.txt", timecodes_of({"0.000000", "40.000000"}));
            })
            .never_calls({"avs_get_frame"})
            .and_check(writes_timecodes(timecodes_of({"0.000000", "40.000000"}))),
        refusal("frame rate the header cannot carry", "frames 2\nfps 0 1\n",
                {"--timecodes", kTimecodes, "--y4m", "{script}"}, 4,
                "~progress-open qlv_render 2\n"
                "unsupported Avisynth frame rate for Y4M output: 0/1\n")
            .and_check([](const RunResult&, const Scratch& scratch) {
                EXPECT_FALSE(file_exists(scratch.path("timecodes.txt")));
            }),
        // A failed fetch keeps the lines of the frames before it.
        make_case("fetch failure", "width 4\nheight 2\nframes 4\nfail_frame 2\n",
                  {"--timecodes", kTimecodes, "--y4m", "{script}"}, 5, any_stdout(), "")
            .with_stderr(ends_with("failed to get frame 2\n"))
            .and_check(writes_timecodes(timecodes_of({"0.000000", "40.000000"}))),
    };
}

// Times the file cannot give, in whole nanoseconds up to 2^63 - 1 (the limit of Matroska's,
// which carry the same times). At the rate a frame without its own duration lasts: refused
// before anything is written, the file a run before left there as it was; a frame's own
// duration: the run ends at that frame, with the lines and records before it.
Case refused_rate(std::string name, std::string fixture, std::vector<std::string> form,
                  std::string message) {
    std::vector<std::string> args = {"--timecodes", kTimecodes};
    args.insert(args.end(), form.begin(), form.end());
    const std::string before = timecodes_of({"0.000000", "40.000000"});
    return refusal(std::move(name), std::move(fixture), args, 4, std::move(message))
        .given([before](const Scratch& scratch, const std::string&) {
            scratch.write("timecodes.txt", before);
        })
        .never_calls({"avs_get_frame"})
        .and_check(writes_timecodes(before));
}

std::vector<Case> unholdable_times() {
    const std::vector<Plane> small = planes_of(4, 2, video_format("yv12"));
    const std::string slowest = "width 4\nheight 2\nframes 3\nfps 1 4294967295\n";
    const std::string fastest = "width 4\nheight 2\nframes 3\nfps 4294967295 1\n";
    const std::string slowest_times = timecodes_of({"0.000000", "4294967295000.000000"});
    return {
        // AssumeFPS(1, 4294967295): a frame lasts 136 years; the third would end past the
        // limit, and a time past it would wrap.
        refused_rate("three frames at the slowest rate", slowest, {"--y4m", "{script}"},
                     "unsupported frame rate for nanosecond times: 1/4294967295, frame 2 ends past "
                     "9223372036854775807 ns\n"),
        // Two end in time; so does a range of two, whose times start at its first frame.
        make_case("two frames at the slowest rate", slowest,
                  {"--range", "0", "1", "--timecodes", kTimecodes, "--y4m", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "1:4294967295", "C420jpeg") +
                        y4m_records(frame_range(0, 2), small)),
                  "~progress qlv_render 2\n")
            .and_check(writes_timecodes(slowest_times + "# qlv_frames 2 4294967295/1 kept\n")),
        make_case("range of two frames at the slowest rate", slowest,
                  {"--range", "1", "2", "--timecodes", kTimecodes, "--y4m", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "1:4294967295", "C420jpeg") +
                        y4m_records(frame_range(1, 3), small)),
                  "~progress qlv_render 2\n")
            .and_check(writes_timecodes(slowest_times + "# qlv_frames 2 4294967295/1 kept\n")),
        // AssumeFPS(4294967295, 1): frames 0.23 ns apart would share their times.
        refused_rate("the fastest rate", fastest, {"--y4m", "{script}"},
                     "unsupported frame rate for nanosecond times: 4294967295/1, a frame lasts "
                     "less than 1 ns\n"),
        // A nanosecond a frame is the shortest the file holds.
        make_case("a nanosecond a frame", "width 4\nheight 2\nframes 3\nfps 1000000000 1\n",
                  {"--timecodes", kTimecodes, "--y4m", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "1000000000:1", "C420jpeg") +
                        y4m_records(frame_range(0, 3), small)),
                  "~progress qlv_render 3\n")
            .and_check(writes_timecodes(timecodes_of({"0.000000", "0.000001", "0.000002"}))),
        // Under --y4m-skip-drop the frames last one frame of the clip's rate, and of the
        // command line's where the clip's has a 0 term.
        refused_rate("the fastest rate of the command line under skip-drop",
                     "width 4\nheight 2\nframes 3\nfps 0 1\n",
                     {"--y4m-skip-drop", "4294967295", "1", "{script}"},
                     "unsupported frame rate for nanosecond times: 4294967295/1, a frame lasts "
                     "less than 1 ns\n"),
        refused_rate("the slowest rate of the clip under skip-drop", slowest,
                     {"--y4m-skip-drop", "25", "1", "{script}"},
                     "unsupported frame rate for nanosecond times: 1/4294967295, frame 2 ends past "
                     "9223372036854775807 ns\n"),
        make_case("the fastest rate of the command line beside a clip's own",
                  "width 4\nheight 2\nframes 3\n",
                  {"--timecodes", kTimecodes, "--y4m-skip-drop", "4294967295", "1", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "4294967295:1", "C420jpeg") +
                        y4m_records(frame_range(0, 3), small)),
                  "~progress qlv_render 3\n")
            .and_check(writes_timecodes(timecodes_of({"0.000000", "40.000000", "80.000000"}))),
        // The frame hashes give durations as fractions, not times: beside them alone any rate
        // is written.
        make_case("the fastest rate beside frame hashes alone", fastest,
                  {"--frame-hashes", "{dir}/hashes.csv", "--y4m", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "4294967295:1", "C420jpeg") +
                        y4m_records(frame_range(0, 3), small)),
                  "~progress qlv_render 3\n")
            .and_check([](const RunResult&, const Scratch& scratch) {
                const std::vector<std::string> lines =
                    split_lines(read_file(scratch.path("hashes.csv")));
                ASSERT_EQ(lines.size(), 4u);
                for (std::size_t i = 1; i < lines.size(); ++i) {
                    EXPECT_EQ(lines[i].substr(lines[i].rfind(',') + 1), "1/4294967295") << lines[i];
                }
            }),
        // Without the file the stream has no times to hold: as ever.
        make_case("the slowest rate without the file", slowest, {"--y4m", "{script}"}, 0,
                  bytes(y4m_header(4, 2, "1:4294967295", "C420jpeg") +
                        y4m_records(frame_range(0, 3), small)),
                  "~progress qlv_render 3\n"),
        // A frame's own duration below a nanosecond, or one that takes the time past the limit:
        // the lines and the records before it.
        make_case(
            "a frame shorter than a nanosecond",
            "width 4\nheight 2\nframes 4\n"
            "prop 2 _DurationNum int 1\nprop 2 _DurationDen int 2000000000\n",
            {"--timecodes", kTimecodes, "--y4m", "{script}"}, 4,
            bytes(y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records(frame_range(0, 2), small)), "")
            .with_stderr(ends_with(
                "unsupported frame duration at frame 2: 1/2000000000 s is less than 1 ns\n"))
            .and_check(writes_timecodes(timecodes_of({"0.000000", "40.000000"}))),
        make_case(
            "a frame that ends past the limit",
            "width 4\nheight 2\nframes 4\n"
            "prop 1 _DurationNum int 9223372036854775807\nprop 1 _DurationDen int 999999999\n",
            {"--timecodes", kTimecodes, "--y4m", "{script}"}, 4,
            bytes(y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records(frame_range(0, 1), small)), "")
            .with_stderr(ends_with(
                "unsupported frame time at frame 1: the frame ends past 9223372036854775807 ns\n"))
            .and_check(writes_timecodes(timecodes_of({"0.000000"}))),
        // Up to the limit itself, to the nanosecond: 0.04 s, then 9223372036.814775807 s.
        make_case(
            "frames that end at the limit",
            "width 4\nheight 2\nframes 2\n"
            "prop 1 _DurationNum int 9223372036814775807\n"
            "prop 1 _DurationDen int 1000000000\n",
            {"--timecodes", kTimecodes, "--y4m", "{script}"}, 0,
            bytes(y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records(frame_range(0, 2), small)),
            "~progress qlv_render 2\n")
            .and_check(writes_timecodes(timecodes_of({"0.000000", "40.000000"}))),
    };
}

class Timecodes : public ::testing::TestWithParam<Case> {};
TEST_P(Timecodes, Run) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Timecodes, Timecodes, ::testing::ValuesIn(timecodes_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(UnholdableTimes, Timecodes, ::testing::ValuesIn(unholdable_times()),
                         CaseName());

}  // namespace
}  // namespace e2e
