// Measures the runner against the limits of the machine it runs on, in one run, side by side:
// stream throughput against a reference writer through the same pipe into the same consumer,
// the frame loop's cost above a bare loop through the same test frame server, peak memory for a
// short and a long clip, what --timecodes and --frame-hashes cost the Y4M stream, the Matroska
// stream beside the Y4M stream, and the speed-up of a clip rendered in two ranges by two runners
// at once over one runner on the whole clip. Then the Windows x86-64 runner under Wine's 64-bit
// loader, through the same kind of pipe, beside a Windows reference writer, a Windows writer in
// the pattern of the common AviSynth pipe tools and the benchmark's own builds of the runner with
// other call sizes: into a discarding reader on the idle machine and with every core but one
// busy, and into x264. One line per figure, each naming the machine (its cores and CPU model),
// ending with the figures that matter.
//   bench [--smoke] [--windows | --forms]
// --smoke runs every figure in a size for CI; --windows runs the Windows figures alone; --forms
// the Matroska and frame hashes figures alone, of the Linux runner and the Windows one.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
    std::string x264 = QLV_BENCH_X264;  // empty: not found when the benchmark was configured
};

// The call sizes of the Windows runner's benchmark builds, in KiB (bench/CMakeLists.txt).
constexpr int kBenchCallSizesKib[] = {QLV_BENCH_CALL_SIZES_KIB};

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

// The machine the figures are from: the cores this process may run on and the CPU's model
// name, as every figure line names them.
const std::string& machine() {
    static const std::string label = [] {
        cpu_set_t allowed;
        const int cores =
            sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
        std::string model = "unknown CPU";
        if (FILE* f = std::fopen("/proc/cpuinfo", "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "model name", 10) != 0) continue;
                const char* colon = std::strchr(line, ':');
                if (!colon) continue;
                model = colon + 1 + std::strspn(colon + 1, " \t");
                while (!model.empty() && (model.back() == '\n' || model.back() == ' '))
                    model.pop_back();
                break;
            }
            std::fclose(f);
        }
        return std::to_string(cores) + " cores (" + model + ")";
    }();
    return label;
}

// One figure's line, led by the machine it is from.
void figure(const char* format, ...) {
    std::printf("%s, ", machine().c_str());
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

double load_average() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Starts argv with the test frame server on the library path and `in`, `out` and `err` as its
// standard streams (-1: /dev/null). A Windows program is started under Wine's 64-bit loader.
// Every descriptor of the benchmark's is opened close-on-exec, so that a child holds only its
// own three.
pid_t spawn(const Paths& paths, std::vector<std::string> argv, int in, int out, int err) {
    if (is_windows_program(argv[0])) argv.insert(argv.begin(), paths.wine64);
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
        setenv("LD_LIBRARY_PATH", paths.fakeavs.c_str(), 1);
        // Wine's drive Z: is the Unix root.
        setenv("WINEPATH", ("Z:" + paths.win64 + "/fakeavs/all").c_str(), 1);
        unsetenv("QLV_FAKEAVS_TRACE");
        const int null = open("/dev/null", O_RDWR);
        dup2(in >= 0 ? in : null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(err >= 0 ? err : null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return child;
}

// Starts argv with its standard output into a pipe whose read end goes into `fd`.
pid_t start(const Paths& paths, const std::vector<std::string>& argv, int& fd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const pid_t child = spawn(paths, argv, -1, fds[1], -1);
    close(fds[1]);
    fd = fds[0];
    return child;
}

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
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
        m.cpu_seconds = cpu_seconds(usage);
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
    figure("%s, %.2f GB: runner %.0f MB/s, reference writer %.0f MB/s, ratio %.2f\n", label,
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
    figure(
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
    figure(
        "y4m in 2 ranges side by side, 64x48, %d frames that cost the frame server CPU: whole clip "
        "%.2f s (%.2f ms a frame), 2 ranges %.2f s, speed-up %.2fx\n",
        frames, whole_time, whole_time * 1e3 / frames, split_time, whole_time / split_time);
}

// Two forms of the same runner in alternating rounds, each run's stream into the discarding
// reader: the second form's frames a second as a fraction of the first's (the median of the
// rounds' own ratios, which it returns), its MB/s beside. Under Wine the CPU a byte counts the Wine
// server's share.
struct FormPair {
    const char* label;  // the clip
    const char* first_name;
    std::vector<std::string> first;
    const char* second_name;
    std::vector<std::string> second;
};

Measure run_windows(const Paths& paths, const std::vector<std::string>& argv);

double form_pair_figure(const Paths& paths, const char* where, const FormPair& pair, int repeats) {
    const bool windows = is_windows_program(pair.first[0]);
    std::vector<double> first_rates, second_rates, first_cpu, second_cpu, speed, cpu;
    long long first_bytes = 0, second_bytes = 0;
    const double load = load_average();
    for (int i = 0; i < repeats; ++i) {
        // Either form first in turn, so that neither always runs on the machine the other left.
        Measure a, b;
        if (i % 2 == 0) {
            a = windows ? run_windows(paths, pair.first) : run(paths, pair.first);
            b = windows ? run_windows(paths, pair.second) : run(paths, pair.second);
        } else {
            b = windows ? run_windows(paths, pair.second) : run(paths, pair.second);
            a = windows ? run_windows(paths, pair.first) : run(paths, pair.first);
        }
        first_bytes = a.bytes;
        second_bytes = b.bytes;
        first_rates.push_back(static_cast<double>(a.bytes) / a.seconds / 1e6);
        second_rates.push_back(static_cast<double>(b.bytes) / b.seconds / 1e6);
        first_cpu.push_back(a.cpu_seconds * 1e9 / static_cast<double>(a.bytes));
        second_cpu.push_back(b.cpu_seconds * 1e9 / static_cast<double>(b.bytes));
        speed.push_back(a.seconds / b.seconds);
        cpu.push_back(b.cpu_seconds / a.cpu_seconds);
    }
    figure(
        "%s, idle (load average %.1f before), %s: %s %.2f GB %.0f MB/s %.3f ns CPU a byte, %s "
        "%.2f GB %.0f MB/s %.3f ns CPU a byte; %s at %.3fx the frames a second of %s, with %.3f "
        "of its CPU\n",
        where, load, pair.label, pair.first_name, static_cast<double>(first_bytes) / 1e9,
        median(first_rates), median(first_cpu), pair.second_name,
        static_cast<double>(second_bytes) / 1e9, median(second_rates), median(second_cpu),
        pair.second_name, median(speed), pair.first_name, median(cpu));
    return median(speed);
}

std::string video_fixture(int width, int height, int frames, const std::string& more = "") {
    return "width " + std::to_string(width) + "\nheight " + std::to_string(height) +
           "\nformat yv12\npattern static\nframes " + std::to_string(frames) + "\n" + more;
}

// Where each plane's first byte sits in a 4 KiB page: where the test frame server's allocator
// puts it, then at chosen offsets, one of them odd as a crop leaves a plane. The kernel's copy of
// a pipe write slows down where a row's bytes land a few bytes past their own offset in a page
// (a store-to-load aliasing stall on some CPUs), and where that happens depends on the plane's
// address and on the stream's bytes before it, so each form has addresses of its own that cost
// it: a figure at one address only would measure that luck.
constexpr int kPlanePageOffsets[] = {-1, 0, 64, 1091, 2112};

std::string page_offset_label(int offset) {
    return offset < 0 ? std::string("planes where the allocator puts them")
                      : "planes at page offset " + std::to_string(offset);
}

// 1920x1080 8-bit 4:2:0 as the frame server gives it with rows that fill their pitch, with
// padded rows (each plane's pitch 128 bytes past its row), and with 48 kHz stereo float sound.
struct FormClips {
    std::string plain, padded, sound;
};

FormClips form_clips(const std::string& dir, const char* prefix, int frames, int page_offset) {
    FormClips clips;
    const std::string p = std::string(prefix) + "_" + std::to_string(page_offset);
    const std::string placed =
        page_offset < 0 ? "" : "plane_page_offset " + std::to_string(page_offset) + "\n";
    clips.plain =
        write_fixture(dir, p + "_plain.fixture", video_fixture(1920, 1080, frames, placed));
    clips.padded = write_fixture(
        dir, p + "_padded.fixture",
        video_fixture(1920, 1080, frames,
                      placed + "plane Y pitch 2048\nplane U pitch 1088\nplane V pitch 1088\n"));
    clips.sound = write_fixture(
        dir, p + "_sound.fixture",
        video_fixture(1920, 1080, frames,
                      placed + "audio_rate 48000\nsample_type float\nchannels 2\naudio_samples " +
                          std::to_string(static_cast<long long>(frames) * 1920) + "\n"));
    return clips;
}

// --mkv beside --y4m on each clip at each plane placement, and --y4m with --frame-hashes beside
// --y4m alone. Per clip, the lowest and the median of the placements' ratios.
void form_figures(const Paths& paths, const std::string& dir, const std::string& runner,
                  const char* where, const char* prefix, int frames, int repeats) {
    const std::string frames_label = std::to_string(frames) + " frames";
    const std::string kinds[] = {
        "1920x1080 8-bit 4:2:0, rows that fill their pitch, ",
        "1920x1080 8-bit 4:2:0, padded rows (pitch 2048 and 1088), ",
        "1920x1080 8-bit 4:2:0 with 48 kHz stereo float sound, ",
    };
    std::vector<double> ratios[3];
    FormClips allocator_placed;
    for (const int offset : kPlanePageOffsets) {
        const FormClips clips = form_clips(dir, prefix, frames, offset);
        if (offset < 0) allocator_placed = clips;
        const std::string* clip_paths[] = {&clips.plain, &clips.padded, &clips.sound};
        for (int i = 0; i < 3; ++i) {
            const std::string label = kinds[i] + frames_label + ", " + page_offset_label(offset);
            ratios[i].push_back(form_pair_figure(paths, where,
                                                 {label.c_str(),
                                                  "--y4m",
                                                  {runner, "--y4m", *clip_paths[i]},
                                                  "--mkv",
                                                  {runner, "--mkv", *clip_paths[i]}},
                                                 repeats));
        }
    }
    for (int i = 0; i < 3; ++i) {
        figure(
            "%s, %s%s, over %zu plane placements: --mkv at %.3fx the frames a second of --y4m "
            "(median), %.3fx at the lowest\n",
            where, kinds[i].c_str(), frames_label.c_str(), ratios[i].size(), median(ratios[i]),
            *std::min_element(ratios[i].begin(), ratios[i].end()));
    }
    const std::string hashes = dir + "/" + prefix + "_hashes.csv";
    // On the clip with sound the hashes also fetch and hash each frame's span of it, which --y4m
    // leaves out.
    for (const std::string* clip : {&allocator_placed.plain, &allocator_placed.sound}) {
        const std::string label = kinds[clip == &allocator_placed.plain ? 0 : 2] + frames_label;
        form_pair_figure(paths, where,
                         {label.c_str(),
                          "--y4m",
                          {runner, "--y4m", *clip},
                          "--y4m with --frame-hashes",
                          {runner, "--frame-hashes", hashes, "--y4m", *clip}},
                         repeats);
    }
}

// A 64x64 clip at 1000 frames a second, so that a long clip's sound stays small: with 48 kHz
// stereo 16-bit sound (48 sample frames a frame) or without.
std::string memory_fixture(int frames, bool sound) {
    std::string text = video_fixture(64, 64, frames, "fps 1000 1\n");
    if (sound) {
        text += "audio_rate 48000\nsample_type int16\nchannels 2\naudio_samples " +
                std::to_string(static_cast<long long>(frames) * 48) + "\n";
    }
    return text;
}

// Peak memory of a stream form for a short and a long clip: what grows with the clip.
void stream_memory_figure(const Paths& paths, const std::string& dir, const char* form, bool sound,
                          int short_frames, int long_frames) {
    const std::string tag = std::string(form + 2) + (sound ? "_sound" : "");
    const std::string short_clip =
        write_fixture(dir, tag + "_short.fixture", memory_fixture(short_frames, sound));
    const std::string long_clip =
        write_fixture(dir, tag + "_long.fixture", memory_fixture(long_frames, sound));
    const long rss_short = run(paths, {paths.runner, form, short_clip}).max_rss_kib;
    const long rss_long = run(paths, {paths.runner, form, long_clip}).max_rss_kib;
    figure(
        "memory, %s, 64x64 at 1000 frames a second%s: %d frames %ld KiB, %d frames %ld KiB, "
        "%.2f bytes/frame\n",
        form, sound ? " with 48 kHz stereo 16-bit sound" : "", short_frames, rss_short, long_frames,
        rss_long,
        static_cast<double>(rss_long - rss_short) * 1024.0 / (long_frames - short_frames));
}

// The Windows x86-64 runner under Wine beside two Windows writers of the same bytes and the
// benchmark's builds of the runner with other call sizes, in alternating rounds, each through a
// Linux pipe into the same consumer (a pipe that a Windows caller makes is emulated by Wine's
// server, and at its pace every writer looks the same). The clip's frames cost the test frame
// server nothing: the same prepared frame every time.
struct WindowsClip {
    const char* label;
    int width, height, frames;
};

// What the stream goes into, and what the rest of the machine does meanwhile: the benchmark's
// own discarding reader on the idle machine, the same with every core but one taken by a busy
// loop (as the other work of a machine that encodes takes them), and x264 on the idle machine,
// which takes as many cores as it finds. Under Wine the ranking of the writers changes with
// them: how soon the reader empties the pipe depends on whether it has a core of its own.
struct Condition {
    const char* label;
    bool loaded;
    bool encoder;
};
constexpr Condition kIdle = {"idle, into a discarding reader", false, false};
constexpr Condition kLoaded = {"every core but one busy, into a discarding reader", true, false};
constexpr Condition kEncoder = {"idle, into x264 --preset ultrafast (its default threads)", false,
                                true};

// A busy loop on every core this process may run on but the first, each pinned to its own, from
// start() to stop(): on 2 cores one loop, on 64 cores 63.
class BusyCores {
public:
    void start() {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) std::abort();
        bool first = true;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            if (first) {
                first = false;
                continue;
            }
            const pid_t pid = fork();
            if (pid < 0) std::abort();
            if (pid == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                sched_setaffinity(0, sizeof one, &one);
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a benchmark that stops early
                for (volatile unsigned long spin = 0;; spin = spin + 1) {
                }
            }
            pids_.push_back(pid);
        }
    }
    void stop() {
        for (const pid_t pid : pids_) kill(pid, SIGKILL);
        for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
        pids_.clear();
    }
    std::size_t loops() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The folder the Wine server of this benchmark's prefix works in, which Wine names after the
// prefix's device and inode ("server-DEV-INODE"); empty where WINEPREFIX is not set.
const std::string& own_server_folder() {
    static const std::string folder = [] {
        const char* prefix = std::getenv("WINEPREFIX");
        struct stat st {};
        if (!prefix || stat(prefix, &st) != 0) return std::string();
        char name[64];
        std::snprintf(name, sizeof name, "/server-%llx-%llx",
                      static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return std::string(name);
    }();
    return folder;
}

// User and system time, in seconds, of the Wine server of this benchmark's prefix (of every Wine
// server where the prefix is not known): part of what a Windows program asks of the system is
// done there, so its CPU a byte counts the server's share. Other Wine sessions on the machine
// have servers of their own, whose time is not the benchmark's.
double wineserver_cpu_seconds() {
    double ticks = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    const std::string& folder = own_server_folder();
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        FILE* f = std::fopen((dir + "/stat").c_str(), "r");
        if (!f) continue;
        char line[1024];
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        // pid (comm) state ppid ... utime stime: fields 14 and 15, counted after the comm's ')'.
        const char* comm = read ? std::strchr(line, '(') : nullptr;
        const char* after = read ? std::strrchr(line, ')') : nullptr;
        if (!comm || !after || std::strncmp(comm + 1, "wineserver", 10) != 0) continue;
        if (!folder.empty()) {
            char cwd[4096];
            const ssize_t n = readlink((dir + "/cwd").c_str(), cwd, sizeof cwd - 1);
            if (n <= 0) continue;
            const std::string where(cwd, static_cast<std::size_t>(n));
            if (where.size() < folder.size() ||
                where.compare(where.size() - folder.size(), folder.size(), folder) != 0) {
                continue;
            }
        }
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

// A writer's stream straight into an encoder's standard input, as a caller pipes them. Wall time
// runs from the start to the moment both have exited.
struct EncoderMeasure {
    double seconds = 0;
    double writer_cpu = 0;   // the writer's, with the Wine server's share for a Windows one
    double encoder_cpu = 0;  // the encoder's
    int frames = -1;         // as the encoder counted them
};

EncoderMeasure run_into_encoder(const Paths& paths, const std::vector<std::string>& writer,
                                const std::vector<std::string>& encoder, const std::string& log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) std::abort();
    const double server_before = wineserver_cpu_seconds();
    const double begin = now();
    const pid_t writer_pid = spawn(paths, writer, -1, fds[1], -1);
    const pid_t encoder_pid = spawn(paths, encoder, fds[0], -1, err);
    close(fds[0]);
    close(fds[1]);
    close(err);
    EncoderMeasure m;
    for (int done = 0; done < 2; ++done) {
        int status = 0;
        rusage usage{};
        const pid_t child = wait4(-1, &status, 0, &usage);
        if (child != writer_pid && child != encoder_pid) std::abort();
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::string& name = child == writer_pid ? writer[0] : encoder[0];
        if (!ok) {
            std::fprintf(stderr, "%s exited with %d (see %s)\n", name.c_str(),
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1, log.c_str());
            std::exit(1);
        }
        (child == writer_pid ? m.writer_cpu : m.encoder_cpu) = cpu_seconds(usage);
    }
    m.seconds = now() - begin;
    m.writer_cpu += wineserver_cpu_seconds() - server_before;
    // x264 ends with "encoded N frames, ..." on standard error.
    if (FILE* f = std::fopen(log.c_str(), "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f)) {
            if (const char* at = std::strstr(line, "encoded ")) {
                (void)std::sscanf(at, "encoded %d frames", &m.frames);
            }
        }
        std::fclose(f);
    }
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

// A Windows writer of the comparison. The runner's builds come first, the one that ships first
// of all; the reference writer and the peer pattern last.
struct WindowsWriter {
    std::string name;
    std::vector<std::string> argv;
    std::size_t call_kib = 0;  // a runner build's call size; 0 for the other writers
};

// The shipped runner's call size (platform/win32_output.cpp, kDefaultCallSize).
constexpr std::size_t kShippedCallKib = QLV_BENCH_SHIPPED_CALL_KIB;

// The call size of the Windows reference writer: the best measured under Wine into a Linux
// pipe (64 KiB to 1 MiB were within a few percent of each other, 32 KiB slower).
constexpr std::size_t kWindowsReferenceCall = 128 * 1024;

std::vector<WindowsWriter> windows_writers(const Paths& paths, const WindowsClip& clip,
                                           const std::string& fixture, long long bytes) {
    const std::string header = "YUV4MPEG2 W" + std::to_string(clip.width) + " H" +
                               std::to_string(clip.height) + " F25:1 Ip A0:0 C420jpeg";
    std::vector<std::string> compacted, padded;
    yv12_planes(clip, compacted, padded);
    std::vector<WindowsWriter> writers;
    writers.push_back({"runner (" + std::to_string(kShippedCallKib) + " KiB calls, as shipped)",
                       {paths.win64 + "/qlv_avs_runner.exe", "--y4m", fixture},
                       kShippedCallKib});
    for (const int kib : kBenchCallSizesKib) {
        writers.push_back(
            {"runner built with " + std::to_string(kib) + " KiB calls",
             {paths.win64 + "/bench/qlv_avs_runner_calls_" + std::to_string(kib) + "k.exe", "--y4m",
              fixture},
             static_cast<std::size_t>(kib)});
    }
    WindowsWriter reference{
        "reference writer (the frame record prepared once, 128 KiB calls)",
        {paths.win64 + "/bench/reference_writer.exe", "--call-size",
         std::to_string(kWindowsReferenceCall), "--y4m", header, std::to_string(bytes)}};
    reference.argv.insert(reference.argv.end(), compacted.begin(), compacted.end());
    writers.push_back(reference);
    WindowsWriter peer{
        "peer pattern (rows through a 128 KiB stdio buffer)",
        {paths.win64 + "/bench/peer_writer.exe", header, std::to_string(clip.frames)}};
    peer.argv.insert(peer.argv.end(), padded.begin(), padded.end());
    writers.push_back(peer);
    return writers;
}

// One writer's rounds in one case: its throughput and CPU a byte, and its time and CPU a byte
// as fractions of the peer pattern's and the reference writer's, round by round.
struct WriterRounds {
    std::vector<double> rate, cpu, own_cpu, time_peer, cpu_peer, own_cpu_peer, time_reference;
};

// One clip in one condition, with its writers' rounds.
struct WindowsCase {
    WindowsClip clip{};
    const Condition* condition = nullptr;
    std::string fixture;
    long long bytes = 0;
    std::vector<WindowsWriter> writers;
    std::vector<WriterRounds> rounds;
    double load_before = 0;  // the load average before its first round
    std::size_t busy_loops = 0;
};

// Every writer of a case once, in an order turned by one each round so that no writer always
// follows the same one.
void windows_round(const Paths& paths, const std::string& dir, WindowsCase& c, int round) {
    const std::size_t n = c.writers.size();
    std::vector<double> seconds(n), cpu(n), own_cpu(n);
    BusyCores busy;
    if (c.condition->loaded) busy.start();
    c.busy_loops = busy.loops();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t w = (k + static_cast<std::size_t>(round)) % n;
        if (c.condition->encoder) {
            const EncoderMeasure m = run_into_encoder(
                paths, c.writers[w].argv,
                {paths.x264, "--preset", "ultrafast", "--demuxer", "y4m", "-o", "/dev/null", "-"},
                dir + "/x264.log");
            if (m.frames != c.clip.frames) {
                std::fprintf(stderr, "x264 encoded %d frames of the %s, not %d\n", m.frames,
                             c.writers[w].name.c_str(), c.clip.frames);
                std::exit(1);
            }
            seconds[w] = m.seconds;
            own_cpu[w] = m.writer_cpu;
            cpu[w] = m.writer_cpu + m.encoder_cpu;
        } else {
            const Measure m = run_windows(paths, c.writers[w].argv);
            if (m.bytes != c.bytes) {
                std::fprintf(stderr, "the %s wrote %lld bytes, not %lld\n",
                             c.writers[w].name.c_str(), m.bytes, c.bytes);
                std::exit(1);
            }
            seconds[w] = m.seconds;
            own_cpu[w] = m.cpu_seconds;
            cpu[w] = m.cpu_seconds;
        }
    }
    if (c.condition->loaded) busy.stop();
    const std::size_t peer = n - 1, reference = n - 2;
    const auto bytes = static_cast<double>(c.bytes);
    for (std::size_t w = 0; w < n; ++w) {
        WriterRounds& out = c.rounds[w];
        out.rate.push_back(bytes / seconds[w] / 1e6);
        out.cpu.push_back(cpu[w] * 1e9 / bytes);
        out.own_cpu.push_back(own_cpu[w] * 1e9 / bytes);
        out.time_peer.push_back(seconds[w] / seconds[peer]);
        out.cpu_peer.push_back(cpu[w] / cpu[peer]);
        out.own_cpu_peer.push_back(own_cpu[w] / own_cpu[peer]);
        out.time_reference.push_back(seconds[w] / seconds[reference]);
    }
}

void print_windows_case(const WindowsCase& c) {
    char what[400];
    std::snprintf(what, sizeof what,
                  "windows x86-64 under wine64, %s (%zu busy loops, load average %.1f before), "
                  "y4m %s, %d frames, %.2f GB",
                  c.condition->label, c.busy_loops, c.load_before, c.clip.label, c.clip.frames,
                  static_cast<double>(c.bytes) / 1e9);
    for (std::size_t w = 0; w < c.writers.size(); ++w) {
        const WriterRounds& r = c.rounds[w];
        if (c.condition->encoder) {
            figure(
                "%s: %s %.0f MB/s, %.3f ns CPU a byte with the encoder's (%.3f ns its own); time "
                "/ the peer pattern's %.3f, CPU a byte / the peer's %.3f (its own / the peer's "
                "own %.3f)\n",
                what, c.writers[w].name.c_str(), median(r.rate), median(r.cpu), median(r.own_cpu),
                median(r.time_peer), median(r.cpu_peer), median(r.own_cpu_peer));
        } else {
            figure(
                "%s: %s %.0f MB/s, %.3f ns CPU a byte; time / the peer pattern's %.3f, CPU a byte "
                "/ the peer's %.3f; time / the reference writer's %.3f\n",
                what, c.writers[w].name.c_str(), median(r.rate), median(r.cpu), median(r.time_peer),
                median(r.cpu_peer), median(r.time_reference));
        }
    }
}

// The Y4M stream's bytes for YV12 frames: the header line, and each frame's record start and
// planes.
long long yv12_stream_bytes(const WindowsClip& clip) {
    const std::string header = "YUV4MPEG2 W" + std::to_string(clip.width) + " H" +
                               std::to_string(clip.height) + " F25:1 Ip A0:0 C420jpeg\n";
    const long long frame = static_cast<long long>(clip.width) * clip.height * 3 / 2;
    return static_cast<long long>(header.size()) + clip.frames * (6 + frame);
}

void windows_figures(const Paths& paths, const std::string& dir, bool smoke) {
    const char* where = "windows x86-64 under wine64";
    if (paths.win64.empty()) {
        figure("%s: not timed, no Windows build was named\n", where);
        return;
    }
    const WindowsClip large = {"1920x1080 8-bit 4:2:0 (rows fill their pitch)", 1920, 1080,
                               smoke ? 20 : 1500};
    const WindowsClip small = {"720x576 8-bit 4:2:0 (rows shorter than their pitch)", 720, 576,
                               smoke ? 100 : 7500};
    // x264 ultrafast takes a few milliseconds a 1080p frame: a few hundred frames are enough.
    const WindowsClip encoded = {"1920x1080 8-bit 4:2:0 (rows fill their pitch)", 1920, 1080,
                                 smoke ? 10 : 400};
    const WindowsClip encoded_small = {"720x576 8-bit 4:2:0 (rows shorter than their pitch)", 720,
                                       576, smoke ? 20 : 1500};
    std::vector<WindowsCase> cases;
    const auto add_case = [&cases](const WindowsClip& clip, const Condition* condition) {
        WindowsCase c;
        c.clip = clip;
        c.condition = condition;
        cases.push_back(c);
    };
    for (const WindowsClip& clip : {large, small}) {
        for (const Condition* condition : {&kIdle, &kLoaded}) add_case(clip, condition);
    }
    if (paths.x264.empty()) {
        figure("%s, %s: not timed, x264 was not found when the benchmark was configured\n", where,
               kEncoder.label);
    } else {
        add_case(encoded, &kEncoder);
        add_case(encoded_small, &kEncoder);
    }
    for (WindowsCase& c : cases) {
        c.fixture = write_fixture(dir,
                                  "win_" + std::to_string(c.clip.width) + "_" +
                                      std::to_string(c.clip.frames) + ".fixture",
                                  video_fixture(c.clip.width, c.clip.height, c.clip.frames));
        c.bytes = yv12_stream_bytes(c.clip);
        c.writers = windows_writers(paths, c.clip, c.fixture, c.bytes);
        c.rounds.resize(c.writers.size());
    }
    const int repeats = smoke ? 1 : 5;
    for (int i = 0; i < repeats; ++i) {
        for (WindowsCase& c : cases) {
            if (i == 0) c.load_before = load_average();
            // Where a long run is, on standard error.
            std::fprintf(stderr, "round %d of %d: %s, %s\n", i + 1, repeats, c.clip.label,
                         c.condition->label);
            windows_round(paths, dir, c, i);
        }
    }
    for (const WindowsCase& c : cases) print_windows_case(c);

    // The call sizes side by side: each case's time and CPU a byte as fractions of the peer
    // pattern's, the table the shipped call size is chosen from.
    std::printf(
        "%s, %s, runner builds by call size, time / the peer pattern's (CPU a byte / "
        "the peer's; into x264 with the encoder's):\n",
        machine().c_str(), where);
    for (std::size_t w = 0; w + 2 < cases[0].writers.size(); ++w) {
        std::printf("  %4zu KiB%s:", cases[0].writers[w].call_kib,
                    cases[0].writers[w].call_kib == kShippedCallKib ? " (shipped)" : "          ");
        for (const WindowsCase& c : cases) {
            std::printf(" | %s %s %.3f (%.3f)", c.clip.width == 1920 ? "1080p" : "720x576",
                        c.condition->encoder  ? "x264"
                        : c.condition->loaded ? "loaded"
                                              : "idle",
                        median(c.rounds[w].time_peer), median(c.rounds[w].cpu_peer));
        }
        std::printf("\n");
    }
    // The shipped runner's worst over the cases of each condition.
    for (const Condition* condition : {&kIdle, &kLoaded, &kEncoder}) {
        double time_peer = 0, cpu_peer = 0, time_reference = 0;
        bool any = false;
        for (const WindowsCase& c : cases) {
            if (c.condition != condition) continue;
            any = true;
            time_peer = std::max(time_peer, median(c.rounds[0].time_peer));
            cpu_peer = std::max(cpu_peer, median(c.rounds[0].cpu_peer));
            time_reference = std::max(time_reference, median(c.rounds[0].time_reference));
        }
        if (!any) continue;
        figure(
            "%s, %s, every clip: the shipped runner takes at most %.3f of the peer pattern's "
            "time with at most %.3f of its CPU a byte, and at most %.3f of the reference "
            "writer's time\n",
            where, condition->label, time_peer, cpu_peer, time_reference);
    }

    // The Matroska stream and the frame hashes under Wine, the shipped runner.
    form_figures(paths, dir, paths.win64 + "/qlv_avs_runner.exe", where, "win", smoke ? 10 : 1000,
                 smoke ? 1 : 5);
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    bool windows_only = false;
    bool forms_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            smoke = true;
        } else if (arg == "--windows") {
            windows_only = true;
        } else if (arg == "--forms") {
            forms_only = true;
        } else {
            std::fprintf(stderr, "usage: bench [--smoke] [--windows | --forms]\n");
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
    if (forms_only) {
        const int frames = smoke ? 10 : 1000;
        form_figures(paths, dir, paths.runner, "linux x86-64", "linux", frames, smoke ? 1 : 5);
        if (!paths.win64.empty()) {
            form_figures(paths, dir, paths.win64 + "/qlv_avs_runner.exe",
                         "windows x86-64 under wine64", "win", frames, smoke ? 1 : 5);
        }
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
    figure(
        "validate without csv, 64x64, %d frames, 8 properties: runner %.0f ns/frame, "
        "bare loop %.0f ns/frame, overhead %.0f ns/frame\n",
        loop_frames, plain, bare, plain - bare);
    figure(
        "validate with csv, 64x64, %d frames, 8 properties: runner %.0f ns/frame, "
        "bare loop with reads %.0f ns/frame, overhead %.0f ns/frame\n",
        loop_frames, with_csv, bare_props, with_csv - bare_props);

    const std::string short_clip = write_fixture(dir, "short.fixture", loop_fixture(memory_short));
    const std::string long_clip = write_fixture(dir, "long.fixture", loop_fixture(memory_long));
    const long rss_short = run(paths, {paths.runner, "--validate", short_clip, csv}).max_rss_kib;
    const long rss_long = run(paths, {paths.runner, "--validate", long_clip, csv}).max_rss_kib;
    figure("memory, validate with csv: %d frames %ld KiB, %d frames %ld KiB, %.2f bytes/frame\n",
           memory_short, rss_short, memory_long, rss_long,
           static_cast<double>(rss_long - rss_short) * 1024.0 / (memory_long - memory_short));
    const std::string short_wav = write_fixture(dir, "short_wav.fixture", audio_fixture(48000));
    const long wav_short = run(paths, {paths.runner, "--wav", short_wav}).max_rss_kib;
    const long wav_long = run(paths, {paths.runner, "--wav", wav}).max_rss_kib;
    figure(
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

    // The Matroska stream beside the Y4M stream, and the frame hashes' cost; what the two
    // stream forms keep in memory as the clip grows.
    form_figures(paths, dir, paths.runner, "linux x86-64", "linux", y4m8_frames, repeats + 2);
    for (const char* form : {"--y4m", "--mkv"}) {
        stream_memory_figure(paths, dir, form, false, memory_short, memory_long);
    }
    stream_memory_figure(paths, dir, "--mkv", true, memory_short, memory_long);

    windows_figures(paths, dir, smoke);

    const std::string cleanup = "rm -rf '" + dir + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
