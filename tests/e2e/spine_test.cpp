// The road to the clip: command line, binding, environment, import, and the runner log's
// account of each stage.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cases.h"
#include "validation/report.h"

namespace e2e {
namespace {

const char* const kUsage =
    "usage: qlv_avs_runner --validate script.avs [frames.csv]\n"
    "       qlv_avs_runner --validate-real script.avs [frames.csv]\n"
    "       qlv_avs_runner --check-source expected_source_id script.avs\n"
    "       qlv_avs_runner --y4m script.avs\n"
    "       qlv_avs_runner --y4m-skip-drop fps_num fps_den script.avs\n"
    "       qlv_avs_runner --wav script.avs\n"
    "       qlv_avs_runner --w64 script.avs\n";

const char* const kRateMessage = "Y4M fps numerator and denominator must be positive\n";

const char* const kClip = "frames 3\nformat yv12\nwidth 8\nheight 4\n";

// The runner log up to the clip's description.
std::string log_until_clip(int frames) {
    return "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n"
           "import: script\ntake: clip\nget: video info\ninfo: frames " +
           std::to_string(frames) + "\n";
}

const char* const kLoadFailure =
    "failed to load {lib}. Install 64-bit AviSynth+ and make sure {lib} can be found.\n";

// Cases whose command line is refused before anything is loaded.
std::vector<Case> refused_command_lines() {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* err;
    };
    const std::vector<Row> rows = {
        {"no arguments", {}, kUsage},
        {"one argument", {"--validate"}, kUsage},
        {"five arguments after the name", {"--y4m-skip-drop", "1", "1", "{script}", "x"}, kUsage},
        {"validate with an extra argument", {"--validate", "{script}", "{csv}", "x"}, kUsage},
        {"validate-real with an extra argument",
         {"--validate-real", "{script}", "{csv}", "x"},
         kUsage},
        {"check-source without a script", {"--check-source", "5"}, kUsage},
        {"check-source with one argument too many",
         {"--check-source", "5", "{script}", "x"},
         kUsage},
        {"y4m with two paths", {"--y4m", "{script}", "{script}"}, kUsage},
        {"wav with two paths", {"--wav", "{script}", "{script}"}, kUsage},
        {"y4m-skip-drop with one rate value", {"--y4m-skip-drop", "25", "{script}"}, kUsage},
        {"upper-case option", {"--VALIDATE", "{script}"}, kUsage},
        {"abbreviated option", {"--y4m-skip", "{script}"}, kUsage},
        {"option after the script", {"{script}", "--validate"}, kUsage},
        {"zero rate numerator", {"--y4m-skip-drop", "0", "1", "{script}"}, kRateMessage},
        {"rate denominator without digits",
         {"--y4m-skip-drop", "30", "abc", "{script}"},
         kRateMessage},
        {"rate numerator -0", {"--y4m-skip-drop", "-0", "1", "{script}"}, kRateMessage},
    };
    std::vector<Case> cases;
    for (const Row& row : rows) {
        Case c;
        c.name = row.name;
        c.fixture = kClip;
        c.args = row.args;
        c.status = 2;
        c.err = row.err;
        c.log = kAbsent;
        c.csv = kAbsent;
        // The library is never loaded, so the frame server writes nothing at all.
        c.check = [](const RunResult& result, const Scratch&) {
            EXPECT_TRUE(result.trace.empty()) << "frame server was loaded: " << result.trace[0];
        };
        cases.push_back(c);
    }
    // Six or more arguments.
    Case many = cases[0];
    many.name = "six arguments after the name";
    many.args = {"--validate", "{script}", "a", "b", "c", "d"};
    cases.push_back(many);
    return cases;
}

std::vector<Case> binding_and_environment() {
    std::vector<Case> cases;
    {
        Case c;
        c.name = "no library in validation with csv";
        c.fixture = kClip;
        c.args = {"--validate", "{script}", "{csv}"};
        c.variant = "";
        c.status = 2;
        c.err = kLoadFailure;
        c.log = "start\n{build}\n{script}\nload: {lib}\nfailed: {lib}\n";
        c.csv = kAbsent;
        cases.push_back(c);
    }
    for (const char* mode : {"--y4m", "--wav"}) {
        Case c;
        c.name = std::string("no library in ") + (mode + 2);
        c.fixture = kClip;
        c.args = {mode, "{script}"};
        c.variant = "";
        c.status = 2;
        c.err = kLoadFailure;
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "library without a required entry point";
        c.fixture = kClip;
        c.args = {"--validate", "{script}", "{csv}"};
        c.variant = "no_write_ptr";
        c.status = 2;
        c.err = kLoadFailure;
        c.log = "start\n{build}\n{script}\nload: {lib}\nfailed: {lib}\n";
        c.csv = kAbsent;
        c.never = {"avs_create_script_environment"};
        c.trace = {"load"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "library with required entry points only";
        c.fixture = kClip;
        c.args = {"--validate", "{script}", "{csv}"};
        c.variant = "required_only";
        c.status = 2;
        c.err = "loaded AviSynth does not expose the frame property C API required by qelvane\n";
        c.log =
            "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n"
            "failed: frame property API unavailable\n";
        c.csv = kAbsent;
        c.trace = {"avs_create_script_environment 8 -> env", "avs_delete_script_environment env",
                   "unload"};
        c.never = {"avs_set_var", "avs_invoke"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "library without avs_prop_get_float in wav";
        c.fixture = kClip;
        c.args = {"--wav", "{script}"};
        c.variant = "no_prop_get_float";
        c.status = 2;
        c.err = "loaded AviSynth does not expose the frame property C API required by qelvane\n";
        c.trace = {"avs_create_script_environment 8 -> env", "avs_delete_script_environment env",
                   "unload"};
        c.never = {"avs_invoke"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "environment cannot be created";
        c.fixture = std::string(kClip) + "create_env fail\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.status = 2;
        c.err = "failed to create Avisynth environment\n";
        c.log =
            "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n"
            "failed: script environment\n";
        c.csv = kAbsent;
        c.trace = {"avs_create_script_environment 8 -> null", "unload"};
        c.never = {"avs_delete_script_environment", "avs_invoke"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "validation variable refused";
        c.fixture = std::string(kClip) + "set_var_result 0\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.status = 2;
        c.err = "failed to set validation source mode\n";
        c.log = "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n";
        c.csv = kAbsent;
        c.trace = {"avs_set_var env qlv_validation_blank b:1 -> 0",
                   "avs_delete_script_environment env", "unload"};
        c.never = {"avs_invoke"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "validation variable answered -1 counts as set";
        c.fixture = "frames 0\nset_var_result -1\n";
        c.args = {"--validate-real", "{script}"};
        c.status = 0;
        c.out =
            "clip_info,width=64,height=48,chroma=C420jpeg,bit_depth=8,frames=0,fps_num=25,"
            "fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0\nrendered=0\n";
        c.err = "qlv_progress,0,0,100.00,0.000,0.000\n";
        c.trace = {"avs_set_var env qlv_validation_blank b:0 -> -1", "avs_invoke env Import"};
        cases.push_back(c);
    }
    return cases;
}

std::vector<Case> import_results() {
    std::vector<Case> cases;
    {
        Case c;
        c.name = "import raises an error";
        c.fixture = "import error \"Script error: there is no function named \\\"Foo\\\"\"\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.status = 1;
        c.err = "Script error: there is no function named \"Foo\"\n";
        c.log =
            "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n"
            "import: script\nfailed: import\n";
        c.csv = kAbsent;
        c.trace = {"avs_invoke env Import s:{script}", "avs_release_value e",
                   "avs_delete_script_environment env", "unload"};
        c.never = {"avs_take_clip"};
        cases.push_back(c);
    }
    for (const char* result : {"int 5", "string \"clip\"", "bool 1", "void"}) {
        Case c;
        c.name = std::string("import returns ") + result;
        c.fixture = std::string("import ") + result + "\n";
        c.args = {"--validate", "{script}", "{csv}"};
        c.status = 3;
        c.err = "script did not return a clip\n";
        c.log =
            "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n"
            "import: script\nfailed: script did not return clip\n";
        c.csv = kAbsent;
        c.trace = {"avs_invoke env Import", "avs_release_value",
                   "avs_delete_script_environment env", "unload"};
        c.never = {"avs_take_clip"};
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "import error without a runner log";
        c.fixture = "import error \"bad\"\n";
        c.args = {"--y4m", "{script}"};
        c.status = 1;
        c.err = "bad\n";
        c.never = {"avs_set_var"};
        cases.push_back(c);
    }
    return cases;
}

// Which modes set qlv_validation_blank, and to what.
std::vector<Case> validation_variable() {
    std::vector<Case> cases;
    const std::string fixture = "frames 1\nprop * qlv_source_id int 1\naudio_rate 0\n";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* set_var;  // expected trace prefix, or null when it must not be set
        int status;
    };
    const std::vector<Row> rows = {
        {"validate sets blank true",
         {"--validate", "{script}"},
         "avs_set_var env qlv_validation_blank b:1",
         0},
        {"validate-real sets blank false",
         {"--validate-real", "{script}"},
         "avs_set_var env qlv_validation_blank b:0",
         0},
        {"y4m leaves the variable unset", {"--y4m", "{script}"}, nullptr, 0},
        {"y4m-skip-drop leaves the variable unset",
         {"--y4m-skip-drop", "1", "1", "{script}"},
         nullptr,
         0},
        {"wav leaves the variable unset", {"--wav", "{script}"}, nullptr, 6},
        {"check-source leaves the variable unset", {"--check-source", "1", "{script}"}, nullptr, 0},
    };
    for (const Row& row : rows) {
        Case c;
        c.name = row.name;
        c.fixture = fixture;
        c.args = row.args;
        c.status = row.status;
        const std::string set_var = row.set_var ? row.set_var : "";
        c.check = [set_var](const RunResult& result, const Scratch&) {
            const std::vector<std::string> calls = trace_calls(result, {"avs_set_var"});
            if (set_var.empty()) {
                EXPECT_TRUE(calls.empty()) << calls[0];
            } else {
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].rfind(set_var, 0), 0u) << calls[0];
                // Set before the script is evaluated.
                const std::vector<std::string> order =
                    trace_calls(result, {"avs_set_var", "avs_invoke"});
                ASSERT_EQ(order.size(), 2u);
                EXPECT_EQ(order[0].rfind("avs_set_var", 0), 0u);
            }
        };
        // Only the variable is under test here; the outputs are checked elsewhere.
        c.check_output = false;
        cases.push_back(c);
    }
    return cases;
}

class Spine : public ::testing::TestWithParam<Case> {};

TEST_P(Spine, Run) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(CommandLine, Spine, ::testing::ValuesIn(refused_command_lines()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Binding, Spine, ::testing::ValuesIn(binding_and_environment()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Import, Spine, ::testing::ValuesIn(import_results()), CaseName());
INSTANTIATE_TEST_SUITE_P(ValidationVariable, Spine, ::testing::ValuesIn(validation_variable()),
                         CaseName());

// A successful validation run takes the whole road; the log shows each stage once, and the
// frame server's trace shows the environment and library are left alone at the end.
TEST(SpineRun, ValidationLogAndOrderOfCalls) {
    Case c;
    c.name = "validate with csv";
    c.fixture = kClip;
    c.args = {"--validate", "{script}", "{csv}"};
    c.out =
        "clip_info,width=8,height=4,chroma=C420jpeg,bit_depth=8,frames=3,fps_num=25,fps_den=1,"
        "has_audio=0,audio_rate=0,audio_channels=0,audio_samples=0\nrendered=3\n";
    c.err = "~progress qlv_progress 3\n";
    c.log = log_until_clip(3) +
            "render: clip_info\nrender: open validation csv\nrender: frame 0\nrender: frame 2\n"
            "render: close validation csv\nrender: complete\nexit: 0\n";
    c.csv =
        "output_frame,source_id,source_frame,drop_frame,matrix,primaries,transfer,color_range,"
        "absolute_timestretch\n0,,,0,,0,0,0,\n1,,,0,,0,0,0,\n2,,,0,,0,0,0,\n";
    c.trace = {"load",
               "avs_create_script_environment 8 -> env",
               "avs_set_var env qlv_validation_blank b:1 -> 1",
               "avs_invoke env Import s:{script}",
               "avs_take_clip",
               "avs_release_value c",
               "avs_get_video_info clip",
               "avs_get_frame clip 0 -> frame0",
               "avs_release_video_frame frame0",
               "avs_get_frame clip 1",
               "avs_get_frame clip 2"};
    // end_run leaves the clip, the environment and the library to the process end.
    c.never = {"avs_delete_script_environment", "unload", "avs_release_clip"};
    run_case(c);
}

// Paths reach the frame server, the runner log and the file system unchanged. On Windows the
// runner sees its arguments in the ANSI code page (Wine converts from UTF-8), so the bytes it
// passes on are compared with what it was given rather than with the UTF-8 spelling.
TEST(SpineRun, PathsWithSpacesAndNonAsciiBytes) {
    Scratch scratch;
    const std::string folder = scratch.path("d\xC3\xA9j\xC3\xA0 vu");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string script =
        scratch.write("d\xC3\xA9j\xC3\xA0 vu/my clip \xC3\xA9t\xC3\xA9.fixture", "frames 2\n");
    const std::string csv = folder + "/r\xC3\xA9sum\xC3\xA9 frames.csv";
    RunRequest request;
    request.args = {"--validate", script, csv};
    request.fixture_env = script;
    const RunResult result = run_runner(scratch, request);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(csv),
              std::string(VALIDATION_CSV_HEADER) + "0,,,0,,0,0,0,\n1,,,0,,0,0,0,\n");

    const std::vector<std::string> log = split_lines(read_file(csv + ".runner.log"));
    ASSERT_GE(log.size(), 3u);
    const std::vector<std::string> import = trace_calls(result, {"avs_invoke"});
    ASSERT_EQ(import.size(), 1u);
    EXPECT_EQ(import[0], "avs_invoke env Import s:" + log[2] + " names:null -> c");
    // The ANSI code page of the Windows builds spells these letters in one byte each.
    const std::string given =
        target().windows ? replace_all(replace_all(script, "\xC3\xA9", "\xE9"), "\xC3\xA0", "\xE0")
                         : script;
    EXPECT_EQ(log[2], given);
}

// A log that cannot be created changes nothing else: the CSV in its own folder is still written.
TEST(SpineRun, RunnerLogThatCannotBeCreated) {
    Scratch scratch;
    const std::string script = scratch.write("clip.fixture", "frames 1\n");
    // A folder where the log file would go makes the open fail.
    const std::string csv = scratch.path("frames.csv");
    ASSERT_EQ(mkdir((csv + ".runner.log").c_str(), 0755), 0);
    RunRequest request;
    request.args = {"--validate", script, csv};
    const RunResult result = run_runner(scratch, request);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        read_file(csv),
        "output_frame,source_id,source_frame,drop_frame,matrix,primaries,transfer,color_range,"
        "absolute_timestretch\n0,,,0,,0,0,0,\n");
    expect_stderr(result, "~progress qlv_progress 1\n");
}

}  // namespace
}  // namespace e2e
