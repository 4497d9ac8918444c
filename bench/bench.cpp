// Measures the runner against the limits of the machine it runs on, in one run, side by side:
// stream throughput against a reference writer through the same pipe into the same consumer,
// the frame loop's cost above a bare loop through the same test frame server, peak memory for a
// short and a long clip, what --timecodes costs the Y4M stream, and the speed-up of a clip
// rendered in two ranges by two runners at once over one runner on the whole clip. Then the Windows
// x86-64 runner under Wine's 64-bit loader, through the same kind of pipe into the same consumer,
// beside a Windows reference writer and a Windows writer in the pattern of the common AviSynth pipe
// tools, on the idle machine and with a busy loop on one core. One line per figure, ending with
// the figures that matter.
//   bench [--smoke] [--windows]
// --smoke runs every figure in a size for CI; --windows runs the Windows figures alone.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Paths {
    std::string runner = QLV_BENCH_RUNNER;
    std::string reference = QLV_BENCH_REFERENCE;
    std::string bare_loop = QLV_BENCH_BARE_LOOP;
    std::string fakeavs = QLV_BENCH_FAKEAVS;  // folder holding libavisynth.so
    // The Windows x86-64 build folder (empty: not timed) and the loader that runs it.
    std::string win64 = QLV_BENCH_WIN64_DIR;
    std::string wine64 = QLV_BENCH_WINE64;
};

struct Measure {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the process
    long long bytes = 0;     // read from standard output
    long max_rss_kib = 0;    // peak resident memory of the process
    int status = -1;
};

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A Windows program run under Wine finds the test frame server along its PATH.
bool is_windows_program(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

// Starts argv with the test frame server on the library path; its standard output is a pipe
// whose read end goes into `fd`. A Windows program is started under Wine's 64-bit loader.
pid_t start(const Paths& paths, std::vector<std::string> argv, int& fd) {
    if (is_windows_program(argv[0])) argv.insert(argv.begin(), paths.wine64);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        setenv("LD_LIBRARY_PATH", paths.fakeavs.c_str(), 1);
        // Wine's drive Z: is the Unix root.
        setenv("WINEPATH", ("Z:" + paths.win64 + "/fakeavs/all").c_str(), 1);
        unsetenv("QLV_FAKEAVS_TRACE");
        dup2(fds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    fd = fds[0];
    return child;
}

// Starts every command at once, reads each standard output to the end as it comes (counting the
// bytes, discarding them) and waits for all. Each Measure's time runs from the common start to
// the moment its process has been waited for.
std::vector<Measure> run_all(const Paths& paths,
                             const std::vector<std::vector<std::string>>& commands) {
    const double begin = now();
    std::vector<Measure> measures(commands.size());
    std::vector<pid_t> children;
    std::vector<pollfd> pipes;
    for (const std::vector<std::string>& argv : commands) {
        int fd = -1;
        children.push_back(start(paths, argv, fd));
        pipes.push_back({fd, POLLIN, 0});
    }
    static std::vector<char> buffer(1 << 20);
    for (std::size_t open_pipes = pipes.size(); open_pipes > 0;) {
        if (poll(pipes.data(), pipes.size(), -1) < 0) std::abort();
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            if (pipes[i].fd < 0 || pipes[i].revents == 0) continue;
            const ssize_t n = read(pipes[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                measures[i].bytes += n;
                continue;
            }
            close(pipes[i].fd);
            pipes[i].fd = -1;  // poll skips it from now on
            --open_pipes;
        }
    }
    for (std::size_t done = 0; done < children.size(); ++done) {
        int status = 0;
        rusage usage{};
        const pid_t child = wait4(-1, &status, 0, &usage);
        const std::size_t i = static_cast<std::size_t>(
            std::find(children.begin(), children.end(), child) - children.begin());
        if (i == children.size()) std::abort();
        Measure& m = measures[i];
        m.seconds = now() - begin;
        m.max_rss_kib = usage.ru_maxrss;
        m.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (m.status != 0) {
            std::fprintf(stderr, "%s exited with %d\n", commands[i][0].c_str(), m.status);
            std::exit(1);
        }
    }
    return measures;
}

Measure run(const Paths& paths, const std::vector<std::string>& argv) {
    return run_all(paths, {argv})[0];
}

std::string write_fixture(const std::string& dir, const std::string& name,
                          const std::string& text) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
}

// The call size of the Windows reference writer: the best measured under Wine into a Linux
// pipe (64 KiB to 1 MiB were within a few percent of each other, 32 KiB slower).
constexpr std::size_t kWindowsReferenceCall = 128 * 1024;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runner and reference alternate so that both see the same state of the machine.
void stream_figure(const Paths& paths, const char* label,
                   const std::vector<std::string>& runner_args,
                   const std::vector<std::string>& planes, int repeats) {
    std::vector<double> runner_rates;
    std::vector<double> reference_rates;
    long long bytes = 0;
    for (int i = 0; i < repeats; ++i) {
        std::vector<std::string> argv = {paths.runner};
        argv.insert(argv.end(), runner_args.begin(), runner_args.end());
        const Measure r = run(paths, argv);
        bytes = r.bytes;
        std::vector<std::string> ref = {paths.reference, std::to_string(bytes)};
        ref.insert(ref.end(), planes.begin(), planes.end());
        const Measure w = run(paths, ref);
        if (w.bytes != bytes) {
            std::fprintf(stderr, "reference wrote %lld bytes, runner %lld\n", w.bytes, bytes);
            std::exit(1);
        }
        runner_rates.push_back(static_cast<double>(bytes) / r.seconds / 1e6);
        reference_rates.push_back(static_cast<double>(bytes) / w.seconds / 1e6);
    }
    const double runner = median(runner_rates);
    const double reference = median(reference_rates);
    std::printf("%s, %.2f GB: runner %.0f MB/s, reference writer %.0f MB/s, ratio %.2f\n", label,
                static_cast<double>(bytes) / 1e9, runner, reference, runner / reference);
}

// The same Y4M stream with and without --timecodes, in alternating rounds: what the timecodes
// file costs the stream. The clip gives every frame its own duration, so that each frame's
// properties are read and its time is summed and printed.
void timecodes_figure(const Paths& paths, const std::string& dir, const std::string& clip,
                      int repeats) {
    const std::vector<std::string> plain = {paths.runner, "--y4m", clip};
    const std::vector<std::string> timed = {paths.runner, "--timecodes", dir + "/timecodes.txt",
                                            "--y4m", clip};
    std::vector<double> plain_rates;
    std::vector<double> timed_rates;
    long long bytes = 0;
    for (int i = 0; i < repeats; ++i) {
        const Measure p = run(paths, plain);
        const Measure t = run(paths, timed);
        if (p.bytes != t.bytes) {
            std::fprintf(stderr, "with --timecodes %lld bytes, without %lld\n", t.bytes, p.bytes);
            std::exit(1);
        }
        bytes = p.bytes;
        plain_rates.push_back(static_cast<double>(bytes) / p.seconds / 1e6);
        timed_rates.push_back(static_cast<double>(bytes) / t.seconds / 1e6);
    }
    const double without = median(plain_rates);
    const double with = median(timed_rates);
    std::printf(
        "y4m 1920x1080 8-bit 4:2:0 of a variable-rate clip, %.2f GB: without --timecodes %.0f "
        "MB/s, with %.0f MB/s, ratio %.2f\n",
        static_cast<double>(bytes) / 1e9, without, with, with / without);
}

double runner_ns_per_frame(const Paths& paths, const std::vector<std::string>& args, int frames,
                           int repeats) {
    std::vector<double> values;
    for (int i = 0; i < repeats; ++i) {
        std::vector<std::string> argv = {paths.runner};
        argv.insert(argv.end(), args.begin(), args.end());
        values.push_back(run(paths, argv).seconds * 1e9 / frames);
    }
    return median(values);
}

double bare_ns_per_frame(const Paths& paths, bool props, const std::string& fixture, int frames,
                         int repeats) {
    std::vector<double> values;
    for (int i = 0; i < repeats; ++i) {
        std::vector<std::string> argv = {paths.bare_loop};
        if (props) argv.push_back("--props");
        argv.push_back(fixture);
        // Whole-process time, like the runner's, so start-up counts on both sides.
        values.push_back(run(paths, argv).seconds * 1e9 / frames);
    }
    return median(values);
}

std::string loop_fixture(int frames) {
    return "width 64\nheight 64\npattern static\nframes " + std::to_string(frames) +
           "\nprop * qlv_source_id int 4294967296\nprop * qlv_source_frame int 12345\n"
           "prop * qlv_drop_frame int 0\nprop * _Matrix int 1\nprop * _Primaries int 1\n"
           "prop * _Transfer int 1\nprop * _ColorRange int 0\n"
           "prop * qlv_absolute_timestretch float 1.1\n";
}

std::string audio_fixture(long long samples) {
    return "frames 0\npattern static\naudio_rate 48000\nsample_type float\nchannels "
           "2\naudio_samples " +
           std::to_string(samples) + "\n";
}

// The speed-up of chunking: a clip whose frames each cost the frame server CPU, rendered as
// --y4m once whole by one runner, and in two halves by two runners side by side (--range), as a
// caller that splits a job between workers runs it. Both are wall time from the start of the
// first runner to the end of the last; on a machine with two free cores the halves take about
// half as long.
void chunk_figure(const Paths& paths, const std::string& clip, int frames, int repeats) {
    const std::string half = std::to_string(frames / 2);
    const std::vector<std::string> whole = {paths.runner, "--y4m", clip};
    const std::vector<std::string> first = {
        paths.runner, "--range", "0", std::to_string(frames / 2 - 1), "--y4m", clip};
    const std::vector<std::string> second = {
        paths.runner, "--range", half, std::to_string(frames - 1), "--y4m", clip};
    std::vector<double> whole_seconds;
    std::vector<double> split_seconds;
    for (int i = 0; i < repeats; ++i) {
        const Measure w = run(paths, whole);
        const std::vector<Measure> parts = run_all(paths, {first, second});
        // The halves carry one header each; the whole clip one in all.
        const long long header = parts[0].bytes + parts[1].bytes - w.bytes;
        if (header <= 0 || header > 100) {
            std::fprintf(stderr, "the halves wrote %lld and %lld bytes, the whole clip %lld\n",
                         parts[0].bytes, parts[1].bytes, w.bytes);
            std::exit(1);
        }
        whole_seconds.push_back(w.seconds);
        split_seconds.push_back(std::max(parts[0].seconds, parts[1].seconds));
    }
    const double whole_time = median(whole_seconds);
    const double split_time = median(split_seconds);
    std::printf(
        "y4m in 2 ranges side by side, 64x48, %d frames that cost the frame server CPU: whole clip "
        "%.2f s (%.2f ms a frame), 2 ranges %.2f s, speed-up %.2fx\n",
        frames, whole_time, whole_time * 1e3 / frames, split_time, whole_time / split_time);
}

// The Windows x86-64 runner under Wine beside two Windows writers of the same bytes, in
// alternating rounds, each through a Linux pipe into the same consumer (a pipe that a Windows
// caller makes is emulated by Wine's server, and at its pace every writer looks the same). The
// clip's frames cost the test frame server nothing: the same prepared frame every time.
struct WindowsClip {
    const char* label;
    int width, height, frames;
};

// The machine's two states a Windows writer is timed in: all cores free, and one of them taken
// by a busy loop, as an encoder reading the stream takes cores. Under Wine the ranking of the
// writers changes with them: how soon the reader empties the pipe depends on whether it has a
// core of its own.
struct Condition {
    const char* label;
    bool loaded;
};
constexpr Condition kConditions[] = {
    {"idle", false},
    {"loaded (a busy loop on one core)", true},
};

// A busy loop pinned to the last core this process may run on, from start() to stop().
class BusyCore {
public:
    void start() {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) std::abort();
        int last = -1;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) last = cpu;
        }
        pid_ = fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(last, &one);
            sched_setaffinity(0, sizeof one, &one);
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a benchmark that stops early
            for (volatile unsigned long spin = 0;; spin = spin + 1) {
            }
        }
    }
    void stop() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// User and system time, in seconds, of every Wine server process on the machine: part of what a
// Windows program asks of the system is done there, so its CPU a byte counts the server's share.
double wineserver_cpu_seconds() {
    double ticks = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/stat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) continue;
        char line[1024];
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        // pid (comm) state ppid ... utime stime: fields 14 and 15, counted after the comm's ')'.
        const char* comm = read ? std::strchr(line, '(') : nullptr;
        const char* after = read ? std::strrchr(line, ')') : nullptr;
        if (!comm || !after || std::strncmp(comm + 1, "wineserver", 10) != 0) continue;
        unsigned long utime = 0, stime = 0;
        if (std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) == 2) {
            ticks += static_cast<double>(utime + stime);
        }
    }
    closedir(proc);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A Windows writer's run, its CPU time including the Wine server's share during the run.
Measure run_windows(const Paths& paths, const std::vector<std::string>& argv) {
    const double server_before = wineserver_cpu_seconds();
    Measure m = run(paths, argv);
    m.cpu_seconds += wineserver_cpu_seconds() - server_before;
    return m;
}

// The YV12 planes of a clip as the writers take them: ROW_BYTES:ROWS for the reference writer's
// compacted frame, ROW_BYTES:ROWS:PITCH for the peer writer's, which holds them as the test
// frame server does (each row padded to a multiple of 64 bytes).
void yv12_planes(const WindowsClip& clip, std::vector<std::string>& compacted,
                 std::vector<std::string>& padded) {
    const int sizes[3][2] = {{clip.width, clip.height},
                             {clip.width / 2, clip.height / 2},
                             {clip.width / 2, clip.height / 2}};
    for (const auto& [row_bytes, rows] : sizes) {
        const std::string plane = std::to_string(row_bytes) + ":" + std::to_string(rows);
        compacted.push_back(plane);
        padded.push_back(plane + ":" + std::to_string((row_bytes + 63) / 64 * 64));
    }
}

// One writer's rounds in one condition: its own throughput and CPU a byte, and the runner's
// throughput and CPU a byte as fractions of its own, round by round.
struct WriterRounds {
    std::vector<double> rate, cpu, runner_speed, runner_cpu;
};

// The worst of each condition's figures over the clips, for the closing line.
struct Worst {
    double peer = 1e9, reference = 1e9, peer_cpu = 0;
};

// The runner's and the two writers' figures of one clip, idle and loaded in alternating rounds.
void windows_figure(const Paths& paths, const std::string& dir, const WindowsClip& clip,
                    int repeats, Worst (&worst)[2]) {
    const std::string fixture = write_fixture(
        dir, std::string("win_") + std::to_string(clip.width) + ".fixture",
        "width " + std::to_string(clip.width) + "\nheight " + std::to_string(clip.height) +
            "\nformat yv12\npattern static\nframes " + std::to_string(clip.frames) + "\n");
    const std::string header = "YUV4MPEG2 W" + std::to_string(clip.width) + " H" +
                               std::to_string(clip.height) + " F25:1 Ip A0:0 C420jpeg";
    const std::vector<std::string> runner = {paths.win64 + "/qlv_avs_runner.exe", "--y4m", fixture};
    std::vector<std::string> compacted, padded;
    yv12_planes(clip, compacted, padded);
    std::vector<std::string> peer = {paths.win64 + "/bench/peer_writer.exe", header,
                                     std::to_string(clip.frames)};
    peer.insert(peer.end(), padded.begin(), padded.end());
    const char* const names[3] = {"runner", "reference writer", "peer writer"};
    WriterRounds rounds[2][3];
    long long bytes = 0;
    BusyCore busy;
    for (int i = 0; i < repeats; ++i) {
        for (int c = 0; c < 2; ++c) {
            if (kConditions[c].loaded) busy.start();
            const Measure r = run_windows(paths, runner);
            bytes = r.bytes;
            std::vector<std::string> ref = {paths.win64 + "/bench/reference_writer.exe",
                                            "--call-size", std::to_string(kWindowsReferenceCall),
                                            std::to_string(bytes)};
            ref.insert(ref.end(), compacted.begin(), compacted.end());
            const Measure measures[3] = {r, run_windows(paths, ref), run_windows(paths, peer)};
            if (kConditions[c].loaded) busy.stop();
            for (int w = 0; w < 3; ++w) {
                if (measures[w].bytes != bytes) {
                    std::fprintf(stderr, "the %s wrote %lld bytes, the runner %lld\n", names[w],
                                 measures[w].bytes, bytes);
                    std::exit(1);
                }
                WriterRounds& out = rounds[c][w];
                out.rate.push_back(static_cast<double>(bytes) / measures[w].seconds / 1e6);
                out.cpu.push_back(measures[w].cpu_seconds * 1e9 / static_cast<double>(bytes));
                out.runner_speed.push_back(measures[w].seconds / r.seconds);
                out.runner_cpu.push_back(r.cpu_seconds / measures[w].cpu_seconds);
            }
        }
    }
    for (int c = 0; c < 2; ++c) {
        char what[240];
        std::snprintf(
            what, sizeof what, "windows x86-64 under wine64, %s, y4m %s, %d frames, %.2f GB",
            kConditions[c].label, clip.label, clip.frames, static_cast<double>(bytes) / 1e9);
        const WriterRounds* w = rounds[c];
        std::printf("%s: runner %.0f MB/s, %.3f ns CPU a byte\n", what, median(w[0].rate),
                    median(w[0].cpu));
        std::printf(
            "%s: reference writer (the frame prepared once, %zu KiB calls) %.0f MB/s, %.3f ns CPU "
            "a byte; runner at %.2fx its throughput with %.2f of its CPU a byte\n",
            what, kWindowsReferenceCall / 1024, median(w[1].rate), median(w[1].cpu),
            median(w[1].runner_speed), median(w[1].runner_cpu));
        std::printf(
            "%s: peer pattern (rows through a 128 KiB stdio buffer) %.0f MB/s, %.3f ns CPU a "
            "byte; runner at %.2fx its throughput with %.2f of its CPU a byte\n",
            what, median(w[2].rate), median(w[2].cpu), median(w[2].runner_speed),
            median(w[2].runner_cpu));
        worst[c].peer = std::min(worst[c].peer, median(w[2].runner_speed));
        worst[c].reference = std::min(worst[c].reference, median(w[1].runner_speed));
        worst[c].peer_cpu = std::max(worst[c].peer_cpu, median(w[2].runner_cpu));
    }
}

void windows_figures(const Paths& paths, const std::string& dir, bool smoke) {
    if (paths.win64.empty()) {
        std::printf("windows x86-64 under wine64: not timed, no Windows build was named\n");
        return;
    }
    const WindowsClip clips[] = {
        {"1920x1080 8-bit 4:2:0 (rows fill their pitch)", 1920, 1080, smoke ? 20 : 1500},
        {"720x576 8-bit 4:2:0 (rows shorter than their pitch)", 720, 576, smoke ? 100 : 7500},
    };
    const int repeats = smoke ? 1 : 5;
    Worst worst[2];
    for (const WindowsClip& clip : clips) windows_figure(paths, dir, clip, repeats, worst);
    for (int c = 0; c < 2; ++c) {
        std::printf(
            "windows x86-64 under wine64, %s, both clips: runner at %.2fx or more of the peer "
            "pattern's throughput with at most %.2f of its CPU a byte, and at %.2fx or more of "
            "the reference writer's\n",
            kConditions[c].label, worst[c].peer, worst[c].peer_cpu, worst[c].reference);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    bool windows_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            smoke = true;
        } else if (arg == "--windows") {
            windows_only = true;
        } else {
            std::fprintf(stderr, "usage: bench [--smoke] [--windows]\n");
            return 2;
        }
    }
    const Paths paths;
    char dir_template[] = "/tmp/qlv_bench_XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    if (windows_only) {
        windows_figures(paths, dir, smoke);
        return std::system(("rm -rf '" + dir + "'").c_str()) == 0 ? 0 : 1;
    }

    const int repeats = smoke ? 1 : 3;
    const int y4m8_frames = smoke ? 10 : 1000;                  // 3.1 MB a frame
    const int y4m10_frames = smoke ? 4 : 400;                   // 8.3 MB a frame
    const long long wav_samples = smoke ? 1000000 : 400000000;  // 8 bytes a sample frame
    const int loop_frames = smoke ? 20000 : 1000000;
    const int memory_short = 10000;
    const int memory_long = smoke ? 100000 : 1000000;
    const int chunk_frames = smoke ? 100 : 2000;

    const std::string y4m8 =
        write_fixture(dir, "y4m8.fixture",
                      "width 1920\nheight 1080\nformat yv12\npattern static\nframes " +
                          std::to_string(y4m8_frames) + "\n");
    stream_figure(paths, "y4m 1920x1080 8-bit 4:2:0", {"--y4m", y4m8},
                  {"1920:1080", "960:540", "960:540"}, repeats);
    const std::string variable_rate =
        write_fixture(dir, "variable_rate.fixture",
                      "width 1920\nheight 1080\nformat yv12\npattern static\nframes " +
                          std::to_string(y4m8_frames) +
                          "\nfps 30000 1001\nprop * _DurationNum int 1001\n"
                          "prop * _DurationDen int 60000\n");
    // Two rounds more than the other figures: the two sides differ by less than the noise.
    timecodes_figure(paths, dir, variable_rate, repeats + 2);
    const std::string y4m10 =
        write_fixture(dir, "y4m10.fixture",
                      "width 1920\nheight 1080\nformat yuv422p10\npattern static\nframes " +
                          std::to_string(y4m10_frames) + "\n");
    stream_figure(paths, "y4m 1920x1080 10-bit 4:2:2", {"--y4m", y4m10},
                  {"3840:1080", "1920:1080", "1920:1080"}, repeats);
    const std::string wav = write_fixture(dir, "wav.fixture", audio_fixture(wav_samples));
    stream_figure(paths, "wav stereo 32-bit float", {"--wav", wav}, {"524288:1"}, repeats);
    stream_figure(paths, "w64 stereo 32-bit float", {"--w64", wav}, {"524288:1"}, repeats);

    const std::string loop = write_fixture(dir, "loop.fixture", loop_fixture(loop_frames));
    const std::string csv = dir + "/frames.csv";
    const double bare = bare_ns_per_frame(paths, false, loop, loop_frames, repeats);
    const double bare_props = bare_ns_per_frame(paths, true, loop, loop_frames, repeats);
    const double plain = runner_ns_per_frame(paths, {"--validate", loop}, loop_frames, repeats);
    const double with_csv =
        runner_ns_per_frame(paths, {"--validate", loop, csv}, loop_frames, repeats);
    std::printf(
        "validate without csv, 64x64, %d frames, 8 properties: runner %.0f ns/frame, "
        "bare loop %.0f ns/frame, overhead %.0f ns/frame\n",
        loop_frames, plain, bare, plain - bare);
    std::printf(
        "validate with csv, 64x64, %d frames, 8 properties: runner %.0f ns/frame, "
        "bare loop with reads %.0f ns/frame, overhead %.0f ns/frame\n",
        loop_frames, with_csv, bare_props, with_csv - bare_props);

    const std::string short_clip = write_fixture(dir, "short.fixture", loop_fixture(memory_short));
    const std::string long_clip = write_fixture(dir, "long.fixture", loop_fixture(memory_long));
    const long rss_short = run(paths, {paths.runner, "--validate", short_clip, csv}).max_rss_kib;
    const long rss_long = run(paths, {paths.runner, "--validate", long_clip, csv}).max_rss_kib;
    std::printf(
        "memory, validate with csv: %d frames %ld KiB, %d frames %ld KiB, %.2f bytes/frame\n",
        memory_short, rss_short, memory_long, rss_long,
        static_cast<double>(rss_long - rss_short) * 1024.0 / (memory_long - memory_short));
    const std::string short_wav = write_fixture(dir, "short_wav.fixture", audio_fixture(48000));
    const long wav_short = run(paths, {paths.runner, "--wav", short_wav}).max_rss_kib;
    const long wav_long = run(paths, {paths.runner, "--wav", wav}).max_rss_kib;
    std::printf(
        "memory, wav: 48000 sample frames %ld KiB, %lld sample frames %ld KiB, %.4f bytes/sample "
        "frame\n",
        wav_short, wav_samples, wav_long,
        static_cast<double>(wav_long - wav_short) * 1024.0 /
            static_cast<double>(wav_samples - 48000));

    // About a millisecond of arithmetic a frame on the 2 GHz cores of the machines in
    // docs/performance.md.
    const std::string chunked = write_fixture(
        dir, "chunked.fixture",
        "width 64\nheight 48\nframe_cost 500000\nframes " + std::to_string(chunk_frames) + "\n");
    chunk_figure(paths, chunked, chunk_frames, repeats);

    windows_figures(paths, dir, smoke);

    const std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
