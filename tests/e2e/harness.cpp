/*
 * Runs the programs an end-to-end case needs and checks what they leave behind. spawn forks a
 * child that become sets up (folder, environment, standard streams, resource limits) before the
 * exec, while the parent reads a pipe or pseudo-terminal and polls for the end, killing a hang.
 * run_runner turns a RunnerStart and the global Target into a Process: it picks the library
 * folder, may copy and edit the runner, and starts it under wine or the wrapper. It then gathers
 * standard output, standard error and the trace file named in QLV_FAKEAVS_TRACE into a RunResult,
 * which the expect_ helpers compare against expected text, progress lines and frame hold/release
 * pairs. Scratch gives each case a temporary folder that is removed unless the case recorded new
 * failures.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace e2e {

namespace {

// The one target for the whole process: set_target stores it, and run_runner, expect_stderr and
// the other helpers read it through target().
Target g_target;

// A program that has not finished by then is hung; under Wine the first start of a prefix is
// the slowest thing a case waits for. Only a hang ever comes near it.
constexpr int kHangSeconds = 120;

// An address space in which the Linux runner and the test frame server load and run, but a
// 2 GiB allocation cannot be had.
constexpr std::uint64_t kSmallAddressSpace = std::uint64_t{1} << 30;

// Matches the label followed by a comma, so label "x" accepts "x,1,..." but not "xy,1,...".
bool is_progress_line(const std::string& line, const std::string& label) {
    return line.compare(0, label.size() + 1, label + ",") == 0;
}

// Empty fields are kept: "a,,b" gives three fields. A trailing comma adds no empty last field,
// because getline finds nothing after it.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) fields.push_back(field);
    return fields;
}

// Checks one progress line against done/total; elapsed is checked only for the opening line.
void expect_progress_line(const std::string& line, const std::string& label, long done, long total,
                          bool opening) {
    // A progress line has six comma-separated fields: label, done, total, percent, and two more
    // that only the opening and closing lines pin to "0.000".
    const std::vector<std::string> f = split_fields(line);
    ASSERT_EQ(f.size(), 6u) << line;
    EXPECT_EQ(f[0], label) << line;
    EXPECT_EQ(f[1], std::to_string(done)) << line;
    EXPECT_EQ(f[2], std::to_string(total)) << line;
    char percent[32];
    // Percent is printed with two decimals: done 1 of total 3 gives "33.33". A total of 0 counts
    // as complete, "100.00", and never divides by zero.
    std::snprintf(percent, sizeof percent, "%.2f", total > 0 ? 100.0 * done / total : 100.0);
    EXPECT_EQ(f[3], percent) << line;
    if (opening) {
        EXPECT_EQ(f[4], "0.000") << line;
        EXPECT_EQ(f[5], "0.000") << line;
    } else if (done == total) {
        EXPECT_EQ(f[5], "0.000") << line;
    }
}

// The last part of a path.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A terminal for a program's standard output: the parent's end, and the name of the end the
// program opens.
struct Terminal {
    int parent = -1;
    std::string child;
};

bool open_terminal(Terminal& terminal) {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    terminal.parent = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal.parent < 0) return false;
    const char* name = ptsname(terminal.parent);
    // grantpt and unlockpt must both succeed before the child can open its end by name. On failure
    // the parent end may already be open; spawn closes it.
    if (grantpt(terminal.parent) != 0 || unlockpt(terminal.parent) != 0 || !name) return false;
    terminal.child = name;
    // Read as the program runs, without blocking the wait for it.
    return fcntl(terminal.parent, F_SETFL, O_NONBLOCK) == 0;
}

// What the program has written to the terminal so far.
void drain_terminal(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        // The parent end is non-blocking, so read returns -1 once nothing is buffered, and the
        // loop ends instead of waiting for more output.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The child's side of spawn(): only system calls from here to the exec.
[[noreturn]] void become(const Process& p, int pipe_read, int pipe_write,
                         const Terminal& terminal) {
    // Only async-signal-safe calls are meant here, since the child of a fork must not rely on the
    // parent's locks. Exit code 126 marks a setup failure and 127 a failed exec, following the
    // shell's convention.
    if (!p.dir.empty() && chdir(p.dir.c_str()) != 0) _exit(126);
    // Unsetting comes before setting, so a name that is both unset and given a value (WINEPATH in
    // run_runner) ends up with the value.
    for (const std::string& name : p.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : p.environment) setenv(name.c_str(), value.c_str(), 1);
    const int in = open(p.stdin_path.c_str(), O_RDONLY);
    const int err = open(p.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(err, 2);
    // Exactly one of these branches chooses standard output, in this order of precedence: closed,
    // sent to standard error, a terminal, a pipe, and otherwise a file.
    if (p.stdout_closed) {
        close(1);
    } else if (p.stdout_to_stderr) {
        dup2(err, 1);
    } else if (p.stdout_terminal) {
        const int out = open(terminal.child.c_str(), O_RDWR | O_NOCTTY);
        if (out < 0) _exit(126);
        termios mode{};
        if (tcgetattr(out, &mode) != 0) _exit(126);
        // Raw mode turns off output processing, so a "\n" the program writes arrives as it is
        // rather than as "\r\n", and the captured bytes match the program's own.
        cfmakeraw(&mode);
        // Wide enough that a console drawn on it (Wine's) does not wrap a line.
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 1000;
        if (tcsetattr(out, TCSANOW, &mode) != 0 || ioctl(out, TIOCSWINSZ, &size) != 0) _exit(126);
        dup2(out, 1);
        close(out);
        // The child drops its copy of the parent end, so only the test process holds it.
        close(terminal.parent);
    } else if (p.pipe_reader_bytes > 0 || p.stdout_reader) {
        dup2(pipe_write, 1);
        // After dup2 both original pipe ends are closed, so fd 1 is the child's only write end.
        // The parent then sees end-of-file exactly when the program and anything it started have
        // closed standard output.
        close(pipe_read);
        close(pipe_write);
    } else {
        const int out = open(p.stdout_path.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | (p.stdout_append ? O_APPEND : 0), 0644);
        if (out < 0) _exit(126);
        // The prefix is written in a loop because write may take fewer bytes than asked; a zero or
        // failed write ends the child with 126.
        for (std::size_t at = 0; at < p.stdout_prefix.size();) {
            const ssize_t n = write(out, p.stdout_prefix.data() + at, p.stdout_prefix.size() - at);
            if (n <= 0) _exit(126);
            at += static_cast<std::size_t>(n);
        }
        dup2(out, 1);
    }
    // Limits are set after the streams are prepared, so the prefix write is not bound by the
    // file-size limit, while the exec'd program is. Soft and hard limits are equal, so the program
    // cannot raise them.
    if (p.address_space > 0) {
        const rlimit limit{static_cast<rlim_t>(p.address_space),
                           static_cast<rlim_t>(p.address_space)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (p.file_size > 0) {
        const rlimit limit{static_cast<rlim_t>(p.file_size), static_cast<rlim_t>(p.file_size)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : p.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH when argv[0] has no slash; it returns only on failure, which then exits
    // with 127.
    execvp(args[0], args.data());
    _exit(127);
}

}  // namespace

std::string Target::text(const std::string& lf_text) const {
    // On Windows every LF gets a CR before it: "a\nb" becomes "a\r\nb".
    if (!windows) return lf_text;
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const char* Target::target_name() const {
    if (!windows) return "linux x86-64";
    return name == "win32" ? "windows x86" : "windows x86-64";
}

// The 32-bit build runs in a 32-bit prefix (WINEARCH=win32), whose only system folder is
// system32; on 64-bit Windows it would be SysWOW64.
const char* Target::system_folder() const { return "C:\\windows\\system32\\"; }

const char* Target::build_name() const {
    if (!windows) return "runner: linux 64-bit";
    return name == "win32" ? "runner: windows 32-bit" : "runner: windows 64-bit";
}

// An empty string means the target can run in a small address space; otherwise the text says why
// not. A wrapper is checked first, then AddressSanitizer, then win64, and only then the
// large-address flag.
std::string Target::small_address_space_refused() const {
    if (!wrapper.empty()) {
        return "the runner is started under " + wrapper[0] +
               ", which cannot run within the lowered address-space limit";
    }
    if (sanitized) {
        return "the runner is built with AddressSanitizer, whose shadow memory does not fit "
               "within the lowered address-space limit";
    }
    if (name == "win64") {
        return "a 64-bit Windows process gets a 2 GiB block, and Wine itself needs more address "
               "space than a limit that would refuse it leaves";
    }
    // For win32 this defers to large_address_flag_refused, which gives "" there, because
    // run_runner clears the flag in a copy of the runner instead of setting a limit.
    return windows ? large_address_flag_refused() : "";
}

std::string Target::utf16_command_line_refused() const {
    if (!windows)
        return "a Linux command line is bytes: only a Windows one can hold an argument "
               "that is not UTF-16";
    if (utf16_spawner.empty()) return "no spawn_utf16 program was named (--spawn-utf16)";
    return "";
}

std::string Target::large_address_flag_refused() const {
    if (!windows) return "a Linux program has no such flag";
    if (name == "win64") {
        return "Wine gives a 64-bit program its whole address space whatever the flag says";
    }
    return "";
}

std::string Target::file_size_limit_refused() const {
    if (windows) {
        return "Windows has no file-size limit, and under Wine the Unix limit ends the process by "
               "SIGXFSZ, which Wine leaves to the kernel, before the Windows program sees a "
               "failed write";
    }
    return "";
}

const Target& target() { return g_target; }
void set_target(Target target) { g_target = std::move(target); }

namespace {

// The failures recorded so far in the running test; 0 outside a test.
int recorded_failures() {
    // Outside a running test current_test_info() is null, which gives 0.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) return 0;
    const ::testing::TestResult& result = *test->result();
    int failures = 0;
    // Counts failed parts, not tests, so each failed EXPECT or ASSERT in the current test adds
    // one.
    for (int i = 0; i < result.total_part_count(); ++i) {
        if (result.GetTestPartResult(i).failed()) ++failures;
    }
    return failures;
}

}  // namespace

// Counting the failures at construction means that failures recorded before the folder existed do
// not cause it to be kept.
Scratch::Scratch() : failures_at_start_(recorded_failures()) {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. Without a
    // folder no case can run, so failure aborts.
    char templ[] = "/tmp/qlv_e2e_XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) std::abort();
    dir_ = made;
}

Scratch::~Scratch() {
    // The folder is kept for inspection when asked to, or when the test recorded any failure after
    // this Scratch was made.
    if (keep_ || recorded_failures() > failures_at_start_) {
        std::fprintf(stderr, "kept case folder %s\n", dir_.c_str());
        return;
    }
    const std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir_.c_str());
}

std::string Scratch::write(const std::string& name, const std::string& content) const {
    const std::string p = path(name);
    // Written in binary mode, so content reaches the file byte for byte. An open failure is not
    // reported; the path is returned anyway.
    std::ofstream file(p, std::ios::binary);
    file << content;
    return p;
}

Finished spawn(const Process& process) {
    Finished finished;
    int pipe_fds[2] = {-1, -1};
    // A pipe is needed both for a program-supplied reader and for the built-in reader that takes
    // the first pipe_reader_bytes.
    const bool piped = process.pipe_reader_bytes > 0 || process.stdout_reader;
    if (piped && pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return finished;
    }
    Terminal terminal;
    if (process.stdout_terminal && !open_terminal(terminal)) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        if (terminal.parent >= 0) close(terminal.parent);
        return finished;
    }
    const pid_t child = fork();
    // become never returns, so only the parent goes past this line.
    if (child == 0) become(process, pipe_fds[0], pipe_fds[1], terminal);
    if (child < 0) {
        ADD_FAILURE() << "fork failed for " << process.argv.at(0) << ": " << std::strerror(errno);
        return finished;
    }
    if (process.stdout_reader) {
        // The parent closes its write end before reading, or the reader would never see
        // end-of-file. The reader runs to its end before the wait loop below, so the hang limit
        // starts counting only after it returns.
        close(pipe_fds[1]);
        process.stdout_reader(pipe_fds[0]);
        close(pipe_fds[0]);
    } else if (process.pipe_reader_bytes > 0) {
        // A consumer that takes the first bytes and goes away.
        close(pipe_fds[1]);
        char buffer[4096];
        // Reads at most pipe_reader_bytes in total: with 5000 requested, the first read asks for
        // 4096 and the next for at most 904.
        while (finished.piped.size() < process.pipe_reader_bytes) {
            const std::size_t want =
                std::min(sizeof buffer, process.pipe_reader_bytes - finished.piped.size());
            const ssize_t n = read(pipe_fds[0], buffer, want);
            if (n <= 0) break;
            finished.piped.append(buffer, static_cast<std::size_t>(n));
        }
        // A reader that stops: the pipe stays open, full, until the program has ended.
        if (!process.pipe_reader_stops) {
            // Closing the read end here means any later write by the program finds no reader.
            close(pipe_fds[0]);
            pipe_fds[0] = -1;
        }
    }
    // The terminal's bytes as they come (a program blocks once its buffer is full), and the
    // rest after the end.
    auto read_terminal = [&terminal, &finished](bool last) {
        if (terminal.parent < 0) return;
        drain_terminal(terminal.parent, finished.piped);
        if (last) close(terminal.parent);
    };
    int wait_status = 0;
    // Each pass sleeps 10 ms, so kHangSeconds * 100 passes (12000) come to about 120 seconds
    // before the program is killed.
    for (int waited = 0;; ++waited) {
        const pid_t done = waitpid(child, &wait_status, WNOHANG);
        // errno is saved at once because read_terminal may change it before it is checked.
        const int wait_error = errno;
        // The terminal is drained on every pass, so a program whose output fills the terminal's
        // buffer is not blocked and mistaken for a hang.
        read_terminal(false);
        if (done == child) break;
        if (done < 0 && wait_error != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(wait_error);
            read_terminal(true);
            return finished;
        }
        if (waited >= kHangSeconds * 100) {
            kill(child, SIGKILL);
            // The blocking waitpid after SIGKILL collects the killed child so it does not stay a
            // zombie.
            waitpid(child, &wait_status, 0);
            if (process.pipe_reader_stops && pipe_fds[0] >= 0) close(pipe_fds[0]);
            ADD_FAILURE() << process.argv.at(0) << " did not finish within " << kHangSeconds
                          << " s";
            read_terminal(true);
            return finished;
        }
        usleep(10000);
    }
    // A stopped reader's end is held until here, so the program saw a full pipe that was still
    // open for its whole run.
    if (process.pipe_reader_stops && pipe_fds[0] >= 0) close(pipe_fds[0]);
    read_terminal(true);
    if (WIFEXITED(wait_status)) {
        finished.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        // A death by signal is reported the shell's way: SIGKILL (9) gives status 137.
        finished.status = 128 + WTERMSIG(wait_status);
    }
    return finished;
}

std::string captured_stdout_path(const std::string& dir) { return dir + "/.stdout"; }

RunResult run_runner(const Scratch& scratch, const RunnerStart& start) {
    const Target& t = target();
    RunResult result;
    result.out_path =
        start.stdout_path.empty() ? captured_stdout_path(scratch.dir()) : start.stdout_path;
    const std::string err_path = scratch.path(".stderr");
    const std::string trace_path = scratch.path(".trace");
    const std::string empty_dir = scratch.path(".nolibrary");
    // An empty folder that the runner can be pointed at so that it finds no library. An mkdir
    // failure because it already exists is ignored.
    mkdir(empty_dir.c_str(), 0755);
    // "all" is resolved through the target, so each platform chooses which variant that name
    // means.
    std::string variant = start.variant == "all" ? t.variant_for_all : start.variant;
    // The Linux build has one C run time: its "all" stands in for the variant that brings a
    // second one.
    if (!t.windows && variant == "ucrt_plugin") variant = "all";
    // No variant points the runner at the empty folder; otherwise at the variant's folder under
    // t.fakeavs.
    std::string library_dir = variant.empty() ? empty_dir : t.fakeavs + "/" + variant;
    if (!start.library_folder.empty()) {
        const std::string name = t.library_file_name();
        mkdir(scratch.path(start.library_folder).c_str(), 0755);
        // The folder is made even without a variant, so a case can point at a library folder that
        // holds no library.
        if (!variant.empty()) {
            scratch.write(start.library_folder + "/" + name, read_file(library_dir + "/" + name));
        }
        library_dir = scratch.path(start.library_folder);
    }
    // The runner itself, or a copy of it placed and changed as the case asks. A small address
    // space for the 32-bit Windows build is its copy without the large-address flag.
    std::string runner = t.runner;
    const bool small_windows_space = start.small_address_space && t.windows;
    // A copy is made only when something about the runner must differ: its bytes, its
    // large-address flag, or its place beside the library. Otherwise t.runner runs as it is.
    if (start.runner_edit || small_windows_space ||
        start.library_place == LibraryPlace::beside_runner) {
        const bool beside = start.library_place == LibraryPlace::beside_runner;
        runner = (beside ? library_dir : scratch.dir()) + "/" + base_name(t.runner);
        std::string exe = read_file(t.runner);
        if (start.runner_edit) start.runner_edit(exe);
        if (small_windows_space) clear_large_address_flag(exe);
        std::ofstream(runner, std::ios::binary) << exe;
        // Execute permission matters for the Linux runner started directly; the Windows copy goes
        // through wine.
        chmod(runner.c_str(), 0755);
    }

    Process p;
    if (start.utf16_command_line) {
        const std::string refused = t.utf16_command_line_refused();
        if (!refused.empty()) {
            ADD_FAILURE() << "no UTF-16 command line on " << t.name << ": " << refused;
            return result;
        }
        p.argv = {t.wine, t.utf16_spawner};
        if (!start.program_name.empty()) p.argv.push_back("--argv0=" + start.program_name);
    } else if (t.windows) {
        p.argv.push_back(t.wine);
    } else {
        // The wrapper may be empty, in which case the runner itself becomes argv[0].
        p.argv = t.wrapper;
    }
    p.argv.push_back(runner);
    p.argv.insert(p.argv.end(), start.args.begin(), start.args.end());
    // The Windows runner looks for the library beside itself and along the absolute folders of
    // PATH (Wine adds WINEPATH to it; its drive Z: is the Unix root), Linux along
    // LD_LIBRARY_PATH.
    p.dir = scratch.dir();
    // An inherited WINEPATH is always dropped; the cases below that need one set it again, and
    // setenv in become runs after the unset.
    p.unset.push_back("WINEPATH");
    if (!t.windows) {
        p.environment.emplace_back("LD_LIBRARY_PATH", library_dir);
    } else {
        switch (start.library_place) {
            case LibraryPlace::path_folder:
                p.environment.emplace_back(
                    "WINEPATH", start.path_entries ? start.path_entries(wine_path(scratch.dir()))
                                                   : wine_path(library_dir));
                break;
            // The working folder is one of the places the Windows runner looks in, so the library
            // is found there without PATH.
            case LibraryPlace::working_folder: p.dir = library_dir; break;
            case LibraryPlace::relative_path:
                // A relative WINEPATH entry, unlike the absolute folders, is expected not to be
                // searched.
                p.environment.emplace_back("WINEPATH", start.library_folder);
                break;
            case LibraryPlace::beside_runner:
                if (!start.path_variant.empty()) {
                    p.environment.emplace_back("WINEPATH",
                                               wine_path(t.fakeavs + "/" + start.path_variant));
                }
                break;
        }
    }
    p.environment.emplace_back("QLV_FAKEAVS_TRACE", trace_path);
    if (!start.fixture_env.empty()) {
        p.environment.emplace_back("QLV_FAKEAVS_FIXTURE", start.fixture_env);
    } else {
        // Unset rather than left alone, so a fixture inherited from the test's own environment
        // does not leak into a case that asked for none.
        p.unset.push_back("QLV_FAKEAVS_FIXTURE");
    }
    p.stdout_path = result.out_path;
    p.stdout_closed = start.stdout_closed;
    p.stdout_prefix = start.stdout_prefix;
    p.stdout_append = start.stdout_append;
    p.pipe_reader_bytes = start.pipe_reader_bytes;
    p.pipe_reader_stops = start.pipe_reader_stops;
    p.stdout_reader = start.stdout_reader;
    p.stdout_terminal = start.stdout_terminal;
    p.stdout_to_stderr = start.stdout_to_stderr;
    std::string piped;
    if (start.stdout_piped) {
        p.stdout_reader = [&piped](int fd) {
            char buffer[65536];
            // Reads until end-of-file (n == 0), retrying a read cut short by a signal; any other
            // error ends it with what has been read so far.
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                piped.append(buffer, static_cast<std::size_t>(n));
            }
        };
    }
    p.stderr_path = err_path;
    if (start.small_address_space) {
        const std::string refused = t.small_address_space_refused();
        if (!refused.empty()) {
            ADD_FAILURE() << "no run in a small address space on " << t.name << ": " << refused;
            return result;
        }
        // On Windows the small space is reached by the copy without the large-address flag, made
        // above, not by a limit.
        if (!t.windows) p.address_space = kSmallAddressSpace;
    }
    if (start.file_size_limit > 0) {
        const std::string refused = t.file_size_limit_refused();
        if (!refused.empty()) {
            ADD_FAILURE() << "no run with a file-size limit on " << t.name << ": " << refused;
            return result;
        }
        p.file_size = start.file_size_limit;
    }

    const Finished finished = spawn(p);
    result.status = finished.status;
    // Bytes read by the parent, from the pipe or the terminal, are already in finished.piped; a
    // file is read only when the output was written to the captured path.
    if (start.pipe_reader_bytes > 0 || start.stdout_terminal) {
        result.out = finished.piped;
    } else if (start.stdout_piped) {
        result.out = piped;
        // The piped bytes are also stored at out_path, so later checks can read stdout from the
        // same file as in the other cases.
        std::ofstream(result.out_path, std::ios::binary) << piped;
    } else if (start.stdout_path.empty() && !start.stdout_to_stderr) {
        result.out = read_file(result.out_path);
    }
    result.err = read_file(err_path);
    result.trace = split_lines(read_file(trace_path));
    return result;
}

void clear_large_address_flag(std::string& exe) {
    ASSERT_GT(exe.size(), 0x40u);
    // In the PE format the little-endian word at 0x3C gives the offset of the "PE\0\0" signature.
    const std::size_t pe =
        static_cast<unsigned char>(exe[0x3C]) | static_cast<unsigned char>(exe[0x3D]) << 8;
    ASSERT_EQ(exe.compare(pe, 4, std::string("PE\0\0", 4)), 0) << "not a PE file";
    // The Characteristics field sits 18 bytes into the COFF header that follows the signature; bit
    // 0x20 is the large-address-aware flag, which must be set before it can be cleared.
    ASSERT_NE(exe[pe + 4 + 18] & 0x20, 0) << "the runner is not large-address aware";
    exe[pe + 4 + 18] = static_cast<char>(exe[pe + 4 + 18] & ~0x20);
}

// Wine's drive Z: is the Unix root.
std::string wine_path(const std::string& path) { return "Z:" + replace_all(path, "/", "\\"); }

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string rather than an error.
    content << file.rdbuf();
    return content.str();
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final "\n" adds no empty line: "a\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"},
    // and "" gives no lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    for (std::string& line : lines) {
        // Only one CR just before the LF is dropped, so "a\r\n" reads as "a" on both platforms.
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void expect_stderr(const RunResult& result, const std::string& expected) {
    const Target& t = target();
    // Every line of standard error must end in the platform's text line ending.
    const std::string ending = t.windows ? "\r\n" : "\n";
    if (!result.err.empty()) {
        // Checks the trailing ending of the whole text; the per-line CR check follows below.
        EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), ending.size())),
                  ending)
            << "standard error does not end its last line:\n"
            << result.err;
    }
    std::vector<std::string> actual;
    for (std::string line : split_lines(result.err)) {
        if (t.windows) {
            // On Windows an empty line cannot have come from "\r\n", so it fails too.
            if (line.empty() || line.back() != '\r') {
                ADD_FAILURE() << "line without CR on a Windows build: " << line;
            } else {
                line.pop_back();
            }
        }
        actual.push_back(line);
    }

    std::size_t a = 0;
    for (const std::string& want : split_lines(expected)) {
        char label[64];
        long total = 0;
        // "~progress-open LABEL TOTAL" in the expected text matches only the opening line of a
        // progress run, for a run that stops before it finishes.
        if (std::sscanf(want.c_str(), "~progress-open %63s %ld", label, &total) == 2) {
            ASSERT_LT(a, actual.size()) << "missing opening progress line; stderr:\n" << result.err;
            expect_progress_line(actual[a++], label, 0, total, true);
            continue;
        }
        // "~progress LABEL TOTAL" matches the opening line and every following line with that
        // label. Each done value must rise strictly and the last must equal total: 0, 3, 7, 10 for
        // total 10 passes.
        if (std::sscanf(want.c_str(), "~progress %63s %ld", label, &total) == 2) {
            ASSERT_LT(a, actual.size()) << "missing progress lines; stderr:\n" << result.err;
            expect_progress_line(actual[a++], label, 0, total, true);
            long last = 0;
            while (a < actual.size() && is_progress_line(actual[a], label)) {
                const std::vector<std::string> f = split_fields(actual[a]);
                // A line with too few fields gets -1, so the rising check fails on it instead of
                // reading past the fields.
                const long done = f.size() > 1 ? std::atol(f[1].c_str()) : -1;
                EXPECT_GT(done, last) << "progress went backwards: " << actual[a];
                expect_progress_line(actual[a], label, done, total, false);
                last = done;
                ++a;
            }
            EXPECT_EQ(last, total) << "no closing progress line; stderr:\n" << result.err;
            continue;
        }
        ASSERT_LT(a, actual.size()) << "missing line \"" << want << "\"; stderr:\n" << result.err;
        EXPECT_EQ(actual[a], want);
        ++a;
    }
    // Every actual line must be used up, so extra lines on standard error fail the check.
    EXPECT_EQ(a, actual.size()) << "unexpected lines on standard error:\n" << result.err;
}

void expect_clean_trace(const RunResult& result, const std::string& held_at_end) {
    bool holding = false;
    bool ended_in_call = false;
    std::string held;
    for (const std::string& line : result.trace) {
        // A frame server that ends the process inside a call (an audio fetch while the run
        // holds a frame, say) ends it with whatever the run held then.
        if (line.rfind("crash ", 0) == 0) ended_in_call = true;
        EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
        EXPECT_NE(line.rfind("UNEXPECTED", 0), 0u) << line;
        if (line.rfind("avs_get_frame ", 0) == 0) {
            EXPECT_FALSE(holding) << "frame fetched while " << held << " is still held: " << line;
            const std::size_t arrow = line.find("-> ");
            // A fetch whose result is "null" gives no frame, so nothing is held.
            if (arrow != std::string::npos && line.compare(arrow + 3, 4, "null") != 0) {
                holding = true;
                held = line.substr(arrow + 3);
            }
        } else if (line.rfind("avs_release_video_frame ", 0) == 0) {
            EXPECT_TRUE(holding) << line;
            // The release's argument, everything after the 24-character "avs_release_video_frame "
            // prefix, must equal the text after "-> " of the frame fetched.
            EXPECT_EQ(line.substr(24), held) << line;
            holding = false;
        }
    }
    // Whatever the runner's path out of the run, the frame server gets every frame back, but
    // for one the frame server took the process away with: inside a call (an audio fetch while
    // the run holds a frame, say), or at the frame itself (`held_at_end`).
    if (!held_at_end.empty()) {
        // With held_at_end given, the run must end holding exactly that frame.
        EXPECT_TRUE(holding && held == held_at_end) << "the run was to end holding " << held_at_end
                                                    << ", not " << (holding ? held : "no frame");
    } else if (!ended_in_call) {
        EXPECT_FALSE(holding) << "the run ended holding " << held;
    }
}

std::vector<std::string> trace_calls(const RunResult& result,
                                     const std::vector<std::string>& names) {
    std::vector<std::string> calls;
    for (const std::string& line : result.trace) {
        // A line without a space is taken whole as its first word.
        const std::string word = line.substr(0, line.find(' '));
        for (const std::string& name : names) {
            if (word == name) {
                calls.push_back(line);
                break;
            }
        }
    }
    return calls;
}

void expect_same_bytes(const std::string& got, const std::string& want, const std::string& what) {
    if (got == want) return;
    // Short values are shown whole through EXPECT_EQ; longer ones only by size and the first
    // differing byte.
    if (got.size() <= 256 && want.size() <= 256) {
        EXPECT_EQ(got, want) << what;
        return;
    }
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    ADD_FAILURE() << what << ": " << got.size() << " bytes, " << want.size()
                  << " expected; first difference at byte " << at;
}

}  // namespace e2e
