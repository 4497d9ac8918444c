// The road to the clip: command line, binding, environment, import, and the runner log's
// account of each stage.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "run.h"
#include "streams.h"
#include "texts.h"

namespace e2e {
namespace {

const char* const kUsage =
    "usage: qlv_avs_runner --validate script.avs [frames.csv]\n"
    "       qlv_avs_runner --validate-real script.avs [frames.csv]\n"
    "       qlv_avs_runner --check-source expected_source_id script.avs\n"
    "       qlv_avs_runner --y4m script.avs\n"
    "       qlv_avs_runner --y4m-skip-drop fps_num fps_den script.avs\n"
    "       qlv_avs_runner --wav script.avs\n"
    "       qlv_avs_runner --w64 script.avs\n"
    "       qlv_avs_runner --mkv script.avs\n"
    "       qlv_avs_runner --mkv-skip-drop script.avs\n"
    "       qlv_avs_runner --info script.avs\n"
    "       qlv_avs_runner --version\n"
    "       qlv_avs_runner --range first_frame last_frame "
    "--validate|--validate-real|--y4m|--y4m-skip-drop|--mkv|--mkv-skip-drop ...\n"
    "       qlv_avs_runner --timecodes timecodes.txt --y4m|--y4m-skip-drop|--mkv|--mkv-skip-drop "
    "...\n"
    "       qlv_avs_runner --frame-hashes hashes.csv "
    "--validate|--validate-real|--y4m|--y4m-skip-drop|--mkv|--mkv-skip-drop ...\n"
    "       qlv_avs_runner --arg name=value "
    "--validate|--validate-real|--check-source|--y4m|--y4m-skip-drop|--wav|--w64|--mkv|"
    "--mkv-skip-drop|--info ...\n";
const char* const kRateMessage = "Y4M fps numerator and denominator must be positive\n";
// A library that loads but lacks a required entry point: the first line of load_failure() alone.
const char* const kIncompleteLibrary =
    "failed to load {lib}. Install {width} AviSynth+ and make sure {lib} can be found.\n";
const char* const kPropertyApiMissing =
    "loaded AviSynth does not expose the frame property C API required by qelvane\n";

const char* const kClip = "frames 3\nformat yv12\nwidth 8\nheight 4\n";

// The runner log of a run that got as far as creating the environment, then `rest`.
std::string log_until_environment(const std::string& rest) {
    return "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n" + rest;
}

// A run that ends before it has a clip leaves the environment and the library to the process
// end, as one that took a clip does: the frame server would unload every plugin the script
// loaded, and a plugin that hangs there would keep the run from ending. (The runner only looks
// avs_delete_script_environment up: a call would leave UNEXPECTED in the trace, which every
// case refuses.)
Check leaves_the_frame_server_alone() {
    return [](const RunResult& result, const Scratch&) {
        const std::vector<std::string> calls = trace_calls(result, {"unload"});
        EXPECT_TRUE(calls.empty()) << "released: " << calls[0];
    };
}

// A command line refused before anything is loaded: no runner log, no CSV, and the frame
// server is never even loaded.
Case refused_line(std::string name, std::vector<std::string> args, std::string err) {
    return refusal(std::move(name), kClip, std::move(args), 2, std::move(err))
        .logs(kAbsent)
        .writes_csv(kAbsent)
        .and_check([](const RunResult& result, const Scratch&) {
            EXPECT_TRUE(result.trace.empty()) << "frame server was loaded: " << result.trace[0];
        });
}

// One case for each way a command line is refused; the unit tests (ParseCommandLine) hold
// every refused form.
std::vector<Case> refused_command_lines() {
    return {
        refused_line("no arguments", {}, kUsage),
        // A line that names a CSV leaves neither the CSV nor a runner log.
        refused_line("validate with an extra argument", {"--validate", "{script}", "{csv}", "x"},
                     kUsage),
        // Only a Windows command line can hold it: a lone surrogate in the CSV path.
        refused_line("argument that is not UTF-16", {"--validate", "{script}", "{csv}\\uD800"},
                     "command line argument 3 is not valid UTF-16\n")
            .with_utf16_command_line(),
        // Argument 0 is never read: the first argument that is not UTF-16 is still named.
        refused_line("program path and csv path that are not UTF-16",
                     {"--validate", "{script}", "{csv}\\uDC00"},
                     "command line argument 3 is not valid UTF-16\n")
            .started_as("qlv\\uD800runner.exe"),
        refused_line("version with an argument", {"--version", "{script}"}, kUsage),
        refused_line("zero rate numerator", {"--y4m-skip-drop", "0", "1", "{script}"},
                     kRateMessage),
        refused_line("range before a form without frames",
                     {"--range", "0", "1", "--wav", "{script}"}, kUsage),
        // The range is read whole: what is wrong with it is said, not the usage text.
        refused_line("range that ends before it starts",
                     {"--range", "20", "10", "--validate", "{script}", "{csv}"},
                     "frame range 20-10 starts after it ends\n"),
        refused_line("range that ends before it starts, beside arguments",
                     {"--arg", "a=1", "--range", "1", "0", "--mkv", "{script}"},
                     "frame range 1-0 starts after it ends\n"),
        // The line's shape first: a range before a form it cannot come before is the usage.
        refused_line("range that ends before it starts before a form without frames",
                     {"--range", "3", "2", "--wav", "{script}"}, kUsage),
        refused_line("range with a signed number", {"--range", "+0", "1", "--y4m", "{script}"},
                     kUsage),
    };
}

// A library without `entry_point` (the test frame server's variant `variant`), refused with
// status 2 before the script is imported, without being asked for its interface version.
Case property_api_missing(const std::string& entry_point, const std::string& variant,
                          std::vector<std::string> args) {
    const std::string name = "library without " + entry_point + " in " + args[0].substr(2);
    return refusal(name, kClip, std::move(args), 2, kPropertyApiMissing)
        .on_variant(variant)
        .traces({"avs_create_script_environment 8 -> env"})
        .never_calls({"avs_check_version", "avs_set_var", "avs_invoke"})
        .and_check(leaves_the_frame_server_alone());
}

// A frame server of interface version 8 (AviSynth+ 3.6, 3.7.0), whose property functions crash
// on the first frame, refused like one without them in `args[0]`'s mode: nothing is imported
// and no frame is fetched.
Case interface_8(std::vector<std::string> args) {
    const std::string& form = args[0] == "--range" ? args[3] : args[0];
    const std::string name =
        "interface version 8 in " + form.substr(2) + (args[0] == "--range" ? " of a range" : "");
    return refusal(name, std::string(kClip) + "interface_version 8\n", std::move(args), 2,
                   kPropertyApiMissing)
        .traces({"avs_create_script_environment 8 -> env", "avs_check_version env 9 -> -1"})
        .never_calls({"avs_set_var", "avs_invoke", "avs_get_frame"})
        .and_check(leaves_the_frame_server_alone());
}

// A run that finds no library to load: status 2 and the message that says so (load_failure()),
// nothing on standard output.
Case no_library(std::string name, std::vector<std::string> args) {
    return refusal(std::move(name), kClip, std::move(args), 2, "")
        .on_variant("")
        .with_stderr(any_stderr())
        .and_check(load_failure());
}

// A validation run with the test frame server in `folder` of the case folder: the runner log's
// library line names it by its full path, written as the path arguments are. Linux gives the
// bytes as they are; Windows gives the path as Wine names it (drive Z: is the Unix root) with
// the folder spelled `windows_folder`: its ANSI bytes where the code page holds it, else UTF-8.
Case library_in_folder(std::string name, const std::string& folder,
                       const std::string& windows_folder,
                       LibraryPlace place = LibraryPlace::path_folder) {
    return make_case(std::move(name), kClip, {"--validate", "{script}", "{csv}"}, 0,
                     text(plain_clip_info(3, 8, 4) + "rendered=3\n"), "~progress qlv_progress 3\n")
        .library_at(place, folder)
        .logs(validation_log(3, {0, 2}, kLogCompleted))
        .and_check([folder, windows_folder](const RunResult&, const Scratch& scratch) {
            const Target& t = target();
            const std::vector<std::string> log =
                split_lines(read_file(scratch.path("frames.csv.runner.log")));
            ASSERT_GE(log.size(), 5u);
            const std::string line =
                "dll: " + (t.windows
                               ? "Z:" + replace_all(scratch.path(windows_folder), "/", "\\") + "\\"
                               : scratch.path(folder) + "/");
            // The folder byte for byte; the file's name as the library search found it, which
            // on Windows may differ in case.
            ASSERT_EQ(log[4].substr(0, line.size()), line);
            const std::string file = log[4].substr(line.size());
            const char* const library = t.library_file_name();
            EXPECT_TRUE(t.windows ? strcasecmp(file.c_str(), library) == 0 : file == library)
                << log[4];
        });
}

std::vector<Case> binding_and_environment() {
    const std::vector<std::string> validate_csv = {"--validate", "{script}", "{csv}"};
    // "Библиотека"
    const std::string cyrillic =
        "\xD0\x91\xD0\xB8\xD0\xB1\xD0\xBB\xD0\xB8\xD0\xBE\xD1\x82\xD0\xB5\xD0\xBA\xD0\xB0";
    return {
        no_library("no library in validation with csv", validate_csv)
            .logs("start\n{build}\n{script}\nload: {lib}\nfailed: {lib}\n")
            .writes_csv(kAbsent),
        no_library("no library in y4m", {"--y4m", "{script}"}),
        library_in_folder("library in a folder of the ANSI code page", "Biblioth\xC3\xA8que",
                          "Biblioth\xE8que"),
        // The ANSI functions would name this folder '?'s: the line comes from its UTF-16 name.
        library_in_folder("library in a folder named in Cyrillic", cyrillic, cyrillic),
        // A library was loaded: the line that says where the runner looked would not help.
        refusal("library without a required entry point", kClip, validate_csv, 2,
                kIncompleteLibrary)
            .on_variant("no_write_ptr")
            .logs("start\n{build}\n{script}\nload: {lib}\nfailed: {lib}\n")
            .writes_csv(kAbsent)
            .traces({"load"})
            .never_calls({"avs_create_script_environment"}),
        // Its code that runs at the process end never runs: a library that hangs there cannot
        // keep the refusal from ending.
        refusal("library without a required entry point that hangs at the process end",
                std::string(kClip) + "process_end hang\n", {"--info", "{script}"}, 2,
                kIncompleteLibrary)
            .on_variant("no_write_ptr")
            .never_calls({"process"}),
        refusal("library with required entry points only", kClip, validate_csv, 2,
                kPropertyApiMissing)
            .on_variant("required_only")
            .logs(log_until_environment("failed: frame property API unavailable\n"))
            .writes_csv(kAbsent)
            .traces({"avs_create_script_environment 8 -> env"})
            .never_calls({"avs_check_version", "avs_set_var", "avs_invoke"})
            .and_check(leaves_the_frame_server_alone()),
        // Without any one of the three property entry points the library is refused, in every
        // mode, right after the environment is made.
        property_api_missing("avs_get_frame_props_ro", "no_frame_props_ro", validate_csv)
            .logs(log_until_environment("failed: frame property API unavailable\n"))
            .writes_csv(kAbsent),
        property_api_missing("avs_prop_get_int", "no_prop_get_int",
                             {"--check-source", "1", "{script}"}),
        property_api_missing("avs_prop_get_float", "no_prop_get_float", {"--wav", "{script}"}),
        // A frame server that has the property functions but answers that it does not speak
        // interface version 9 is refused the same way, in every mode.
        interface_8(validate_csv)
            .logs(log_until_environment("failed: frame property API unavailable\n"))
            .writes_csv(kAbsent),
        interface_8({"--validate-real", "{script}"}),
        interface_8({"--check-source", "1", "{script}"}),
        interface_8({"--y4m", "{script}"}),
        interface_8({"--y4m-skip-drop", "25", "1", "{script}"}),
        interface_8({"--wav", "{script}"}),
        interface_8({"--w64", "{script}"}),
        interface_8({"--info", "{script}"}),
        interface_8({"--range", "0", "0", "--y4m", "{script}"}),
        make_case("interface version 9 is enough",
                  std::string(kClip) + "interface_version 9\nprop 0 qlv_source_id int 7\n",
                  {"--check-source", "7", "{script}"}, 0, text("source_id=7\n"), "")
            .traces({"avs_create_script_environment 8 -> env", "avs_check_version env 9 -> 0",
                     "avs_invoke env Import", "avs_get_frame_props_ro env frame0 -> map0"}),
        refusal("environment cannot be created", std::string(kClip) + "create_env fail\n",
                validate_csv, 2, "failed to create Avisynth environment\n")
            .logs(log_until_environment("failed: script environment\n"))
            .writes_csv(kAbsent)
            .traces({"avs_create_script_environment 8 -> null"})
            .never_calls({"avs_check_version", "avs_invoke"})
            .and_check(leaves_the_frame_server_alone()),
        // AviSynth+ 3.7.0 on Linux throws out of environment creation when HOME is unset: the
        // same failure as no environment. The Linux runner catches the exception; on Windows,
        // where it cannot cross the frame server's C interface, the C++ run time's abort()
        // after its "terminate called" lines ends the run the same way.
        refusal("environment creation throws", std::string(kClip) + "create_env throw\n",
                validate_csv, 2, "")
            .with_stderr(any_stderr())
            .and_check([](const RunResult& result, const Scratch&) {
                std::vector<std::string> lines = text_lines(result.err);
                const std::vector<std::string> linux_lines = {
                    "failed to create Avisynth environment"};
                const std::vector<std::string> windows_lines = {
                    "terminate called after throwing an instance of 'std::logic_error'",
                    "  what():  fake frame server: cannot create the environment",
                    "failed to create Avisynth environment"};
                EXPECT_EQ(lines, target().windows ? windows_lines : linux_lines) << result.err;
            })
            .logs(log_until_environment("failed: script environment\n"))
            .writes_csv(kAbsent)
            .traces({"avs_create_script_environment 8 -> throw"})
            .never_calls({"avs_check_version", "avs_invoke"})
            .and_check(leaves_the_frame_server_alone()),
        refusal("validation variable refused", std::string(kClip) + "set_var_result 0\n",
                validate_csv, 2, "failed to set validation source mode\n")
            .logs(log_until_environment(""))
            .writes_csv(kAbsent)
            .traces({"avs_set_var env qlv_validation_blank b:1 -> 0"})
            .never_calls({"avs_invoke"})
            .and_check(leaves_the_frame_server_alone()),
        make_case("validation variable answered -1 counts as set", "frames 0\nset_var_result -1\n",
                  {"--validate-real", "{script}"}, 0, text(plain_clip_info(0) + "rendered=0\n"),
                  "qlv_progress,0,0,100.00,0.000,0.000\n")
            .traces({"avs_set_var env qlv_validation_blank b:0 -> -1", "avs_invoke env Import"}),
    };
}

// A library the Windows runner must not find where it lies: refused like no library at all,
// and never loaded.
Case library_not_searched(std::string name, LibraryPlace place) {
    return no_library(std::move(name), {"--validate", "{script}", "{csv}"})
        .on_variant("all")
        .library_at(place, "lib")
        .logs("start\n{build}\n{script}\nload: {lib}\nfailed: {lib}\n")
        .writes_csv(kAbsent)
        .and_check([](const RunResult& result, const Scratch&) {
            EXPECT_TRUE(result.trace.empty()) << "the library was loaded: " << result.trace[0];
        });
}

// Where the Windows runner looks for the library: beside itself and in the system folder, then
// in the absolute folders of PATH, whose entries it reads as the Windows command processor does;
// never in the working folder.
std::vector<Case> library_search() {
    const auto slashes = [](const std::string& folder) { return replace_all(folder, "\\", "/"); };
    return {
        library_not_searched("library only in the working folder", LibraryPlace::working_folder),
        library_not_searched("library reachable only through a relative PATH entry",
                             LibraryPlace::relative_path),
        library_in_folder("library in an absolute PATH folder", "lib", "lib"),
        library_in_folder("library in a quoted PATH entry", "lib", "lib")
            .with_path([](const std::string& dir) { return "\"" + dir + "\\lib\""; }),
        library_in_folder("library in a PATH entry with blanks around it", "lib", "lib")
            .with_path([](const std::string& dir) { return " \t" + dir + "\\lib  "; }),
        // Loaded by a name with backslashes, so that the DLLs it needs are looked for in its
        // folder.
        library_in_folder("library in a PATH entry written with forward slashes", "lib", "lib")
            .with_path([slashes](const std::string& dir) { return slashes(dir) + "/lib"; }),
        // Where nothing loads, the message names the absolute PATH folders as the runner used
        // them, and leaves the others out.
        no_library("no library in any folder looked in", {"--y4m", "{script}"})
            .with_path([slashes](const std::string& dir) {
                return "lib;C:lib;\\root;;  \"" + dir + "\\a b\" ;" + slashes(dir) + "/c/d/;\"\";" +
                       dir + "\\e";
            })
            .and_check(load_failure({"a b", "c/d", "e"})),
        library_in_folder("library beside the runner", "app", "app", LibraryPlace::beside_runner),
        // The one on PATH has the required entry points only and would be refused.
        library_in_folder("library beside the runner before one on PATH", "app", "app",
                          LibraryPlace::beside_runner)
            .also_on_path("required_only"),
    };
}

// An import whose result is not a clip: the value, the environment and the library are left to
// the process end.
Case not_a_clip(const char* result) {
    return refusal(std::string("import returns ") + result, std::string("import ") + result + "\n",
                   {"--validate", "{script}", "{csv}"}, 3, "script did not return a clip\n")
        .logs(log_until_environment("import: script\nfailed: script did not return clip\n"))
        .writes_csv(kAbsent)
        .traces({"avs_invoke env Import"})
        .never_calls({"avs_take_clip", "avs_release_value"})
        .and_check(leaves_the_frame_server_alone());
}

// A frame server whose teardown never returns, as with a plugin that hangs in its unload: each
// failure before the clip still ends the run at once with its status, its message and its
// runner log.
std::vector<Case> teardown_that_hangs() {
    const std::string hangs = std::string(kClip) + "teardown hang\n";
    const std::vector<std::string> validate_csv = {"--validate", "{script}", "{csv}"};
    return {
        refusal("script error", hangs + "import error \"Script error: no clip\"\n", validate_csv, 1,
                "Script error: no clip\n")
            .logs(log_until_environment("import: script\nfailed: import\n"))
            .and_check(leaves_the_frame_server_alone()),
        refusal("script that returns no clip", hangs + "import void\n", {"--y4m", "{script}"}, 3,
                "script did not return a clip\n")
            .and_check(leaves_the_frame_server_alone()),
        refusal("validation variable refused", hangs + "set_var_result 0\n", validate_csv, 2,
                "failed to set validation source mode\n")
            .logs(log_until_environment(""))
            .and_check(leaves_the_frame_server_alone()),
    };
}

// A script whose filters take more than 2 GiB of memory: the test frame server commits 2.5 GiB
// before it hands out the clip. A large-address-aware 32-bit program has room for that on
// 64-bit Windows; one that is not has 2 GiB in all.
std::vector<Case> address_space() {
    const std::string big = "frames 1\ncommit_mib 2560\n";
    return {
        make_case("a script that takes 2.5 GiB", big, {"--info", "{script}"}, 0,
                  text(plain_clip_info(1)), ""),
        refusal("a script that takes 2.5 GiB without the large-address flag", big,
                {"--info", "{script}"}, 1, "")
            .without_large_address_flag()
            .with_stderr(any_stderr())
            .and_check([](const RunResult& result, const Scratch&) {
                EXPECT_TRUE(starts_with(result.err, "fake frame server: committed ")) << result.err;
            }),
    };
}

std::vector<Case> import_results() {
    return {
        refusal("import raises an error",
                "import error \"Script error: there is no function named \\\"Foo\\\"\"\n",
                {"--validate", "{script}", "{csv}"}, 1,
                "Script error: there is no function named \"Foo\"\n")
            .logs(log_until_environment("import: script\nfailed: import\n"))
            .writes_csv(kAbsent)
            .traces({"avs_invoke env Import s:{script}"})
            .never_calls({"avs_take_clip", "avs_release_value"})
            .and_check(leaves_the_frame_server_alone()),
        not_a_clip("string \"clip\""),
        not_a_clip("void"),
    };
}

// Which modes set qlv_validation_blank, and to what: `set_var` is the trace line's start, or ""
// when the mode must leave the variable unset. Only the variable is under test here; the
// outputs are checked elsewhere.
Case validation_variable(std::string name, std::vector<std::string> args, int status,
                         std::string set_var) {
    Case r;
    r.name = std::move(name);
    r.fixture = "frames 1\nprop * qlv_source_id int 1\naudio_rate 0\n";
    r.args = std::move(args);
    r.status = status;
    r.out = any_stdout();
    r.err = any_stderr();
    return r.and_check([set_var](const RunResult& result, const Scratch&) {
        const std::vector<std::string> calls = trace_calls(result, {"avs_set_var"});
        if (set_var.empty()) {
            EXPECT_TRUE(calls.empty()) << calls[0];
            return;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].rfind(set_var, 0), 0u) << calls[0];
        // Set before the script is evaluated.
        const std::vector<std::string> order = trace_calls(result, {"avs_set_var", "avs_invoke"});
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0].rfind("avs_set_var", 0), 0u);
    });
}

std::vector<Case> validation_variable_modes() {
    return {
        validation_variable("validate sets blank true", {"--validate", "{script}"}, 0,
                            "avs_set_var env qlv_validation_blank b:1"),
        validation_variable("validate-real sets blank false", {"--validate-real", "{script}"}, 0,
                            "avs_set_var env qlv_validation_blank b:0"),
        validation_variable("y4m leaves the variable unset", {"--y4m", "{script}"}, 0, ""),
        validation_variable("y4m-skip-drop leaves the variable unset",
                            {"--y4m-skip-drop", "1", "1", "{script}"}, 0, ""),
        validation_variable("wav leaves the variable unset", {"--wav", "{script}"}, 6, ""),
        validation_variable("w64 leaves the variable unset", {"--w64", "{script}"}, 6, ""),
        validation_variable("check-source leaves the variable unset",
                            {"--check-source", "1", "{script}"}, 0, ""),
        validation_variable("info leaves the variable unset", {"--info", "{script}"}, 0, ""),
        validation_variable("a range leaves validate's variable as it is",
                            {"--range", "0", "0", "--validate-real", "{script}"}, 0,
                            "avs_set_var env qlv_validation_blank b:0"),
    };
}

// --arg NAME=VALUE: a global variable of the script, set before the import; the test frame
// server's fixtures read it as ${NAME}. `names` of the runner log's lines, in order.
std::string with_argument_lines(const std::string& log, const std::vector<std::string>& names) {
    std::string lines = "create: script environment v8\n";
    for (const std::string& name : names) lines += "set: script argument " + name + "\n";
    return replace_all(log, "create: script environment v8\n", lines);
}

// A run whose script raises the error text that its argument v gives it: the value as the
// script reads it, on Linux as given, on Windows `windows_value`.
Case script_error_of_value(std::string name, std::string value, std::string windows_value) {
    return make_case(std::move(name), "frames 1\nimport error \"${v}\"\n",
                     {"--arg", "v=" + value, "--info", "{script}"}, 1, text(""), "")
        .with_stderr(any_stderr())
        .and_check([value, windows_value](const RunResult& result, const Scratch&) {
            const std::string seen = target().windows ? windows_value : value;
            EXPECT_EQ(result.err, target().text(seen + "\n"));
            const std::vector<std::string> set = trace_calls(result, {"avs_set_global_var"});
            ASSERT_EQ(set.size(), 1u);
            EXPECT_EQ(set[0], "avs_set_global_var env v s:" + seen + " -> 1");
        });
}

std::vector<Case> script_arguments() {
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    const std::string counted = "width 8\nheight 4\nframes ${count}\n";
    // "пример"
    const std::string russian = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80";
    return {
        // The clip depends on the argument; the value is the environment's own copy.
        make_case("clip that depends on an argument", counted,
                  {"--arg", "count=5", "--info", "{script}"}, 0, text(plain_clip_info(5, 8, 4)), "")
            .traces({"avs_check_version env 9 -> 0", "avs_save_string env \"5\" -1",
                     "avs_set_global_var env count s:5 -> 1", "avs_invoke env Import"}),
        make_case("source id from an argument", "prop 0 qlv_source_id int ${id}\n",
                  {"--arg", "id=-42", "--check-source", "-42", "{script}"}, 0,
                  text("source_id=-42\n"), ""),
        // With --range in between, after the validation variable; each is in the runner log.
        make_case("arguments around a range in validation",
                  counted + "prop ${marked} _Matrix int 2\n",
                  {"--arg", "count=6", "--range", "1", "2", "--arg", "marked=2", "--validate",
                   "{script}", "{csv}"},
                  0, text(plain_clip_info(6, 8, 4) + "rendered=2\n"), "~progress qlv_progress 2\n")
            .logs(
                with_argument_lines(validation_log(6, {1, 2}, kLogCompleted), {"count", "marked"}))
            .writes_csv(kCsvHeader + std::string("1,,,0,,0,0,0,\n2,,,0,2,0,0,0,\n"))
            .traces({"avs_set_var env qlv_validation_blank b:1 -> 1",
                     "avs_set_global_var env count s:6 -> 1",
                     "avs_set_global_var env marked s:2 -> 1", "avs_invoke env Import"}),
        make_case("arguments with timecodes and a range", counted,
                  {"--timecodes", "{dir}/timecodes.txt", "--arg", "count=3", "--range", "1", "2",
                   "--y4m", "{script}"},
                  0, bytes(y4m_header(8, 4, "25:1", "C420jpeg") + y4m_records({1, 2}, planes)),
                  "~progress qlv_render 2\n")
            .and_check([](const RunResult&, const Scratch& scratch) {
                EXPECT_EQ(read_file(scratch.path("timecodes.txt")),
                          "# timecode format v2\n0.000000\n40.000000\n# qlv_frames 2 1/25 kept\n");
            }),
        // An empty value, and one with '=' and blanks: everything after the first '='.
        make_case("empty value", "frames 1\nimport error \"[${v}]\"\n",
                  {"--arg", "v=", "--y4m", "{script}"}, 1, text(""), "[]\n"),
        make_case("value with equals signs and blanks", "frames 1\nimport error \"${v}\"\n",
                  {"--arg", "v=a = b=c ", "--wav", "{script}"}, 1, text(""), "a = b=c \n"),
        // Values as the script reads them: on Windows in the ANSI code page where it holds
        // them, else in UTF-8, as paths are passed.
        script_error_of_value("value in the ANSI code page", "d\xC3\xA9j\xC3\xA0 vu",
                              "d\xE9j\xE0 vu"),
        script_error_of_value("value outside the ANSI code page", russian, russian),
        make_case("value on a UTF-16 command line", "frames 1\nimport error \"${v}\"\n",
                  {"--arg", "v=\\u0416\\u00E9", "--info", "{script}"}, 1, text(""),
                  "\xD0\x96\xC3\xA9\n")
            .with_utf16_command_line(),
        refused_line("value that is not UTF-16", {"--arg", "v=\\uD800", "--info", "{script}"},
                     "command line argument 2 is not valid UTF-16\n")
            .with_utf16_command_line(),

        // Refused with the command line, before anything is loaded.
        refused_line("argument without a value", {"--arg", "count", "--info", "{script}"},
                     "script argument is not NAME=VALUE: count\n"),
        refused_line("argument with an empty name", {"--arg", "=5", "--y4m", "{script}"},
                     "script argument name is not a script identifier: \"\"\n"),
        refused_line("argument whose name is not an identifier",
                     {"--arg", "2pass=1", "--validate", "{script}", "{csv}"},
                     "script argument name is not a script identifier: \"2pass\"\n"),
        refused_line(
            "argument given twice",
            {"--arg", "count=1", "--range", "0", "0", "--arg", "COUNT=2", "--y4m", "{script}"},
            "script argument given twice: COUNT\n"),
        refused_line("argument named as the validation variable",
                     {"--arg", "qlv_validation_blank=false", "--validate", "{script}", "{csv}"},
                     "script argument name is reserved for the runner: qlv_validation_blank\n"),
        refused_line("argument before version", {"--arg", "a=1", "--version"}, kUsage),
        refused_line("timecodes before validation",
                     {"--timecodes", "{dir}/t.txt", "--validate", "{script}"}, kUsage)
            .and_check([](const RunResult&, const Scratch& scratch) {
                EXPECT_FALSE(file_exists(scratch.path("t.txt")));
            }),

        // A name the frame server holds already, in any case: refused once the environment
        // exists, before the import.
        refusal(
            "argument the frame server defines", kClip,
            {"--arg", "first=1", "--arg", "MT_NICE_FILTER=1", "--validate", "{script}", "{csv}"}, 2,
            "script argument MT_NICE_FILTER is already a global variable of the frame server\n")
            .logs(with_argument_lines(log_until_environment(""), {"first", "MT_NICE_FILTER"}) +
                  "failed: script argument MT_NICE_FILTER\n")
            .writes_csv(kAbsent)
            .traces({"avs_set_global_var env first s:1 -> 1",
                     "avs_set_global_var env MT_NICE_FILTER s:1 -> 0"})
            .never_calls({"avs_invoke"})
            .and_check(leaves_the_frame_server_alone()),
        refusal("argument named as a frame server constant in lower case", kClip,
                {"--arg", "log_error=0", "--info", "{script}"}, 2,
                "script argument log_error is already a global variable of the frame server\n")
            .never_calls({"avs_invoke"}),
        refusal("argument the frame server cannot set",
                std::string(kClip) + "set_global_var_result -1\n",
                {"--arg", "x=1", "--y4m", "{script}"}, 2, "failed to set script argument x\n")
            .never_calls({"avs_invoke"})
            .and_check(leaves_the_frame_server_alone()),
    };
}

std::vector<Case> whole_runs() {
    const std::string folder = "d\xC3\xA9j\xC3\xA0 vu";
    const std::string russian = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80";  // "пример"
    return {
        // The version of the project and the build, with nothing loaded.
        make_case("version", kClip, {"--version"}, 0,
                  text("qlv_avs_runner " QLV_VERSION " ({target})\n"), "")
            .logs(kAbsent)
            .and_check([](const RunResult& result, const Scratch&) {
                EXPECT_TRUE(result.trace.empty()) << "frame server was loaded: " << result.trace[0];
            }),
        // A successful validation run takes the whole road; the log shows each stage once, and
        // the frame server's trace shows the environment and library are left alone at the end.
        make_case("validation log and order of calls", kClip, {"--validate", "{script}", "{csv}"},
                  0, text(plain_clip_info(3, 8, 4) + "rendered=3\n"), "~progress qlv_progress 3\n")
            .logs(validation_log(3, {0, 2}, kLogCompleted))
            .writes_csv(kCsvHeader + plain_rows(0, 3))
            .traces(
                {"load", "avs_create_script_environment 8 -> env", "avs_check_version env 9 -> 0",
                 "avs_set_var env qlv_validation_blank b:1 -> 1",
                 "avs_invoke env Import s:{script}", "avs_take_clip", "avs_release_value c",
                 "avs_get_video_info clip", "avs_get_frame clip 0 -> frame0",
                 "avs_release_video_frame frame0", "avs_get_frame clip 1", "avs_get_frame clip 2"})
            // The run's end leaves the clip, the environment and the library to the process end.
            // (avs_release_clip is only looked up: a call would leave UNEXPECTED in the trace,
            // which every case refuses.)
            .never_calls({"unload"}),

        // Paths reach the frame server, the runner log and the file system unchanged. On
        // Windows the runner sees its arguments in the ANSI code page (Wine converts from
        // UTF-8), so the bytes it passes on are compared with what it was given rather than
        // with the UTF-8 spelling.
        make_case(
            "paths with spaces and non-ASCII bytes", "frames 2\n",
            {"--validate", "{script}", "{dir}/" + folder + "/r\xC3\xA9sum\xC3\xA9 frames.csv"}, 0,
            text(plain_clip_info(2) + "rendered=2\n"), "~progress qlv_progress 2\n")
            .script_named(folder + "/my clip \xC3\xA9t\xC3\xA9.fixture")
            .and_check([folder](const RunResult& result, const Scratch& scratch) {
                const std::string csv = scratch.path(folder + "/r\xC3\xA9sum\xC3\xA9 frames.csv");
                EXPECT_EQ(read_file(csv), kCsvHeader + plain_rows(0, 2));
                const std::vector<std::string> log = split_lines(read_file(csv + ".runner.log"));
                ASSERT_GE(log.size(), 3u);
                const std::vector<std::string> import = trace_calls(result, {"avs_invoke"});
                ASSERT_EQ(import.size(), 1u);
                EXPECT_EQ(import[0], "avs_invoke env Import s:" + log[2] + " names:null -> c");
                // The ANSI code page of the Windows builds spells these letters in one byte each.
                const std::string script =
                    scratch.path(folder + "/my clip \xC3\xA9t\xC3\xA9.fixture");
                const std::string given =
                    target().windows
                        ? replace_all(replace_all(script, "\xC3\xA9", "\xE9"), "\xC3\xA0", "\xE0")
                        : script;
                EXPECT_EQ(log[2], given);
            }),

        // A frame server that does not know the named argument refuses such an import like any
        // failing script, on Windows; Linux never names it.
        make_case("a frame server without the utf8 argument", "frames 1\nutf8_argument refuse\n",
                  {"--validate", "{script}"}, 0, any_stdout(), "")
            .script_named(russian + ".fixture")
            .any_status()
            .with_stderr(any_stderr())
            .and_check([](const RunResult& result, const Scratch&) {
                if (!target().windows) {
                    EXPECT_EQ(result.status, 0) << result.err;
                    return;
                }
                EXPECT_EQ(result.status, 1);
                EXPECT_EQ(result.err,
                          target().text("Import does not have a named argument \"utf8\"\n"));
                EXPECT_TRUE(trace_calls(result, {"avs_take_clip"}).empty());
            }),

        // Argument 0, the program's own path, is never read: another program may put anything
        // there, a lone surrogate too, and the run goes on.
        make_case("program path that is not UTF-16", kClip, {"--validate", "{script}", "{csv}"}, 0,
                  text(plain_clip_info(3, 8, 4) + "rendered=3\n"), "~progress qlv_progress 3\n")
            .started_as("C:\\tools\\qlv\\uD800runner.exe")
            .logs(validation_log(3, {0, 2}, kLogCompleted))
            .writes_csv(kCsvHeader + plain_rows(0, 3)),

        // A log that cannot be created (a folder stands where it would go) changes nothing
        // else: the CSV beside it is still written.
        make_case("runner log that cannot be created", "frames 1\n",
                  {"--validate", "{script}", "{csv}"}, 0, text(plain_clip_info(1) + "rendered=1\n"),
                  "~progress qlv_progress 1\n")
            .given([](const Scratch& scratch, const std::string&) {
                ASSERT_EQ(mkdir(scratch.path("frames.csv.runner.log").c_str(), 0755), 0);
            })
            .writes_csv(kCsvHeader + plain_rows(0, 1)),
    };
}

// Paths outside the ANSI code page of the Windows builds, in a folder named in Cyrillic, CJK and
// an emoji. Linux passes them on byte for byte. Windows carries them in UTF-8: Import gets the
// named argument utf8, the CSV and the runner log are created at their Unicode names, and the
// log and messages show the path in UTF-8.
const std::string kUnicodeFolder =
    "\xD0\xA3\xD1\x82\xD0\xBA\xD0\xB0 \xE9\xB4\xA8 \xF0\x9F\xA6\x86";  // "Утка 鴨 🦆"
const std::string kUnicodeScript = kUnicodeFolder + "/\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBF.fixture";
const std::string kUnicodeCsv =
    "{dir}/" + kUnicodeFolder + "/\xD0\xBA\xD0\xB0\xD0\xB4\xD1\x80\xD1\x8B.csv";

// The import as the trace shows it for a script at such a path.
Check imports_by_its_unicode_name() {
    return [](const RunResult& result, const Scratch& scratch) {
        const std::string script = scratch.path(kUnicodeScript);
        const std::vector<std::string> import = trace_calls(result, {"avs_invoke"});
        ASSERT_EQ(import.size(), 1u);
        EXPECT_EQ(import[0],
                  target().windows
                      ? "avs_invoke env Import a:[s:" + script + " b:1] names:[null,utf8] -> c"
                      : "avs_invoke env Import s:" + script + " names:null -> c");
    };
}

std::vector<Case> unicode_paths() {
    const std::string audio = audio_fixture(8000, kInt16.code, 2, 100);
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    return {
        make_case("validation with a csv", "frames 2\n", {"--validate", "{script}", kUnicodeCsv}, 0,
                  text(plain_clip_info(2) + "rendered=2\n"), "~progress qlv_progress 2\n")
            .script_named(kUnicodeScript)
            .and_check(imports_by_its_unicode_name())
            .and_check([](const RunResult&, const Scratch& scratch) {
                const std::string csv = expand(kUnicodeCsv, {"", "", scratch.dir()});
                EXPECT_EQ(read_file(csv), kCsvHeader + plain_rows(0, 2));
                // The log beside it, with the script's path in UTF-8 on its third line.
                std::vector<std::string> log = split_lines(read_file(csv + ".runner.log"));
                std::vector<std::string> want =
                    split_lines(expand(validation_log(2, {0, 1}, kLogCompleted),
                                       {scratch.path(kUnicodeScript), "", ""}));
                ASSERT_EQ(log.size(), want.size()) << read_file(csv + ".runner.log");
                EXPECT_EQ(log[4].rfind("dll: ", 0), 0u) << log[4];
                log[4] = want[4] = "dll:";
                EXPECT_EQ(log, want);
            }),
        make_case("y4m", "frames 2\nwidth 8\nheight 4\n", {"--y4m", "{script}"}, 0,
                  bytes(y4m_header(8, 4, "25:1", "C420jpeg") + y4m_records({0, 1}, planes)),
                  "~progress qlv_render 2\n")
            .script_named(kUnicodeScript)
            .and_check(imports_by_its_unicode_name()),
        make_case("wav", audio, {"--wav", "{script}"}, 0,
                  bytes(wav_header(1, 2, 8000, 2, 400) + audio_samples(kInt16, 2, 0, 100)), "")
            .script_named(kUnicodeScript)
            .and_check(imports_by_its_unicode_name()),
        make_case("csv in a missing folder", "frames 2\n",
                  {"--validate", "{script}", "{dir}/" + kUnicodeFolder + "/missing/frames.csv"}, 11,
                  text(plain_clip_info(2)),
                  "failed to open validation CSV for writing: {dir}/" + kUnicodeFolder +
                      "/missing/frames.csv\n")
            .script_named(kUnicodeScript),
    };
}

// Files the case folder must not hold after a run.
Check leaves_absent(std::vector<std::string> names) {
    return [names](const RunResult&, const Scratch& scratch) {
        for (const std::string& name : names) {
            EXPECT_FALSE(file_exists(scratch.path(name))) << name << " was created";
        }
    };
}

// A file of the case folder holds `content` after the run.
Check holds(std::string name, std::string content) {
    return [name, content](const RunResult&, const Scratch& scratch) {
        EXPECT_EQ(read_file(scratch.path(name)), content) << name;
    };
}

// A file of the case folder that the run finds there, holding `content`; with `link`, a second
// name of it (a hard link, or with `symbolic` a symbolic one).
Prepare existing(std::string name, std::string content, std::string link = "",
                 bool symbolic = false) {
    return [name, content, link, symbolic](const Scratch& scratch, const std::string&) {
        scratch.write(name, content);
        if (link.empty()) return;
        const std::string from = scratch.path(name), to = scratch.path(link);
        ASSERT_EQ(symbolic ? symlink(from.c_str(), to.c_str()) : ::link(from.c_str(), to.c_str()),
                  0);
    };
}

// Two outputs that are one file, or one that is the file standard output goes to, refused with
// status 2 before anything is loaded or written, each named as the command line gave it.
std::vector<Case> shared_outputs() {
    const std::string y4m_stream = y4m_header(8, 4, "25:1", "C420jpeg") +
                                   y4m_records({0, 1, 2}, planes_of(8, 4, video_format("yv12")));
    return {
        refused_line("frame hashes and timecodes in one file",
                     {"--frame-hashes", "{dir}/same.txt", "--timecodes", "{dir}/same.txt", "--mkv",
                      "{script}"},
                     "timecodes file {dir}/same.txt and frame hashes file {dir}/same.txt are the "
                     "same file\n")
            .and_check(leaves_absent({"same.txt"})),
        // A file that does not exist yet is its folder and its name: however the path gets there.
        refused_line(
            "one name written two ways",
            {"--timecodes", "same.txt", "--frame-hashes", "./same.txt", "--y4m", "{script}"},
            "timecodes file same.txt and frame hashes file ./same.txt are the same file\n")
            .and_check(leaves_absent({"same.txt"})),
        refused_line("frame hashes in the validation CSV",
                     {"--frame-hashes", "frames.csv", "--validate", "{script}", "{csv}"},
                     "validation CSV {csv} and frame hashes file frames.csv are the same file\n"),
        refused_line("frame hashes in the runner log",
                     {"--frame-hashes", "{csv}.runner.log", "--validate-real", "{script}", "{csv}"},
                     "runner log {csv}.runner.log and frame hashes file {csv}.runner.log are the "
                     "same file\n"),
        // Files that exist: by the file system's identity, whatever their names; they stay as
        // they were.
        refused_line("an existing file and a hard link to it",
                     {"--timecodes", "{dir}/kept.txt", "--frame-hashes", "{dir}/other name.txt",
                      "--y4m-skip-drop", "25", "1", "{script}"},
                     "timecodes file {dir}/kept.txt and frame hashes file {dir}/other name.txt are "
                     "the same file\n")
            .given(existing("kept.txt", "kept\n", "other name.txt"))
            .and_check(holds("kept.txt", "kept\n")),
        refused_line(
            "an existing CSV and a symbolic link to it",
            {"--frame-hashes", "{dir}/link.csv", "--validate", "{script}", "{csv}"},
            "validation CSV {csv} and frame hashes file {dir}/link.csv are the same file\n")
            .given(existing("frames.csv", "kept\n", "link.csv", true))
            .writes_csv("kept\n"),
        refused_line("frame hashes on standard output's file",
                     {"--frame-hashes", "{stdout}", "--mkv", "{script}"},
                     "frame hashes file {stdout} and standard output are the same file\n"),
        refused_line("validation CSV on standard output's file",
                     {"--validate", "{script}", "{stdout}"},
                     "validation CSV {stdout} and standard output are the same file\n"),
        // Standard output is compared with each output on its own too: no other output here.
        refused_line("timecodes file on standard output's file through a hard link",
                     {"--timecodes", "{dir}/out.y4m", "--y4m", "{script}"},
                     "timecodes file {dir}/out.y4m and standard output are the same file\n")
            .given([](const Scratch& scratch, const std::string&) {
                // The file the run's standard output will go to, and another name of it.
                const std::string out = captured_stdout_path(scratch.dir());
                std::ofstream(out).close();
                ASSERT_EQ(::link(out.c_str(), scratch.path("out.y4m").c_str()), 0);
            }),
        // Names in one folder are one file on Windows whatever their case; on Linux two.
        make_case("names that differ in case alone", kClip,
                  {"--timecodes", "{dir}/Same.txt", "--frame-hashes", "{dir}/same.TXT", "--y4m",
                   "{script}"},
                  0, any_stdout(), "")
            .any_status()
            .with_stderr(any_stderr())
            .and_check([](const RunResult& result, const Scratch& scratch) {
                if (target().windows) {
                    EXPECT_EQ(result.status, 2);
                    EXPECT_EQ(result.err,
                              target().text("timecodes file " + scratch.path("Same.txt") +
                                            " and frame hashes file " + scratch.path("same.TXT") +
                                            " are the same file\n"));
                    EXPECT_TRUE(result.trace.empty()) << "frame server was loaded";
                    EXPECT_FALSE(file_exists(scratch.path("Same.txt")));
                } else {
                    EXPECT_EQ(result.status, 0) << result.err;
                    EXPECT_TRUE(starts_with(read_file(scratch.path("Same.txt")), "# timecode"));
                    EXPECT_TRUE(starts_with(read_file(scratch.path("same.TXT")), "frame,"));
                }
            }),
        // A link whose target does not exist yet: opening it for writing makes its target.
        refused_line("a dangling symbolic link to the other output's name",
                     {"--frame-hashes", "{dir}/target.txt", "--timecodes", "{dir}/link.txt",
                      "--mkv-skip-drop", "{script}"},
                     "timecodes file {dir}/link.txt and frame hashes file {dir}/target.txt are "
                     "the same file\n")
            .given([](const Scratch& scratch, const std::string&) {
                ASSERT_EQ(symlink("target.txt", scratch.path("link.txt").c_str()), 0);
            })
            .and_check(leaves_absent({"target.txt"}))
            .on_linux_only("Wine follows a Unix link itself and shows a Windows program no link "
                           "whose target is missing, only a name that nothing holds"),
        // On Linux /dev/stdout is descriptor 1, which points at standard error by the time the
        // file is opened: not the caller's standard output, and nothing is refused...
        make_case("timecodes file named /dev/stdout", kClip,
                  {"--timecodes", "/dev/stdout", "--y4m", "{script}"}, 0,
                  bytes(y4m_header(8, 4, "25:1", "C420jpeg") +
                        y4m_records({0, 1, 2}, planes_of(8, 4, video_format("yv12")))),
                  "")
            .with_stderr(any_stderr())
            .on_linux_only("a Windows path has no /dev/stdout"),
        // ... unless standard error is standard output's file (2>&1), which it would overwrite.
        refused_line("timecodes file named /dev/stdout where standard error is standard output",
                     {"--timecodes", "/dev/stdout", "--y4m", "{script}"},
                     "timecodes file /dev/stdout and standard output are the same file\n")
            .stdout_to(Output::Stderr)
            .on_linux_only("a Windows path has no /dev/stdout"),
        // A device is no file that a write can spoil.
        make_case("two outputs to the null device", kClip,
                  {"--timecodes", "/dev/null", "--frame-hashes", "/dev/null", "--y4m", "{script}"},
                  0, any_stdout(), "~progress qlv_render 3\n")
            .on_linux_only("the Windows builds name it NUL (the case below)"),
        make_case("two outputs to NUL", kClip,
                  {"--timecodes", "NUL", "--frame-hashes", "nul", "--y4m", "{script}"}, 0,
                  any_stdout(), "~progress qlv_render 3\n")
            .on_windows_only("NUL is a Windows device name"),
        // Outputs that are not one file run as ever.
        make_case("outputs in files of their own", "frames 3\nwidth 8\nheight 4\n",
                  {"--timecodes", "{dir}/t.txt", "--frame-hashes", "{dir}/t.txt.csv", "--y4m",
                   "{script}"},
                  0, bytes(y4m_stream), "~progress qlv_render 3\n")
            .and_check(holds("t.txt", "# timecode format v2\n0.000000\n40.000000\n80.000000\n")),
    };
}

const char* const kStreamToTerminal =
    "standard output is a terminal: redirect the stream to a file or pipe it into a program\n";

// A form whose output goes to a terminal, where that is a pseudo-terminal (under Wine, which
// gives a program whose standard output is one a console of its own drawn on it, that console).
// A stream form is refused before anything is loaded, with nothing on the terminal.
Case stream_to_terminal(std::vector<std::string> args) {
    const std::string name = args[0].substr(2) + " into a terminal";
    return refused_line(name, std::move(args), kStreamToTerminal)
        .stdout_to(Output::Terminal)
        .with_stdout(any_stdout())
        .and_check([](const RunResult& result, const Scratch&) {
            // Wine's console draws its cursor on the terminal as it starts: no more than that.
            std::string shown = result.out;
            for (const char* control : {"\x1b[?25l", "\x1b[?25h"}) {
                shown = replace_all(shown, control, "");
            }
            EXPECT_EQ(shown, "") << "written to the terminal";
        });
}

// The text forms print there as they always have.
Case text_to_terminal(std::string name, std::string fixture, std::vector<std::string> args,
                      std::string out, std::string err) {
    return make_case(std::move(name), std::move(fixture), std::move(args), 0, any_stdout(),
                     std::move(err))
        .stdout_to(Output::Terminal)
        .and_check([out](const RunResult& result, const Scratch& scratch) {
            // Under Wine the lines reach the terminal through the console Wine draws there,
            // which adds control sequences of its own: the status and standard error say that
            // the run printed; the bytes are the Linux build's to show.
            if (!target().windows) {
                EXPECT_EQ(result.out, expand(out, {"", "", scratch.dir()}));
            }
        });
}

std::vector<Case> terminal_output() {
    return {
        stream_to_terminal({"--y4m", "{script}"}),
        stream_to_terminal({"--y4m-skip-drop", "25", "1", "{script}"}),
        stream_to_terminal({"--mkv", "{script}"}),
        stream_to_terminal({"--mkv-skip-drop", "{script}"}),
        stream_to_terminal({"--wav", "{script}"}),
        stream_to_terminal({"--w64", "{script}"}),
        stream_to_terminal({"--range", "0", "1", "--timecodes", "{dir}/t.txt", "--y4m", "{script}"})
            .and_check(leaves_absent({"t.txt"})),
        text_to_terminal("validate into a terminal", kClip, {"--validate", "{script}"},
                         plain_clip_info(3, 8, 4) + "rendered=3\n", "~progress qlv_progress 3\n"),
        text_to_terminal("info into a terminal", kClip, {"--info", "{script}"},
                         plain_clip_info(3, 8, 4), ""),
        text_to_terminal("check-source into a terminal",
                         std::string(kClip) + "prop 0 qlv_source_id int 5\n",
                         {"--check-source", "5", "{script}"}, "source_id=5\n", ""),
        text_to_terminal("version into a terminal", kClip, {"--version"},
                         "qlv_avs_runner " QLV_VERSION " ({target})\n", ""),
    };
}

class Spine : public ::testing::TestWithParam<Case> {};

TEST_P(Spine, Run) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(CommandLine, Spine, ::testing::ValuesIn(refused_command_lines()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Binding, Spine, ::testing::ValuesIn(binding_and_environment()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(LibrarySearch, Spine, ::testing::ValuesIn(library_search()), CaseName());
INSTANTIATE_TEST_SUITE_P(TeardownThatHangs, Spine, ::testing::ValuesIn(teardown_that_hangs()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(AddressSpace, Spine, ::testing::ValuesIn(address_space()), CaseName());
INSTANTIATE_TEST_SUITE_P(Import, Spine, ::testing::ValuesIn(import_results()), CaseName());
INSTANTIATE_TEST_SUITE_P(UnicodePaths, Spine, ::testing::ValuesIn(unicode_paths()), CaseName());
INSTANTIATE_TEST_SUITE_P(ValidationVariable, Spine,
                         ::testing::ValuesIn(validation_variable_modes()), CaseName());
INSTANTIATE_TEST_SUITE_P(WholeRun, Spine, ::testing::ValuesIn(whole_runs()), CaseName());
INSTANTIATE_TEST_SUITE_P(ScriptArguments, Spine, ::testing::ValuesIn(script_arguments()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(SharedOutputs, Spine, ::testing::ValuesIn(shared_outputs()), CaseName());
INSTANTIATE_TEST_SUITE_P(Terminal, Spine, ::testing::ValuesIn(terminal_output()), CaseName());

}  // namespace
}  // namespace e2e
