/*
 * Runs one table-driven end-to-end case: the fixture is written into a fresh scratch directory,
 * the {script}, {csv} and {dir} placeholders in the arguments are filled, and the runner is
 * started. The result is then checked against the case: exit status, standard output and error,
 * the runner log, the validation CSV and the call trace. The runner log is looked for at the CSV
 * path plus ".runner.log", where open_runner_log creates it.
 */
#include "cases.h"

#include <cctype>

#include <gtest/gtest.h>

namespace e2e {

// Matched by content, not by pointer: comparing a std::string with this marker compares text, so
// an expected log or CSV spelled "<absent>" means that file must not exist.
const char* const kAbsent = "<absent>";

std::string case_name(const Case& c) {
    std::string name;
    // Every byte that is not a letter or digit becomes an underscore, so "24 fps over a 29.97
    // clip" becomes "24_fps_over_a_29_97_clip".
    for (char ch : c.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again: replacing "a" with "aa" in "a" gives "aa".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

namespace {

// Only the first argument is looked at. These modes write binary streams, whose expected bytes
// must skip the target's text conversion.
bool is_binary_stdout_mode(const std::vector<std::string>& args) {
    return !args.empty() &&
           (args[0] == "--y4m" || args[0] == "--y4m-skip-drop" || args[0] == "--wav");
}

// Compares a runner log line by line; "dll: *" accepts the path line of the loaded library.
void expect_runner_log(const std::string& actual, const std::string& expected) {
    const Target& t = target();
    EXPECT_EQ(actual.find('\r'), std::string::npos) << "runner log holds CR bytes";
    const std::vector<std::string> got = split_lines(actual);
    const std::vector<std::string> want = split_lines(expected);
    EXPECT_EQ(got.size(), want.size()) << "runner log:\n" << actual;
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (want[i] == "dll: *") {
            const std::string suffix = t.library_file_name();
            ASSERT_EQ(got[i].rfind("dll: ", 0), 0u) << got[i];
            // The 5 is the length of "dll: ", so the line holds at least the prefix and the
            // library's file name.
            ASSERT_GE(got[i].size(), 5 + suffix.size()) << got[i];
            // Windows file names compare without regard to case.
            std::string tail = got[i].substr(got[i].size() - suffix.size());
            std::string expected_tail = suffix;
            if (t.windows) {
                for (char& ch : tail)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                for (char& ch : expected_tail)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            EXPECT_EQ(tail, expected_tail) << got[i];
            const char first = got[i][5];
            // A full path begins with '/', or on Windows with a drive letter whose ':' sits right
            // after the prefix.
            EXPECT_TRUE(first == '/' || (t.windows && got[i].size() > 7 && got[i][6] == ':'))
                << "not a full path: " << got[i];
        } else {
            EXPECT_EQ(got[i], want[i]) << "runner log line " << i + 1;
        }
    }
    // Each checkpoint ends in '\n', so a missing final newline means the last write was cut short.
    EXPECT_TRUE(actual.empty() || actual.back() == '\n') << "runner log ends mid-line";
}

}  // namespace

void run_case(const Case& c) {
    const Target& t = target();
    Scratch scratch;
    const std::string script = scratch.write(c.script_name, c.fixture);
    const std::string csv = scratch.path("frames.csv");

    RunRequest request;
    request.variant = c.variant;
    request.fixture_env = script;
    for (const std::string& arg : c.args) {
        std::string a = replace_all(arg, "{script}", script);
        a = replace_all(a, "{csv}", csv);
        a = replace_all(a, "{dir}", scratch.dir());
        request.args.push_back(a);
    }
    const RunResult result = run_runner(scratch, request);

    EXPECT_EQ(result.status, c.status) << "stderr:\n" << result.err;
    if (c.check_output) {
        const std::string out = is_binary_stdout_mode(c.args) ? c.out : t.text(c.out);
        EXPECT_EQ(result.out, out);
        expect_stderr(result, replace_all(c.err, "{lib}", t.library_file_name()));
    }

    const std::string log_path = csv + ".runner.log";
    if (c.log == kAbsent) {
        EXPECT_FALSE(file_exists(log_path)) << "runner log was created";
    } else if (!c.log.empty()) {
        std::string want = replace_all(c.log, "{script}", script);
        want = replace_all(want, "{build}", t.build_name());
        want = replace_all(want, "{lib}", t.library_file_name());
        expect_runner_log(read_file(log_path), want);
    }
    if (c.csv == kAbsent) {
        EXPECT_FALSE(file_exists(csv)) << "validation CSV was created";
    } else if (!c.csv.empty()) {
        EXPECT_EQ(read_file(csv), c.csv);
    }

    expect_clean_trace(result);
    std::size_t at = 0;
    for (const std::string& want : c.trace) {
        const std::string w = replace_all(want, "{script}", script);
        while (at < result.trace.size() && result.trace[at].rfind(w, 0) != 0) ++at;
        if (at == result.trace.size()) {
            std::string trace;
            for (const std::string& line : result.trace) trace += line + "\n";
            ADD_FAILURE() << "trace lacks \"" << w << "\" (in order); trace:\n" << trace;
            break;
        }
        ++at;
    }
    for (const std::string& name : c.never) {
        EXPECT_TRUE(trace_calls(result, {name}).empty()) << name << " was called";
    }
    if (c.check) c.check(result, scratch);
}

}  // namespace e2e
