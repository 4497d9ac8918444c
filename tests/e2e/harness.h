// Starts programs for the end-to-end tests (the real runner binary, on Linux or under Wine,
// against the test frame server; the decoders that read its streams) and reads what they
// leave behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// One build of the runner: where it is and how it is started.
struct Target {
    std::string name;     // "linux", "win64" or "win32"
    std::string runner;   // path of the runner binary
    std::string fakeavs;  // folder holding one subfolder per test frame server variant
    bool windows = false;
    // Windows only: Wine's loader of the target's width, which starts the runner.
    std::string wine;
    // Linux only: a command the runner is started under (e.g. valgrind and its options).
    std::vector<std::string> wrapper;
    // Linux only: the runner is built with AddressSanitizer (the sanitizer tree says so).
    bool sanitized = false;
    // Windows only: the build's spawn_utf16.exe, which starts a program with a UTF-16 command
    // line in which "\uXXXX" stands for that code unit (a lone surrogate, say).
    std::string utf16_spawner;
    // The test frame server variant that stands in for "all" in every case.
    std::string variant_for_all = "all";

    // Text-mode streams of the Windows builds end their lines in CR LF.
    std::string text(const std::string& lf_text) const;
    const char* library_file_name() const { return windows ? "AviSynth.dll" : "libavisynth.so"; }
    // The width of AviSynth+ the build asks its user to install.
    const char* width() const { return name == "win32" ? "32-bit" : "64-bit"; }
    // Windows only: the system folder the build's library search looks in, as the build's Wine
    // prefix names it, its final backslash included.
    const char* system_folder() const;
    const char* build_name() const;
    // The build as --version names it.
    const char* target_name() const;
    // Why a run that needs a small address space (see RunnerStart::small_address_space)
    // cannot be made on this target; "" when it can.
    std::string small_address_space_refused() const;
    // Why a run with a UTF-16 command line (see RunnerStart) cannot be made; "" when it can.
    std::string utf16_command_line_refused() const;
    // Why a run of a copy of the runner without the large-address flag shows nothing on this
    // target; "" when it shows the 2 GiB address space of a 32-bit program.
    std::string large_address_flag_refused() const;
    // Why a run with a file-size limit (see RunnerStart::file_size_limit) cannot be made; ""
    // when it can.
    std::string file_size_limit_refused() const;
};

// The target this test binary was started for (from its command line).
const Target& target();
void set_target(Target target);

// A scratch folder for one case, removed when the case passes: kept when a failure was
// recorded while it existed (so that a test of many runs keeps the folders of those that
// failed).
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes a file and returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    void keep() { keep_ = true; }

private:
    std::string dir_;
    bool keep_ = false;
    int failures_at_start_ = 0;
};

// How one program is started. Standard input comes from a file; standard output goes to a
// file, to a pipe whose reader leaves early, or nowhere (closed); standard error to a file.
struct Process {
    std::vector<std::string> argv;   // argv[0] is looked up along PATH when it has no slash
    std::string dir;                 // working folder; "" keeps the test's own
    std::vector<std::string> unset;  // variables removed
    std::vector<std::pair<std::string, std::string>> environment;  // then variables set
    std::string stdin_path = "/dev/null";
    std::string stdout_path;
    // With stdout_path: the file is opened for appending, and holds these bytes before the
    // program starts (a caller's own output before it).
    bool stdout_append = false;
    std::string stdout_prefix;
    bool stdout_closed = false;
    // > 0: standard output is a pipe whose reader takes this many bytes (kept in
    // Finished::piped) and then closes its end, or with pipe_reader_stops keeps it open and
    // reads nothing more until the program ends.
    std::size_t pipe_reader_bytes = 0;
    bool pipe_reader_stops = false;
    // Set: standard output is a pipe that this reads from the descriptor it is given while the
    // program runs, to the end, storing what it likes (a stream too large to keep).
    std::function<void(int fd)> stdout_reader;
    // Standard output is a pseudo-terminal in raw mode (no line ending is changed), whose
    // bytes are kept in Finished::piped.
    bool stdout_terminal = false;
    // Standard output is standard error's file, as a shell's 2>&1 makes it.
    bool stdout_to_stderr = false;
    std::string stderr_path;
    // > 0: the process's address space is limited to this many bytes (RLIMIT_AS).
    std::uint64_t address_space = 0;
    // > 0: no file the process writes may grow past this many bytes (RLIMIT_FSIZE).
    std::uint64_t file_size = 0;
};

struct Finished {
    // The exit status, 128 + the signal that ended the process, or -1 when it could not be
    // started or did not finish (a test failure says which).
    int status = -1;
    std::string piped;  // what the pipe reader took, or what reached the terminal
};

// The one way the tests start a program: forks, sets the child up as described, execs
// (execvp) and waits for it. A program that has not finished within a generous time is hung;
// it is killed and the case fails.
Finished spawn(const Process& process);

// What a run of the runner left behind.
struct RunResult {
    int status = -1;
    std::string out;                 // standard output (captured or read by the pipe reader)
    std::string out_path;            // the file holding a captured standard output
    std::string err;                 // standard error
    std::vector<std::string> trace;  // lines the test frame server wrote
};

// Where a Windows runner is to find the library (the Linux runner always finds it along
// LD_LIBRARY_PATH).
enum class LibraryPlace {
    path_folder,     // an absolute folder of PATH (Wine's WINEPATH)
    working_folder,  // the working folder, and nothing on PATH
    relative_path,   // a relative PATH entry that names it from the working folder
    beside_runner,   // the runner's own folder: the runner runs as a copy placed there
};

// How the runner is started for one case.
struct RunnerStart {
    std::vector<std::string> args;
    std::string variant = "all";  // test frame server variant; "" means no library at all
    // Set: the variant's library is copied into this folder of the case folder (made for it),
    // and the runner finds it there.
    std::string library_folder;
    LibraryPlace library_place = LibraryPlace::path_folder;
    // With beside_runner: the library of this variant is on PATH as well; "" none.
    std::string path_variant;
    // Set, with path_folder: the PATH entries the Windows runner gets (through WINEPATH, before
    // Wine's own), for the case folder as Windows names it (Z:\...), in place of the library's
    // folder.
    std::function<std::string(const std::string& folder)> path_entries;
    // Set: the runner runs as a copy (in the case folder, or beside the library), its bytes
    // changed by this first.
    std::function<void(std::string& exe)> runner_edit;
    std::string fixture_env;  // fixture named to the frame server before the import
    std::string stdout_path;  // "" captures standard output into RunResult::out
    bool stdout_closed = false;
    // Standard output is a file (the case folder's, captured) that holds stdout_prefix before
    // the run, opened for appending where stdout_append is set; or, with stdout_piped, a pipe
    // read to its end into RunResult::out (and then written to the file for the checks).
    std::string stdout_prefix;
    bool stdout_append = false;
    bool stdout_piped = false;
    std::size_t pipe_reader_bytes = 0;          // see Process
    bool pipe_reader_stops = false;             // see Process
    std::function<void(int fd)> stdout_reader;  // see Process
    bool stdout_terminal = false;               // see Process
    bool stdout_to_stderr = false;              // see Process; RunResult::out stays empty
    // Started with too little address space for a 2 GiB allocation, whatever the address
    // layout of the host (only where Target::small_address_space_refused() is empty). On Linux
    // the address space is limited to 1 GiB. The 32-bit Windows build runs as its copy without
    // the large-address flag: such a process has 2 GiB in all, in which the runner, Wine and
    // the libraries already sit, so a 2 GiB block never fits (the build itself, large-address
    // aware, has 4 GiB on a 64-bit host, where a free 2 GiB block may or may not exist).
    bool small_address_space = false;
    // Started by the target's spawn_utf16 (only where Target::utf16_command_line_refused() is
    // empty), so that "\uXXXX" in an argument is that UTF-16 code unit.
    bool utf16_command_line = false;
    // Set (with utf16_command_line): the runner's argument 0 in place of its path, "\uXXXX"
    // included.
    std::string program_name;
    // > 0: no file the runner writes may grow past this many bytes, its standard output and the
    // test frame server's trace included (only where Target::file_size_limit_refused() is
    // empty).
    std::uint64_t file_size_limit = 0;
};

// The file of the case folder `dir` that captures the runner's standard output.
std::string captured_stdout_path(const std::string& dir);

// Runs the target's runner in `scratch` with the test frame server variant, collecting
// standard output, standard error, the exit status and the frame server's trace.
RunResult run_runner(const Scratch& scratch, const RunnerStart& start);

// Clears IMAGE_FILE_LARGE_ADDRESS_AWARE (0x20) in the characteristics of a Windows executable:
// the COFF header follows the "PE\0\0" signature at the offset that the DOS header holds at
// 0x3C, and its characteristics are its last two bytes, 18 bytes in.
void clear_large_address_flag(std::string& exe);

// A Unix path as a Windows program under Wine names it: on drive Z:, with backslashes.
std::string wine_path(const std::string& path);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
std::vector<std::string> split_lines(const std::string& text);
// Lines with a CR before the line feed taken off (the text lines of the Windows builds).
std::vector<std::string> text_lines(const std::string& text);
bool starts_with(const std::string& text, const std::string& prefix);
// Replaces every occurrence of `from` in `text`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Checks standard error against an expectation in which a line "~progress LABEL N" stands for
// a complete run of progress lines for N frames (the opening line, any paced lines, and the
// closing line), and "~progress-open LABEL N" for the opening line alone. Lines end in "\n"
// and are turned into CR LF for the Windows builds.
void expect_stderr(const RunResult& result, const std::string& expected);

// Checks the frame server's trace for what must hold in every run: no caller error, no entry
// point called that the runner never calls, one frame held at a time, and every frame fetched
// released again before the run ends, unless the frame server ended the process inside one of
// its calls (a "crash" line of the trace) or `held_at_end` names the frame the process ended
// on while the runner held it (a fault in the frame's memory, a crash in its release).
void expect_clean_trace(const RunResult& result, const std::string& held_at_end = "");

// Lines of the trace whose first word is one of the given call names.
std::vector<std::string> trace_calls(const RunResult& result,
                                     const std::vector<std::string>& names);

// Compares large byte strings, saying where they first differ instead of printing them.
void expect_same_bytes(const std::string& got, const std::string& want, const std::string& what);

}  // namespace e2e
