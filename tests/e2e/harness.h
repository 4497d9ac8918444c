// Runs the real runner binary, on Linux or under Wine, against the test frame server, and
// compares what it leaves behind with what a case expects.
#pragma once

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

    // Text-mode streams of the Windows builds end their lines in CR LF.
    std::string text(const std::string& lf_text) const;
    const char* library_file_name() const { return windows ? "AviSynth.dll" : "libavisynth.so"; }
    const char* build_name() const;
};

// The target this test binary was started for (from its command line).
const Target& target();
void set_target(Target target);

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> trace;  // lines the test frame server wrote
};

// A scratch folder for one case, removed when the case passes.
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
};

struct RunRequest {
    std::vector<std::string> args;
    std::string variant = "all";  // test frame server variant; "" means no library at all
    std::string fixture_env;      // fixture named to the frame server before the import
    std::string stdin_path = "/dev/null";
    std::string stdout_path;     // "" captures standard output into RunResult::out
    bool stdout_closed = false;  // start the runner with standard output closed
    // > 0: standard output is a pipe whose reader takes this many bytes (kept in
    // RunResult::out) and then closes its end.
    std::size_t pipe_reader_bytes = 0;
};

// Runs the target's runner in `scratch` with the test frame server variant, collecting
// standard output, standard error, the exit status and the frame server's trace.
RunResult run_runner(const Scratch& scratch, const RunRequest& request);

std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
std::vector<std::string> split_lines(const std::string& text);

// Checks standard error against an expectation in which a line "~progress LABEL N" stands for
// a complete run of progress lines for N frames (the opening line, any paced lines, and the
// closing line), and "~progress-open LABEL N" for the opening line alone. Lines end in "\n"
// and are turned into CR LF for the Windows builds.
void expect_stderr(const RunResult& result, const std::string& expected);

// Checks the frame server's trace for what must hold in every run: no caller error, no entry
// point called that the runner never calls, one frame held at a time.
void expect_clean_trace(const RunResult& result);

// Lines of the trace whose first word is one of the given call names.
std::vector<std::string> trace_calls(const RunResult& result,
                                     const std::vector<std::string>& names);

}  // namespace e2e
