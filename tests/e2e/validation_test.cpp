// The validation modes: clip_info, the per-frame CSV, the rendered line, the frame checkpoints
// of the runner log, and the source identity check.
#include <gtest/gtest.h>

#include "cases.h"

namespace e2e {
namespace {

const std::string kHeader =
    "output_frame,source_id,source_frame,drop_frame,matrix,primaries,transfer,color_range,"
    "absolute_timestretch\n";

std::string clip_info(const std::string& fields) { return "clip_info," + fields + "\n"; }

// The clip_info line of a fixture that sets no more than its frame count.
std::string default_clip_info(int frames) {
    return clip_info(
        "width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=" + std::to_string(frames) +
        ",fps_num=25,fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0");
}

const std::string kLogToClip =
    "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n"
    "import: script\ntake: clip\nget: video info\n";

std::string empty_rows(int from, int to) {
    std::string rows;
    for (int n = from; n < to; ++n) rows += std::to_string(n) + ",,,0,,0,0,0,\n";
    return rows;
}

std::vector<Case> report_cases() {
    std::vector<Case> cases;
    {
        Case c;
        c.name = "2500 frames leave the 19-line runner log";
        c.fixture = "frames 2500\nwidth 640\nheight 480\nfps 30 1\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.out = clip_info(
                    "width=640,height=480,chroma=C420jpeg,bit_depth=8,frames=2500,fps_num=30,"
                    "fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0") +
                "rendered=2500\n";
        c.err = "~progress qlv_progress 2500\n";
        c.log = kLogToClip +
                "info: frames 2500\nrender: clip_info\nrender: open validation csv\n"
                "render: frame 0\nrender: frame 1000\nrender: frame 2000\nrender: frame 2499\n"
                "render: close validation csv\nrender: complete\nexit: 0\n";
        c.csv = kHeader + empty_rows(0, 2500);
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "1001 frames checkpoint 0 and 1000 once";
        c.fixture = "frames 1001\nwidth 8\nheight 8\n";
        c.args = {"--validate-real", "{script}", "{csv}"};
        c.out = clip_info(
                    "width=8,height=8,chroma=C420jpeg,bit_depth=8,frames=1001,fps_num=25,"
                    "fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0") +
                "rendered=1001\n";
        c.err = "~progress qlv_progress 1001\n";
        c.log = kLogToClip +
                "info: frames 1001\nrender: clip_info\nrender: open validation csv\n"
                "render: frame 0\nrender: frame 1000\nrender: close validation csv\n"
                "render: complete\nexit: 0\n";
        c.csv = kHeader + empty_rows(0, 1001);
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "one frame";
        c.fixture = "frames 1\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.out = default_clip_info(1) + "rendered=1\n";
        c.err = "~progress qlv_progress 1\n";
        c.log = kLogToClip +
                "info: frames 1\nrender: clip_info\nrender: open validation csv\nrender: frame 0\n"
                "render: close validation csv\nrender: complete\nexit: 0\n";
        c.csv = kHeader + "0,,,0,,0,0,0,\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "zero frames";
        c.fixture = "frames 0\nformat yuv422p10\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.out = clip_info(
                    "width=64,height=48,chroma=C422p10,bit_depth=10,frames=0,fps_num=25,"
                    "fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0") +
                "rendered=0\n";
        c.err = "qlv_progress,0,0,100.00,0.000,0.000\n";
        c.log = kLogToClip +
                "info: frames 0\nrender: clip_info\nrender: open validation csv\n"
                "render: close validation csv\nrender: complete\nexit: 0\n";
        c.csv = kHeader;
        c.never = {"avs_get_frame"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "without a csv only frames are fetched";
        c.fixture = "frames 3\nprop * qlv_source_id int 5\n";
        c.args = {"--validate", "{script}"};
        c.out = default_clip_info(3) + "rendered=3\n";
        c.err = "~progress qlv_progress 3\n";
        c.log = kAbsent;
        c.trace = {"avs_get_frame clip 0", "avs_release_video_frame frame0",
                   "avs_get_frame clip 1", "avs_release_video_frame frame1",
                   "avs_get_frame clip 2", "avs_release_video_frame frame2"};
        c.never = {"avs_get_frame_props_ro", "avs_prop_get_int", "avs_prop_get_float",
                   "avs_get_read_ptr_p"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "every property type and value in the rows";
        c.fixture =
            "frames 6\n"
            "prop 3 qlv_source_id int 42\nprop 3 qlv_source_frame int 17\nprop 3 qlv_drop_frame "
            "int 0\n"
            "prop 3 _Matrix int 1\nprop 3 _Primaries int 1\nprop 3 _Transfer int 1\n"
            "prop 3 _ColorRange int 0\nprop 3 qlv_absolute_timestretch float 1.5\n"
            "prop 1 qlv_absolute_timestretch float 1.1\n"
            "prop 2 qlv_absolute_timestretch float 0.0\nprop 2 qlv_source_frame int -1\n"
            "prop 4 qlv_source_id int 4294967296\nprop 4 _Matrix int 9 1 2\n"
            "prop 4 qlv_absolute_timestretch float 1e20 5\n"
            "prop 5 qlv_source_id int -9223372036854775808\n"
            "prop 5 qlv_absolute_timestretch float 0.00001\nprop 5 qlv_drop_frame int -1\n"
            "prop 0-5 qlv_unrelated data \"ignored\"\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.out = default_clip_info(6) + "rendered=6\n";
        c.err = "~progress qlv_progress 6\n";
        c.csv = kHeader +
                "0,,,0,,0,0,0,\n"
                "1,,,0,,0,0,0,1.1000000000000001\n"
                "2,,-1,0,,0,0,0,0\n"
                "3,42,17,0,1,1,1,0,1.5\n"
                "4,4294967296,,0,9,0,0,0,1e+20\n"
                "5,-9223372036854775808,,-1,,0,0,0,1.0000000000000001e-05\n";
        // Each row reads the eight keys, in this order, at element 0.
        c.trace = {"avs_get_frame clip 3",
                   "avs_get_frame_props_ro env frame3",
                   "avs_prop_get_int env map3 qlv_source_id 0",
                   "avs_prop_get_int env map3 qlv_source_frame 0",
                   "avs_prop_get_int env map3 qlv_drop_frame 0",
                   "avs_prop_get_int env map3 _Matrix 0",
                   "avs_prop_get_int env map3 _Primaries 0",
                   "avs_prop_get_int env map3 _Transfer 0",
                   "avs_prop_get_int env map3 _ColorRange 0",
                   "avs_prop_get_float env map3 qlv_absolute_timestretch 0",
                   "avs_release_video_frame frame3"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "a frame without a property map";
        c.fixture = "frames 2\nprop * qlv_source_id int 8\nno_props 0\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.out = default_clip_info(2) + "rendered=2\n";
        c.err = "~progress qlv_progress 2\n";
        c.csv = kHeader + "0,,,0,,0,0,0,\n1,8,,0,,0,0,0,\n";
        c.check = [](const RunResult& result, const Scratch&) {
            // No map, no property call for frame 0.
            for (const std::string& line :
                 trace_calls(result, {"avs_prop_get_int", "avs_prop_get_float"})) {
                EXPECT_EQ(line.find("map0"), std::string::npos) << line;
            }
        };
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "type mismatch ends the run with status 12";
        c.fixture = "frames 6\nprop 4 _Matrix float 1.0\nprop * qlv_source_id int 3\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.status = 12;
        c.out = default_clip_info(6);
        c.err =
            "~progress-open qlv_progress 6\nfailed to read qelvane frame properties at frame 4\n";
        c.log = kLogToClip +
                "info: frames 6\nrender: clip_info\nrender: open validation csv\nrender: frame 0\n"
                "exit: 12\n";
        c.csv = kHeader + "0,3,,0,,0,0,0,\n1,3,,0,,0,0,0,\n2,3,,0,,0,0,0,\n3,3,,0,,0,0,0,\n";
        // All eight keys are still read, and frame 4 is released; frame 5 is never asked for.
        c.trace = {"avs_prop_get_int env map4 _Matrix 0", "avs_prop_get_int env map4 _ColorRange 0",
                   "avs_prop_get_float env map4 qlv_absolute_timestretch 0",
                   "avs_release_video_frame frame4"};
        c.check = [](const RunResult& result, const Scratch&) {
            for (const std::string& line : trace_calls(result, {"avs_get_frame"})) {
                EXPECT_EQ(line.find("clip 5"), std::string::npos) << line;
            }
        };
        cases.push_back(c);
    }
    for (const char* how : {"prop_error 2 qlv_absolute_timestretch 3",
                            "prop 2 qlv_drop_frame data \"x\"", "prop_error 2 _Transfer 7"}) {
        Case c;
        c.name = std::string("read failure: ") + how;
        c.fixture = std::string("frames 4\n") + how + "\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.status = 12;
        c.out = default_clip_info(4);
        c.err =
            "~progress-open qlv_progress 4\nfailed to read qelvane frame properties at frame 2\n";
        c.csv = kHeader + empty_rows(0, 2);
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "index out of range and unset keys are absent";
        c.fixture =
            "frames 1\nprop_error 0 qlv_source_id 4\nprop_error 0 _Primaries 1\n"
            "prop 0 _Transfer int 4 5 6\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.out = default_clip_info(1) + "rendered=1\n";
        c.err = "~progress qlv_progress 1\n";
        c.csv = kHeader + "0,,,0,,0,4,0,\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "fetch failure at 1500 keeps the rendered rows";
        c.fixture = "frames 2000\nwidth 8\nheight 8\nfail_frame 1500 \"decoder gave up\"\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.status = 5;
        c.out = clip_info(
            "width=8,height=8,chroma=C420jpeg,bit_depth=8,frames=2000,fps_num=25,"
            "fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0");
        c.err = "~progress-open qlv_progress 2000\n";
        c.log = kLogToClip +
                "info: frames 2000\nrender: clip_info\nrender: open validation csv\n"
                "render: frame 0\nrender: frame 1000\nexit: 5\n";
        c.csv = kHeader + empty_rows(0, 1500);
        c.trace = {"avs_get_frame clip 1500 -> null", "avs_clip_get_error clip"};
        c.check = [](const RunResult& result, const Scratch&) {
            // Paced progress lines may come between the opening line and the message.
            const std::string message =
                target().text("failed to get frame 1500: decoder gave up\n");
            ASSERT_GE(result.err.size(), message.size());
            EXPECT_EQ(result.err.substr(result.err.size() - message.size()), message);
        };
        c.check_output = false;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "fetch failure at frame 0 without error text";
        c.fixture = "frames 3\nfail_frame 0\n";
        c.args = {"--validate-real", "{script}"};
        c.status = 5;
        c.out = default_clip_info(3);
        c.err = "~progress-open qlv_progress 3\nfailed to get frame 0\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "fetch failure with empty error text";
        c.fixture = "frames 3\nfail_frame 1 \"\"\n";
        c.args = {"--validate", "{script}"};
        c.status = 5;
        c.out = default_clip_info(3);
        c.err = "~progress-open qlv_progress 3\nfailed to get frame 1: \n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "csv in a missing folder";
        c.fixture = "frames 3\n";
        c.args = {"--validate", "{script}", "{dir}/missing/frames.csv"};
        c.status = 11;
        c.out = default_clip_info(3);
        c.never = {"avs_get_frame"};
        c.check = [](const RunResult& result, const Scratch& scratch) {
            const std::string message =
                "failed to open validation CSV for writing: " + scratch.dir() +
                "/missing/frames.csv\n";
            EXPECT_EQ(result.err, target().text(message));
        };
        c.check_output = false;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "clip_info of audio and odd formats";
        c.fixture =
            "frames 2\nformat yuv420p10\nbits 9\nwidth 1920\nheight 1080\nfps 30000 1001\n"
            "audio_rate 48000\nchannels 6\naudio_samples 8589934592\nsample_type float\n";
        c.args = {"--validate", "{script}"};
        c.out = clip_info(
                    "width=1920,height=1080,chroma=unknown,bit_depth=9,frames=2,fps_num=30000,"
                    "fps_den=1001,has_audio=1,audio_rate=48000,audio_channels=6,"
                    "audio_samples=8589934592") +
                "rendered=2\n";
        c.err = "~progress qlv_progress 2\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "has_audio follows the rate alone";
        c.fixture = "frames 0\nformat yv24\naudio_rate 0\nchannels 2\naudio_samples 1000\n";
        c.args = {"--validate", "{script}"};
        c.out = clip_info(
                    "width=64,height=48,chroma=C444,bit_depth=8,frames=0,fps_num=25,"
                    "fps_den=1,has_audio=0,audio_rate=0,audio_channels=2,audio_samples=1000") +
                "rendered=0\n";
        c.err = "qlv_progress,0,0,100.00,0.000,0.000\n";
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "no bits_per_component entry point gives depth 8";
        c.fixture = "frames 0\nformat yuv420p16\n";
        c.variant = "no_bits_per_component";
        c.args = {"--validate", "{script}"};
        c.out = default_clip_info(0) + "rendered=0\n";
        c.err = "qlv_progress,0,0,100.00,0.000,0.000\n";
        cases.push_back(c);
    }
    return cases;
}

std::vector<Case> source_check_cases() {
    struct Row {
        const char* name;
        const char* fixture;
        const char* expected;
        int status;
        const char* out;
        const char* err;
    };
    const std::vector<Row> rows = {
        {"match of 2^32", "prop 0 qlv_source_id int 4294967296\n", "4294967296", 0,
         "source_id=4294967296\n", ""},
        {"negative match", "prop 0 qlv_source_id int -7\n", "-7", 0, "source_id=-7\n", ""},
        {"largest value", "prop 0 qlv_source_id int 9223372036854775807\n", "9223372036854775807",
         0, "source_id=9223372036854775807\n", ""},
        {"mismatch", "prop 0 qlv_source_id int 6\n", "5", 15, "",
         "frame 0 has qlv_source_id 6, expected 5\n"},
        {"mismatch in the high bits", "prop 0 qlv_source_id int 4294967297\n", "1", 15, "",
         "frame 0 has qlv_source_id 4294967297, expected 1\n"},
        {"absent never matches 0", "prop 1 qlv_source_id int 0\n", "0", 14, "",
         "frame 0 is missing qlv_source_id\n"},
        {"held as float", "prop 0 qlv_source_id float 5.0\n", "5", 12, "",
         "failed to read qlv_source_id at frame 0\n"},
        {"held as data", "prop 0 qlv_source_id data \"5\"\n", "5", 12, "",
         "failed to read qlv_source_id at frame 0\n"},
        {"no property map", "no_props 0\nprop 0 qlv_source_id int 5\n", "5", 14, "",
         "frame 0 is missing qlv_source_id\n"},
        {"expected without digits reads 0", "prop 0 qlv_source_id int 0\n", "abc", 0,
         "source_id=0\n", ""},
        {"expected with trailing letters", "prop 0 qlv_source_id int 12\n", "12x", 0,
         "source_id=12\n", ""},
        {"only frame 0 counts", "prop 0 qlv_source_id int 3\nprop 1-9 qlv_source_id int 4\n", "3",
         0, "source_id=3\n", ""},
        {"first element of an array", "prop 0 qlv_source_id int 8 9\n", "8", 0, "source_id=8\n",
         ""},
        {"no frames", "frames 0\nprop * qlv_source_id int 1\n", "1", 13, "",
         "script has no video frames\n"},
        {"negative frame count", "frames -4\n", "1", 13, "", "script has no video frames\n"},
        {"frame 0 fails with text", "fail_frame 0 \"source offline\"\n", "1", 5, "",
         "failed to get frame 0: source offline\n"},
        {"frame 0 fails without text", "fail_frame 0\n", "1", 5, "", "failed to get frame 0\n"},
    };
    std::vector<Case> cases;
    for (const Row& row : rows) {
        Case c;
        c.name = std::string("check-source ") + row.name;
        c.fixture = row.fixture;
        c.args = {"--check-source", row.expected, "{script}"};
        c.status = row.status;
        c.out = row.out;
        c.err = row.err;
        const bool fetches = row.status != 13;
        c.check = [fetches](const RunResult& result, const Scratch&) {
            const std::vector<std::string> fetched = trace_calls(result, {"avs_get_frame"});
            if (!fetches) {
                EXPECT_TRUE(fetched.empty());
                return;
            }
            ASSERT_EQ(fetched.size(), 1u);
            EXPECT_EQ(fetched[0].rfind("avs_get_frame clip 0", 0), 0u) << fetched[0];
        };
        cases.push_back(c);
    }
    return cases;
}

class Validation : public ::testing::TestWithParam<Case> {};
TEST_P(Validation, Run) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Report, Validation, ::testing::ValuesIn(report_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(SourceCheck, Validation, ::testing::ValuesIn(source_check_cases()),
                         CaseName());

// An existing file at the CSV path is replaced, not appended to.
TEST(ValidationCsv, ExistingFileIsTruncated) {
    Scratch scratch;
    const std::string script = scratch.write("clip.fixture", "frames 1\n");
    const std::string csv = scratch.write("frames.csv", std::string(5000, 'x'));
    scratch.write("frames.csv.runner.log", std::string(5000, 'y'));
    RunRequest request;
    request.args = {"--validate", script, csv};
    const RunResult result = run_runner(scratch, request);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(csv), kHeader + "0,,,0,,0,0,0,\n");
    EXPECT_EQ(read_file(csv + ".runner.log").rfind("start\n", 0), 0u);
}

}  // namespace
}  // namespace e2e
