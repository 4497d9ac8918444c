/*
 * Builds the rows of the end-to-end suites and runs them. The free functions make Stdout and
 * Stderr expectations, and each Case method returns a changed copy, so a row stays one chained
 * expression. run_case first skips any row the current target cannot give. It then writes the
 * fixture into a fresh Scratch folder, runs the row's Prepare steps, turns the row into a
 * RunnerStart and starts the runner. Only once the run has finished does it check status, streams,
 * runner log, CSV, trace and the row's own checks, with placeholders expanded by expand() against
 * the row's Places.
 */
#include "run.h"

#include <sys/stat.h>

#include <cctype>
#include <utility>

#include <gtest/gtest.h>

namespace e2e {

// run_case compares a row's log and csv strings with this text by content. A row must hold exactly
// this text to demand that the file be missing, while "" leaves the file unchecked.
const char* const kAbsent = "<absent>";

// Only the member that matches the kind is filled; expect_stdout and run_case read nothing else,
// so the null function members of the other kinds are never called.
Stdout text(std::string lines) { return {Stdout::Text, std::move(lines), nullptr, nullptr}; }
Stdout bytes(std::string stream) { return {Stdout::Bytes, std::move(stream), nullptr, nullptr}; }
Stdout decoded(StreamCheck decode) { return {Stdout::Decoded, "", std::move(decode), nullptr}; }
Stdout streamed(StreamReader read) { return {Stdout::Streamed, "", nullptr, std::move(read)}; }
Stdout any_stdout() { return {Stdout::Unchecked, "", nullptr, nullptr}; }

Stderr lines(std::string expected) { return {Stderr::Lines, std::move(expected)}; }
Stderr ends_with(std::string message) { return {Stderr::EndsWith, std::move(message)}; }
Stderr any_stderr() { return {Stderr::Unchecked, ""}; }

// Like every builder below, this copies *this and changes the copy, so a shared base row is never
// altered. Resetting status makes run_case skip the status comparison entirely.
Case Case::any_status() const {
    Case r = *this;
    r.status.reset();
    return r;
}
Case Case::with_stdout(Stdout expected) const {
    Case r = *this;
    r.out = std::move(expected);
    return r;
}
Case Case::with_stderr(Stderr expected) const {
    Case r = *this;
    r.err = std::move(expected);
    return r;
}
Case Case::logs(std::string runner_log) const {
    Case r = *this;
    r.log = std::move(runner_log);
    return r;
}
Case Case::writes_csv(std::string content) const {
    Case r = *this;
    r.csv = std::move(content);
    return r;
}
Case Case::traces(std::vector<std::string> in_order) const {
    Case r = *this;
    r.trace = std::move(in_order);
    return r;
}
Case Case::never_calls(std::vector<std::string> entry_points) const {
    Case r = *this;
    r.never = std::move(entry_points);
    return r;
}
Case Case::ends_holding(std::string frame) const {
    Case r = *this;
    r.held_at_end = std::move(frame);
    return r;
}
// Unlike the other builders, this and given() append, so repeated calls add up. Checks run in the
// order added, after every built-in check of run_case.
Case Case::and_check(Check check) const {
    Case r = *this;
    r.checks.push_back(std::move(check));
    return r;
}
Case Case::given(Prepare prepare_folder) const {
    Case r = *this;
    r.prepare.push_back(std::move(prepare_folder));
    return r;
}
Case Case::on_variant(std::string name) const {
    Case r = *this;
    r.variant = std::move(name);
    return r;
}
Case Case::library_in(std::string folder) const {
    Case r = *this;
    r.library_folder = std::move(folder);
    return r;
}
// Goes through library_in() so the folder is stored the same way, then records the place. Any
// place but path_folder makes run_case skip the row on Linux.
Case Case::library_at(LibraryPlace place, std::string folder) const {
    Case r = library_in(std::move(folder));
    r.library_place = place;
    return r;
}
Case Case::also_on_path(std::string name) const {
    Case r = *this;
    r.path_variant = std::move(name);
    return r;
}
Case Case::with_path(std::function<std::string(const std::string&)> entries) const {
    Case r = *this;
    r.path_entries = std::move(entries);
    return r;
}
Case Case::without_large_address_flag() const {
    Case r = *this;
    r.large_address_flag_cleared = true;
    return r;
}
// reader_bytes is read only for Output::ReaderLeaves and Output::ReaderStops; the other outputs
// ignore it.
Case Case::stdout_to(Output where, std::size_t reader) const {
    Case r = *this;
    r.output = where;
    r.reader_bytes = reader;
    return r;
}
// Calls stdout_to() with the default reader count, so a reader count set earlier on the row is
// reset to 0.
Case Case::stdout_after(Output where, std::string prefix) const {
    Case r = stdout_to(where);
    r.stdout_prefix = std::move(prefix);
    return r;
}
Case Case::script_named(std::string file_name) const {
    Case r = *this;
    r.script_name = std::move(file_name);
    return r;
}
Case Case::in_small_address_space() const {
    Case r = *this;
    r.small_address_space = true;
    return r;
}
Case Case::with_file_size_limit(std::uint64_t bytes) const {
    Case r = *this;
    r.file_size_limit = bytes;
    return r;
}
Case Case::with_utf16_command_line() const {
    Case r = *this;
    r.utf16_command_line = true;
    return r;
}
// Chains with_utf16_command_line(), so a row that names argument 0 is also skipped wherever the
// target refuses a UTF-16 command line.
Case Case::started_as(std::string name) const {
    Case r = with_utf16_command_line();
    r.program_name = std::move(name);
    return r;
}

Case Case::on_windows_only(std::string reason) const {
    Case r = *this;
    r.windows_only = std::move(reason);
    return r;
}

Case Case::on_linux_only(std::string reason) const {
    Case r = *this;
    r.linux_only = std::move(reason);
    return r;
}

// Replaces the placeholders in a fixed order, each over the whole text. For example,
// "{dir}/out.csv" with dir "/tmp/c1" becomes "/tmp/c1/out.csv". {stdout} is derived from the case
// folder, and {lib}, {width}, {target} and {build} come from the current target.
std::string expand(const std::string& text, const Places& places) {
    const Target& t = target();
    std::string out = replace_all(text, "{script}", places.script);
    out = replace_all(out, "{csv}", places.csv);
    out = replace_all(out, "{stdout}", captured_stdout_path(places.dir));
    out = replace_all(out, "{dir}", places.dir);
    out = replace_all(out, "{lib}", t.library_file_name());
    out = replace_all(out, "{width}", t.width());
    out = replace_all(out, "{target}", t.target_name());
    return replace_all(out, "{build}", t.build_name());
}

// Sets status, so the exit status is always compared. Standard error is always checked line by
// line.
Case make_case(std::string name, std::string fixture, std::vector<std::string> args, int status,
               Stdout out, std::string err) {
    Case r;
    r.name = std::move(name);
    r.fixture = std::move(fixture);
    r.args = std::move(args);
    r.status = status;
    r.out = std::move(out);
    r.err = lines(std::move(err));
    return r;
}

// Expects empty Text output, so any byte on standard output fails the row.
Case refusal(std::string name, std::string fixture, std::vector<std::string> args, int status,
             std::string err) {
    return make_case(std::move(name), std::move(fixture), std::move(args), status, text(""),
                     std::move(err));
}

// Keeps the length and maps byte by byte, so "a-b c" becomes "a_b_c". The cast to unsigned char
// keeps bytes above 0x7F valid arguments for isalnum.
std::string case_name(const std::string& name) {
    std::string out;
    for (char ch : name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
}

namespace {

// Compares a runner log line by line; "dll: *" accepts the path line of the loaded library.
void expect_runner_log(const std::string& actual, const std::string& expected) {
    const Target& t = target();
    EXPECT_EQ(actual.find('\r'), std::string::npos) << "runner log holds CR bytes";
    const std::vector<std::string> got = split_lines(actual);
    const std::vector<std::string> want = split_lines(expected);
    // A count mismatch is reported, but the loop still compares the lines both logs share, so the
    // first differing line is shown as well.
    EXPECT_EQ(got.size(), want.size()) << "runner log:\n" << actual;
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (want[i] == "dll: *") {
            const std::string suffix = t.library_file_name();
            ASSERT_EQ(got[i].rfind("dll: ", 0), 0u) << got[i];
            // Guards the substr below: the line must hold "dll: " plus at least the library's file
            // name. ASSERT returns from this function on failure.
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
            // Index 5 is the first byte after "dll: ". A full path there starts with '/', or on
            // Windows has a drive letter and colon, as in "dll: Z:\...", where index 6 is ':'.
            const char first = got[i][5];
            EXPECT_TRUE(first == '/' || (t.windows && got[i].size() > 7 && got[i][6] == ':'))
                << "not a full path: " << got[i];
        } else {
            EXPECT_EQ(got[i], want[i]) << "runner log line " << i + 1;
        }
    }
    // An empty log passes; otherwise the last line must be complete.
    EXPECT_TRUE(actual.empty() || actual.back() == '\n') << "runner log ends mid-line";
}

void expect_stdout(const Stdout& out, const RunResult& result, const Scratch& scratch,
                   const Places& places) {
    switch (out.kind) {
        case Stdout::Unchecked:
        case Stdout::Streamed: break;  // read while the runner wrote it
        case Stdout::Text:
            // The expected text is expanded first, then passed through target().text(), which the
            // header ties to CR LF line ends on Windows.
            EXPECT_EQ(result.out, target().text(expand(out.expected, places)));
            break;
        case Stdout::Bytes: expect_same_bytes(result.out, out.expected, "standard output"); break;
        // The decoder gets the path of the file that holds the captured stream rather than the
        // bytes in memory.
        case Stdout::Decoded: out.decode(scratch, result.out_path); break;
    }
}

void expect_stderr_of(const Stderr& err, const RunResult& result, const Places& places) {
    switch (err.kind) {
        case Stderr::Unchecked: break;
        case Stderr::Lines: expect_stderr(result, expand(err.expected, places)); break;
        case Stderr::EndsWith: {
            const std::string message = target().text(expand(err.expected, places));
            // Keeps the substr below in range; ASSERT leaves the function, so a too-short stderr
            // yields one failure.
            ASSERT_GE(result.err.size(), message.size()) << "expected standard error to end with:\n"
                                                         << message << "stderr:\n"
                                                         << result.err;
            EXPECT_EQ(result.err.substr(result.err.size() - message.size()), message) << "stderr:\n"
                                                                                      << result.err;
            // Only progress lines may come before it.
            for (const std::string& line :
                 text_lines(result.err.substr(0, result.err.size() - message.size()))) {
                EXPECT_TRUE(starts_with(line, "qlv_progress,") || starts_with(line, "qlv_render,"))
                    << "before the message: " << line;
            }
            break;
        }
    }
}

// Matches each wanted line by prefix, searching only after the previous match. Wanted {a, b}
// passes on trace {a, x, b} but fails on {b, a}. It stops at the first missing line, so one
// failure lists the whole trace.
void expect_trace_in_order(const std::vector<std::string>& wanted, const RunResult& result,
                           const Places& places) {
    std::size_t at = 0;
    for (const std::string& want : wanted) {
        const std::string w = expand(want, places);
        while (at < result.trace.size() && result.trace[at].rfind(w, 0) != 0) ++at;
        if (at == result.trace.size()) {
            std::string trace;
            for (const std::string& line : result.trace) trace += line + "\n";
            ADD_FAILURE() << "trace lacks \"" << w << "\" (in order); trace:\n" << trace;
            return;
        }
        ++at;
    }
}

}  // namespace

void run_case(const Case& r, RunResult* kept) {
    // Every skip happens before the scratch folder is made or the runner starts, so a skipped row
    // runs nothing and leaves kept untouched.
    if (r.small_address_space) {
        const std::string refused = target().small_address_space_refused();
        if (!refused.empty()) GTEST_SKIP() << "needs a small address space: " << refused;
    }
    if (r.file_size_limit > 0) {
        const std::string refused = target().file_size_limit_refused();
        if (!refused.empty()) GTEST_SKIP() << "needs a file-size limit: " << refused;
    }
    if (r.utf16_command_line) {
        const std::string refused = target().utf16_command_line_refused();
        if (!refused.empty()) GTEST_SKIP() << "needs a UTF-16 command line: " << refused;
    }
    if (r.large_address_flag_cleared) {
        const std::string refused = target().large_address_flag_refused();
        if (!refused.empty()) GTEST_SKIP() << "without the large-address flag: " << refused;
    }
    if (!r.windows_only.empty() && !target().windows) {
        GTEST_SKIP() << "a case of the Windows builds: " << r.windows_only;
    }
    if (!r.linux_only.empty() && target().windows) {
        GTEST_SKIP() << "a case of the Linux build: " << r.linux_only;
    }
    // On Linux a row asking for a special library place or its own PATH entries is skipped.
    if ((r.library_place != LibraryPlace::path_folder || r.path_entries) && !target().windows) {
        GTEST_SKIP() << "a case of the Windows library search: the Linux build finds its library "
                        "through the dynamic loader's search alone";
    }
    Scratch scratch;
    // Creates each parent folder of script_name in turn: "sub/deep/clip.fixture" makes "sub", then
    // "sub/deep". mkdir's result is not checked.
    for (std::size_t slash = r.script_name.find('/'); slash != std::string::npos;
         slash = r.script_name.find('/', slash + 1)) {
        mkdir(scratch.path(r.script_name.substr(0, slash)).c_str(), 0755);
    }
    Places places;
    places.script = scratch.write(r.script_name, r.fixture);
    places.csv = scratch.path("frames.csv");
    places.dir = scratch.dir();

    // Runs after the fixture is written, so a step can see or replace it, and before the runner
    // starts.
    for (const Prepare& prepare : r.prepare) prepare(scratch, places.script);

    RunnerStart start;
    start.variant = r.variant;
    start.library_folder = r.library_folder;
    start.library_place = r.library_place;
    start.path_variant = r.path_variant;
    start.path_entries = r.path_entries;
    if (r.large_address_flag_cleared) start.runner_edit = clear_large_address_flag;
    if (r.fixture_to_environment) start.fixture_env = places.script;
    for (const std::string& arg : r.args) start.args.push_back(expand(arg, places));
    // Output::Captured sets nothing, leaving the RunnerStart default.
    switch (r.output) {
        case Output::Captured: break;
        case Output::Appended: start.stdout_append = true; break;
        case Output::Piped: start.stdout_piped = true; break;
        case Output::FullDevice: start.stdout_path = "/dev/full"; break;
        case Output::Closed: start.stdout_closed = true; break;
        case Output::ReaderLeaves: start.pipe_reader_bytes = r.reader_bytes; break;
        case Output::ReaderStops:
            start.pipe_reader_bytes = r.reader_bytes;
            start.pipe_reader_stops = true;
            break;
        case Output::Terminal: start.stdout_terminal = true; break;
        case Output::Stderr: start.stdout_to_stderr = true; break;
    }
    // Only a Streamed expectation hands its reader to the start, so the pipe is read while the
    // runner writes it.
    if (r.out.kind == Stdout::Streamed) start.stdout_reader = r.out.read;
    start.stdout_prefix = r.stdout_prefix;
    start.small_address_space = r.small_address_space;
    start.file_size_limit = r.file_size_limit;
    start.utf16_command_line = r.utf16_command_line;
    start.program_name = r.program_name;
    const RunResult result = run_runner(scratch, start);

    // An unset status, from any_status(), skips this comparison.
    if (r.status) {
        EXPECT_EQ(result.status, *r.status) << "stderr:\n" << result.err;
    }
    expect_stdout(r.out, result, scratch, places);
    expect_stderr_of(r.err, result, places);

    // The log sits beside the CSV: "<dir>/frames.csv.runner.log".
    const std::string log_path = places.csv + ".runner.log";
    if (r.log == kAbsent) {
        EXPECT_FALSE(file_exists(log_path)) << "runner log was created";
    } else if (!r.log.empty()) {
        expect_runner_log(read_file(log_path), expand(r.log, places));
    }
    if (r.csv == kAbsent) {
        EXPECT_FALSE(file_exists(places.csv)) << "validation CSV was created";
    } else if (!r.csv.empty()) {
        EXPECT_EQ(read_file(places.csv), expand(r.csv, places));
    }

    // held_at_end names the one frame the trace may leave unreleased; empty when the row never
    // called ends_holding().
    expect_clean_trace(result, r.held_at_end);
    expect_trace_in_order(r.trace, result, places);
    for (const std::string& name : r.never) {
        const std::vector<std::string> calls = trace_calls(result, {name});
        EXPECT_TRUE(calls.empty()) << name << " was called: " << calls[0];
    }
    for (const Check& check : r.checks) check(result, scratch);
    // kept receives the result only after every check has run, and only when the row was not
    // skipped.
    if (kept) *kept = result;
}

}  // namespace e2e
