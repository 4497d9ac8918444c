// The one description of an end-to-end run: the clip, the command line, how the runner is
// started, and everything the run must leave behind. Every suite keeps its cases as tables of
// Case rows and hands each to run_case(), which starts the runner and checks every expectation
// the row states (tests/e2e/README.md says where a new case goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// Marks an expected file that the run must not create.
extern const char* const kAbsent;

// Anything a row checks beyond what Case states.
using Check = std::function<void(const RunResult&, const Scratch&)>;
// Sets the case folder up before the runner starts (a file or folder where the run expects
// something else, say); given the folder and the fixture's path.
using Prepare = std::function<void(const Scratch&, const std::string& script)>;
// Reads a stream the runner wrote, from the file that holds it.
using StreamCheck = std::function<void(const Scratch&, const std::string& stream_path)>;

// Reads a stream from the pipe it comes through, while the runner writes it, to the end.
using StreamReader = std::function<void(int fd)>;

// What standard output must hold.
struct Stdout {
    enum Kind { Unchecked, Text, Bytes, Decoded, Streamed };
    Kind kind = Text;
    std::string expected;  // Text: lines ending in "\n" (CR LF on Windows); Bytes: exactly these
    StreamCheck decode;    // Decoded: handed to a decoder, which says whether it reads the clip
    StreamReader read;     // Streamed: read as it comes, never stored (a stream of gigabytes)
};
Stdout text(std::string lines);
Stdout bytes(std::string stream);
Stdout decoded(StreamCheck decode);
Stdout streamed(StreamReader read);
Stdout any_stdout();

// What standard error must hold.
struct Stderr {
    enum Kind { Unchecked, Lines, EndsWith };
    Kind kind = Lines;
    // Lines: every line, see expect_stderr(). EndsWith: the message the text ends with, after
    // any number of progress lines (the paced ones of a long run).
    std::string expected;
};
Stderr lines(std::string expected);
Stderr ends_with(std::string message);
Stderr any_stderr();

// Where the runner's standard output goes.
enum class Output {
    Captured,      // a file of the case folder (that can seek)
    Appended,      // the same file, opened for appending
    Piped,         // a pipe, read to its end (and the stream then kept in the file for checks)
    FullDevice,    // /dev/full: every write fails
    Closed,        // the runner starts with descriptor 1 closed
    ReaderLeaves,  // a pipe whose reader takes Case::reader_bytes and goes away
    ReaderStops,   // a pipe whose reader takes Case::reader_bytes and then reads nothing more
    Terminal,      // a pseudo-terminal (under Wine the console Wine makes on it)
    Stderr,        // standard error's file (2>&1): standard output is checked as ""
};

struct Case {
    std::string name;               // the test's name, see CaseName
    std::string fixture;            // the clip, written to script_name and named by {script}
    std::vector<std::string> args;  // after the runner's name
    std::optional<int> status;      // unset: any status (a check decides)
    Stdout out;
    Stderr err;
    std::string log;                 // runner log {csv}.runner.log: "" unchecked, kAbsent must not
                                     // exist; a line "dll: *" stands for the library's full path
    std::string csv;                 // validation CSV at {csv}: "" unchecked, kAbsent
    std::vector<std::string> trace;  // trace lines (by prefix) that must appear in this order
    std::vector<std::string> never;  // entry points that must never be called
    std::string held_at_end;         // see ends_holding()
    std::vector<Check> checks;

    std::vector<Prepare> prepare;  // see given()
    std::string variant = "all";   // test frame server variant; "" for no library at all
    std::string library_folder;    // see library_in()
    LibraryPlace library_place = LibraryPlace::path_folder;       // see library_at()
    std::string path_variant;                                     // see also_on_path()
    std::function<std::string(const std::string&)> path_entries;  // see with_path()
    bool large_address_flag_cleared = false;   // see without_large_address_flag()
    std::string script_name = "clip.fixture";  // may name a subfolder of the case folder
    bool fixture_to_environment = true;        // name the fixture to the environment as well
    Output output = Output::Captured;
    std::size_t reader_bytes = 0;       // Output::ReaderLeaves, Output::ReaderStops
    std::string stdout_prefix;          // Captured, Appended: the file's bytes before the run
    bool small_address_space = false;   // see RunnerStart
    std::uint64_t file_size_limit = 0;  // see RunnerStart
    bool utf16_command_line = false;    // see RunnerStart
    std::string program_name;           // see started_as()
    std::string windows_only;           // see on_windows_only()
    std::string linux_only;             // see on_linux_only()

    // Copies with one more expectation or start condition, so that a row stays one expression.
    Case any_status() const;  // the status is left to a check
    Case with_stdout(Stdout expected) const;
    Case with_stderr(Stderr expected) const;
    Case logs(std::string runner_log) const;
    Case writes_csv(std::string content) const;
    Case traces(std::vector<std::string> in_order) const;
    Case never_calls(std::vector<std::string> entry_points) const;
    // The frame server ends the process while the runner holds this frame ("frame5"): the one
    // frame the trace may leave unreleased.
    Case ends_holding(std::string frame) const;
    Case and_check(Check check) const;
    Case given(Prepare prepare) const;
    Case on_variant(std::string name) const;
    // The library is a copy of the variant's, found in this folder of the case folder.
    Case library_in(std::string folder) const;
    // The same, with the folder placed for the Windows runner as `place` says (a case of the
    // Windows builds' library search: skipped on Linux).
    Case library_at(LibraryPlace place, std::string folder) const;
    // The library of this variant is on PATH as well (with LibraryPlace::beside_runner).
    Case also_on_path(std::string variant) const;
    // The Windows runner's PATH starts with `entries(folder)` for the case folder as Windows
    // names it (Z:\...), in place of the library's folder; Wine's own entries follow (a case of
    // the Windows library search: skipped on Linux).
    Case with_path(std::function<std::string(const std::string& folder)> entries) const;
    // The runner runs as a copy whose header says it cannot take addresses above 2 GiB (only
    // where Target::large_address_flag_refused() is empty).
    Case without_large_address_flag() const;
    Case stdout_to(Output where, std::size_t reader_bytes = 0) const;
    // Standard output is a file (Captured or Appended) that already holds `prefix`: what the
    // run leaves in it, the prefix included, is what standard output is checked against.
    Case stdout_after(Output where, std::string prefix) const;
    Case script_named(std::string file_name) const;
    Case in_small_address_space() const;
    // Started with a limit on the size of every file it writes (RLIMIT_FSIZE): standard output
    // written to a file, its files, and the test frame server's trace, which must stay below it.
    Case with_file_size_limit(std::uint64_t bytes) const;
    Case with_utf16_command_line() const;
    // Started with this argument 0 in place of the runner's path, on a UTF-16 command line.
    Case started_as(std::string program_name) const;
    // A case of the Windows builds only: skipped on Linux with this reason.
    Case on_windows_only(std::string reason) const;
    // A case of the Linux build only: skipped on Windows with this reason.
    Case on_linux_only(std::string reason) const;
};

// Placeholders in arguments and expected texts: {script} (the fixture's path), {csv} (a CSV
// path in the case folder), {dir} (the case folder), {stdout} (the file of the case folder that
// captures standard output), {lib} (the library's file name),
// {width} (the width of AviSynth+ the build asks for: 64-bit or 32-bit), {build} (the runner
// log's build line of the target) and {target} (the build as --version names it).
struct Places {
    std::string script, csv, dir;
};
std::string expand(const std::string& text, const Places& places);

// A run that ends with `status`, standard output holding `out` and standard error the lines of
// `err` (see expect_stderr()).
Case make_case(std::string name, std::string fixture, std::vector<std::string> args, int status,
               Stdout out, std::string err);
// A run that ends with `status` without a byte on standard output.
Case refusal(std::string name, std::string fixture, std::vector<std::string> args, int status,
             std::string err);

// Runs one case against the current target and checks every expectation it states; `kept`,
// when given, receives what the run left behind. A case that needs a small address space, a
// UTF-16 command line or a runner that catches the frame server's exceptions is skipped, with
// the reason, where the target cannot give it.
void run_case(const Case& run, RunResult* kept = nullptr);

inline std::ostream& operator<<(std::ostream& os, const Case& r) { return os << r.name; }

// The test name of a case: its name with every character but letters and digits made '_'.
std::string case_name(const std::string& name);
// The name printer of every parameterized end-to-end suite: the parameter's `name`.
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return case_name(info.param.name);
    }
};

}  // namespace e2e
