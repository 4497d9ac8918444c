// A frame server as rude as the real one and its plugins: it prints on standard output, ends the
// process under the runner (abort(), exit(), a C++ exception, a fault), blocks in the code that
// runs when the process ends and sets the process's locale. Whatever it does, the stream stays
// the runner's alone, the lines a caller reads keep their form and the status says what
// happened.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "streams.h"
#include "texts.h"

namespace e2e {
namespace {

const char* const kClip = "frames 3\nwidth 8\nheight 4\n";
const char* const kAudio = "frames 0\naudio_rate 8000\nsample_type int16\nchannels 2\n";

bool is_progress(const std::string& line) {
    return starts_with(line, "qlv_progress,") || starts_with(line, "qlv_render,");
}

// The lines of standard error that are not progress lines.
std::vector<std::string> message_lines(const RunResult& result) {
    std::vector<std::string> lines;
    for (const std::string& line : text_lines(result.err)) {
        if (!is_progress(line)) lines.push_back(line);
    }
    return lines;
}

// The lines a printing frame server ("stdout print") writes at `place`: through printf; on
// Windows also through WriteFile on STD_OUTPUT_HANDLE and through the Universal C runtime's
// printf (the variant ucrt_plugin, which the Linux build stands in for with "all").
std::vector<std::string> printed_at(const std::string& place) {
    if (!target().windows) return {"fakeavs printf: " + place};
    return {"fakeavs printf: " + place, "fakeavs WriteFile: " + place, "ucrt printf: " + place};
}

// Standard error, progress lines aside, holds what the frame server printed at each of the
// places, in order, and nothing else: every line it printed on standard output is there, none
// of them reached standard output.
Check printed_on_stderr(std::vector<std::string> places) {
    return [places](const RunResult& result, const Scratch&) {
        std::vector<std::string> expected;
        for (const std::string& place : places) {
            for (const std::string& line : printed_at(place)) expected.push_back(line);
        }
        EXPECT_EQ(message_lines(result), expected) << "stderr:\n" << result.err;
        const std::string ending = target().windows ? "\r\n" : "\n";
        EXPECT_TRUE(result.err.size() >= ending.size() &&
                    result.err.compare(result.err.size() - ending.size(), ending.size(), ending) ==
                        0)
            << "standard error does not end its last line:\n"
            << result.err;
    };
}

// A run through a frame server that prints at every call it gets: standard output exactly
// `out`, standard error the progress lines and the printed lines of `places`.
Case printing(std::string name, std::string fixture, std::vector<std::string> args, Stdout out,
              std::vector<std::string> places) {
    return make_case(std::move(name), fixture + "stdout print\n", std::move(args), 0,
                     std::move(out), "")
        .with_stderr(any_stderr())
        .on_variant("ucrt_plugin")
        .and_check(printed_on_stderr(std::move(places)));
}

std::vector<Case> printing_cases() {
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    const std::string header = y4m_header(8, 4, "25:1", "C420jpeg");
    const std::vector<std::string> opened = {"load", "create_env", "import"};
    const auto then = [&opened](std::vector<std::string> more) {
        std::vector<std::string> places = opened;
        places.insert(places.end(), more.begin(), more.end());
        return places;
    };
    const std::string audio = std::string(kAudio) + "audio_samples 100\n";
    return {
        printing("validate with a csv", kClip, {"--validate", "{script}", "{csv}"},
                 text(plain_clip_info(3, 8, 4) + "rendered=3\n"),
                 then({"frame 0", "frame 1", "frame 2"}))
            .writes_csv(std::string(kCsvHeader) + plain_rows(0, 3)),
        printing("validate-real", kClip, {"--validate-real", "{script}"},
                 text(plain_clip_info(3, 8, 4) + "rendered=3\n"),
                 then({"frame 0", "frame 1", "frame 2"})),
        printing("check-source", std::string(kClip) + "prop 0 qlv_source_id int 7\n",
                 {"--check-source", "7", "{script}"}, text("source_id=7\n"), then({"frame 0"})),
        printing("y4m", kClip, {"--y4m", "{script}"},
                 bytes(header + y4m_records({0, 1, 2}, planes)),
                 then({"frame 0", "frame 1", "frame 2"})),
        printing("y4m-skip-drop", std::string(kClip) + "prop 1 qlv_drop_frame int 1\n",
                 {"--y4m-skip-drop", "30", "1", "{script}"},
                 bytes(y4m_header(8, 4, "30:1", "C420jpeg") + y4m_records({0, 2}, planes)),
                 then({"frame 0", "frame 1", "frame 2"})),
        printing("a range of y4m", kClip, {"--range", "1", "2", "--y4m", "{script}"},
                 bytes(header + y4m_records({1, 2}, planes)), then({"frame 1", "frame 2"})),
        printing("wav", audio, {"--wav", "{script}"},
                 bytes(wav_header(1, 2, 8000, 2, 400) + audio_samples(kInt16, 2, 0, 100)),
                 then({"audio 0"})),
        printing(
            "w64", audio, {"--w64", "{script}"},
            bytes(w64_header(1, 2, 8000, 2, 400, std::nullopt) + audio_samples(kInt16, 2, 0, 100)),
            then({"audio 0"})),
        printing("info", kClip, {"--info", "{script}"}, text(plain_clip_info(3, 8, 4)), opened),
    };
}

// How the process ends when the frame server ends it: `kind` at a place of the fixture's
// "crash" line. Every build makes each of them the failure of the stage it came in.
enum class Kind {
    Exit,          // exit(0)
    Abort,         // abort()
    Throw,         // a C++ exception out of the C function: abort() after the run time's
                   // "terminate called" lines
    Fault,         // a write to an address no process maps: on Windows with the exception code, on
                   // Linux as SIGSEGV
    LoadThrow,     // a C++ exception out of the library's load code: as Throw, but on 64-bit
                   // Windows the loader's catch takes it first (the test frame server's C++ run
                   // time raises it as the SEH exception 0x20474343), which the runner reports
                   // with that code; 32-bit libgcc unwinds by tables of its own, which the loader
                   // is not in
    UcrtAbortExit  // abort() or exit(0) of the Universal C runtime: Windows only
};

// The run ends with the stage's status and the runner's message for it (`message`, with
// "CAUSE" for the cause), the message last on standard error. Only lines of the C++ run time
// may come before the message.
Check ends_as(Kind kind, int status, std::string message_with_lib) {
    return [kind, status, message_with_lib](const RunResult& result, const Scratch&) {
        const Target& t = target();
        const std::string message = replace_all(message_with_lib, "{lib}", t.library_file_name());
        EXPECT_EQ(result.status, status) << "stderr:\n" << result.err;
        std::vector<std::string> lines = message_lines(result);
        ASSERT_FALSE(lines.empty()) << "no message";
        const std::string last = lines.back();
        lines.pop_back();
        const std::size_t cause_at = message.find("CAUSE");
        EXPECT_EQ(last.substr(0, cause_at), message.substr(0, cause_at)) << last;
        if (cause_at != std::string::npos) {
            const std::string cause = last.size() > cause_at ? last.substr(cause_at) : "";
            switch (kind) {
                case Kind::Exit: EXPECT_EQ(cause, "exit()"); break;
                case Kind::Abort:
                case Kind::Throw: EXPECT_EQ(cause, "abort()"); break;
                case Kind::LoadThrow:
                    EXPECT_EQ(cause,
                              t.name == "win64" ? "unhandled exception 0x20474343" : "abort()");
                    break;
                case Kind::Fault:
                    // On Windows the code is the system's: an access violation, which under
                    // emulation of 32-bit programs arrives as another exception.
                    if (t.windows) {
                        EXPECT_TRUE(starts_with(cause, "unhandled exception 0x") &&
                                    cause.size() == 30)
                            << cause;
                    } else {
                        EXPECT_EQ(cause, "signal SIGSEGV");
                    }
                    break;
                case Kind::UcrtAbortExit:
                    EXPECT_TRUE(cause == "abort()" || cause == "exit()") << cause;
                    break;
            }
        }
        if (kind == Kind::Throw || (kind == Kind::LoadThrow && t.name != "win64")) {
            ASSERT_EQ(lines.size(), 2u) << result.err;
            EXPECT_EQ(lines[0],
                      "terminate called after throwing an instance of 'std::logic_error'");
        } else {
            EXPECT_TRUE(lines.empty()) << result.err;
        }
        // The runner's endings flush everything: the message is the last line, whole.
        EXPECT_TRUE(result.err.size() >= 2 && result.err.back() == '\n') << result.err;
    };
}

// A run whose frame server ends the process at the fixture's "crash" line.
Case ended(std::string name, std::string fixture, std::vector<std::string> args, Stdout out,
           Kind kind, int status, std::string message) {
    return make_case(std::move(name), std::move(fixture), std::move(args), 0, std::move(out), "")
        .any_status()
        .with_stderr(any_stderr())
        .and_check(ends_as(kind, status, std::move(message)));
}

// The trace holds one load of the library: the search for it stopped at the copy that ended
// the process, and the copy later on PATH (which would trace its own load) was never loaded.
Check loaded_once() {
    return [](const RunResult& result, const Scratch&) {
        std::string trace;
        for (const std::string& line : result.trace) trace += line + "\n";
        EXPECT_EQ(trace_calls(result, {"load"}).size(), 1u) << "trace:\n" << trace;
    };
}

// The runner log of a validation run that the library ended while it loaded: the lines up to
// the load, then the loading stage's failure.
Check logs_failed_load() {
    return [](const RunResult&, const Scratch& scratch) {
        const Target& t = target();
        const std::string lib = t.library_file_name();
        std::vector<std::string> expected = {"start", t.build_name(), scratch.path("clip.fixture"),
                                             "load: " + lib};
        expected.push_back("failed: " + lib);
        EXPECT_EQ(split_lines(read_file(scratch.path("frames.csv.runner.log"))), expected);
    };
}

std::vector<Case> ending_cases() {
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    const std::string first_frame = y4m_header(8, 4, "25:1", "C420jpeg") + y4m_records({0}, planes);
    const std::string clip = kClip;
    const std::string audio = std::string(kAudio) + "audio_samples 200000\n";
    const std::vector<std::string> validate = {"--validate", "{script}", "{csv}"};
    const std::string at_frame_1 = "frame server ended abnormally at frame 1: CAUSE";
    const std::string environment = "failed to create Avisynth environment";
    const std::string loading = "frame server ended abnormally while loading {lib}: CAUSE";
    return {
        ended("exit while the library loads", clip + "crash load exit\n", validate, text(""),
              Kind::Exit, 2, loading)
            .logs("start\n{build}\n{script}\nload: {lib}\nfailed: {lib}\n")
            .writes_csv(kAbsent),
        ended("abort while the library loads", clip + "crash load abort\n", {"--y4m", "{script}"},
              text(""), Kind::Abort, 2, loading),
        // Wine's loader catches what leaves a library's load code, and fails the load: it is the
        // loading stage's end all the same, and the search for the library stops at it.
        ended("exception out of the library's load code", clip + "crash load throw\n", validate,
              text(""), Kind::LoadThrow, 2, loading)
            .and_check(logs_failed_load())
            .writes_csv(kAbsent),
        ended("fault in the library's load code", clip + "crash load segfault\n", validate,
              text(""), Kind::Fault, 2, loading)
            .and_check(logs_failed_load())
            .writes_csv(kAbsent),
        ended("exception out of the load code of the library beside the runner",
              clip + "crash load throw\n", {"--y4m", "{script}"}, text(""), Kind::LoadThrow, 2,
              loading)
            .library_at(LibraryPlace::beside_runner, "app")
            .also_on_path("all")
            .and_check(loaded_once()),
        ended("fault in the load code of the library beside the runner",
              clip + "crash load segfault\n", {"--info", "{script}"}, text(""), Kind::Fault, 2,
              loading)
            .library_at(LibraryPlace::beside_runner, "app")
            .also_on_path("all")
            .and_check(loaded_once()),
        // As an environment that cannot be created, whatever ends the process there.
        ended("exit in environment creation", clip + "crash create_env exit\n", validate, text(""),
              Kind::Exit, 2, environment)
            .logs("start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment "
                  "v8\nfailed: script environment\n"),
        ended("abort in environment creation", clip + "crash create_env abort\n",
              {"--info", "{script}"}, text(""), Kind::Abort, 2, environment),
        ended("exit in import", clip + "crash import exit\n", validate, text(""), Kind::Exit, 1,
              "frame server ended abnormally during import: CAUSE")
            .logs("start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment "
                  "v8\nimport: script\nfailed: import\n")
            .writes_csv(kAbsent),
        ended("exception out of import", clip + "crash import throw\n", {"--y4m", "{script}"},
              text(""), Kind::Throw, 1, "frame server ended abnormally during import: CAUSE"),
        ended("abort in import", clip + "crash import abort\n", validate, text(""), Kind::Abort, 1,
              "frame server ended abnormally during import: CAUSE")
            .logs("start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment "
                  "v8\nimport: script\nfailed: import\n")
            .writes_csv(kAbsent),
        // The records before the frame stay, whole.
        ended("exit in a frame fetch", clip + "crash frame 1 exit\n", {"--y4m", "{script}"},
              bytes(first_frame), Kind::Exit, 5, at_frame_1)
            .traces({"avs_release_video_frame frame0", "crash frame 1 exit"}),
        ended("abort in a frame fetch", clip + "crash frame 1 abort\n",
              {"--y4m-skip-drop", "25", "1", "{script}"}, bytes(first_frame), Kind::Abort, 5,
              at_frame_1),
        ended("exception out of a frame fetch", clip + "crash frame 1 throw\n",
              {"--y4m", "{script}"}, bytes(first_frame), Kind::Throw, 5, at_frame_1),
        ended("fault in a frame fetch", clip + "crash frame 1 segfault\n", {"--y4m", "{script}"},
              bytes(first_frame), Kind::Fault, 5, at_frame_1),
        ended("exit in a validation run", clip + "crash frame 1 exit\n", validate,
              text(plain_clip_info(3, 8, 4)), Kind::Exit, 5, at_frame_1)
            .logs(validation_log(3, {0}, "exit: 5\n")),
        ended("exit in the source check", clip + "crash frame 0 exit\n",
              {"--check-source", "1", "{script}"}, text(""), Kind::Exit, 5,
              "frame server ended abnormally at frame 0: CAUSE"),
        ended("exit in a ranged run", clip + "crash frame 2 exit\n",
              {"--range", "1", "2", "--y4m", "{script}"},
              bytes(y4m_header(8, 4, "25:1", "C420jpeg") + y4m_records({1}, planes)), Kind::Exit, 5,
              "frame server ended abnormally at frame 2: CAUSE"),
        // The fetch of the second chunk of 65536 sample frames: the first chunk stays.
        ended("exit in an audio fetch", audio + "crash audio 70000 exit\n", {"--wav", "{script}"},
              bytes(wav_header(1, 2, 8000, 2, 800000) + audio_samples(kInt16, 2, 0, 65536)),
              Kind::Exit, 9, "frame server ended abnormally at audio sample 65536: CAUSE"),
        ended("abort in an audio fetch", audio + "crash audio 0 abort\n", {"--w64", "{script}"},
              bytes(w64_header(1, 2, 8000, 2, 800000, std::nullopt)), Kind::Abort, 9,
              "frame server ended abnormally at audio sample 0: CAUSE"),
    };
}

// An 8x4 clip of 8 frames with half a second of 8 kHz mono sound, for Matroska.
MkvClip eight_frames_with_sound() {
    MkvClip clip;
    clip.frames = 8;
    clip.rate = 8000;
    clip.sample_type = kInt16.code;
    clip.channels = 1;
    clip.samples = 4000;
    return clip;
}

// Whatever ends the process at frame 3, on the runner's thread or on one of the frame server's
// own (as a worker of Prefetch), the CSV keeps the rows of frames 0 to 2, the timecodes file
// their lines and the runner log its lines up to the exit line: exactly what a failed fetch
// of frame 3 leaves.
std::vector<Case> kept_lines_cases() {
    const char* const clip = "frames 8\nwidth 8\nheight 4\n";
    const std::string at_frame_3 = "frame server ended abnormally at frame 3: CAUSE";
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    const std::string stream =
        y4m_header(8, 4, "25:1", "C420jpeg") + y4m_records({0, 1, 2}, planes);
    const std::string timecodes = "# timecode format v2\n0.000000\n40.000000\n80.000000\n";
    // The Matroska stream of the same clip, in a file, keeps the Clusters of frames 0 to 2, with
    // their sound, and the header's room as it was kept: an ending fills nothing in.
    const MkvClip mkv_clip = eight_frames_with_sound();
    const std::string mkv =
        mkv_header(mkv_clip, MkvOutput::file_cut) + mkv_clusters(mkv_clip, {}, 3);
    const struct {
        const char* word;
        Kind kind;
    } kinds[] = {{"exit", Kind::Exit},
                 {"abort", Kind::Abort},
                 {"throw", Kind::Throw},
                 {"segfault", Kind::Fault}};
    std::vector<Case> cases;
    for (const char* thread : {"", " on_thread"}) {
        for (const auto& kind : kinds) {
            const std::string crash =
                std::string(clip) + "crash frame 3 " + kind.word + thread + "\n";
            const std::string name = std::string(kind.word) + thread;
            cases.push_back(ended(name + " in validation", crash,
                                  {"--validate", "{script}", "{csv}"},
                                  text(plain_clip_info(8, 8, 4)), kind.kind, 5, at_frame_3)
                                .writes_csv(std::string(kCsvHeader) + plain_rows(0, 3))
                                .logs(validation_log(8, {0}, "exit: 5\n")));
            cases.push_back(ended(name + " beside a stream", crash,
                                  {"--timecodes", "{dir}/timecodes.txt", "--y4m", "{script}"},
                                  bytes(stream), kind.kind, 5, at_frame_3)
                                .and_check([timecodes](const RunResult&, const Scratch& scratch) {
                                    EXPECT_EQ(read_file(scratch.path("timecodes.txt")), timecodes);
                                }));
            cases.push_back(ended(name + " beside a Matroska stream",
                                  mkv_clip.fixture() + "crash frame 3 " + kind.word + thread + "\n",
                                  {"--timecodes", "{dir}/timecodes.txt", "--mkv", "{script}"},
                                  bytes(mkv), kind.kind, 5, at_frame_3)
                                .and_check([timecodes](const RunResult&, const Scratch& scratch) {
                                    EXPECT_EQ(read_file(scratch.path("timecodes.txt")), timecodes);
                                }));
        }
    }
    return cases;
}

// The timecodes file of a constant-rate clip at 25 frames a second whose first `frames` frames
// were written.
std::string timecodes_at_25(int frames) {
    std::string text = "# timecode format v2\n";
    for (int n = 0; n < frames; ++n) text += std::to_string(n * 40) + ".000000\n";
    return text;
}

// The file `name` of the case folder holds exactly `expected`.
Check file_holds(std::string name, std::string expected) {
    return [name, expected](const RunResult&, const Scratch& scratch) {
        expect_same_bytes(read_file(scratch.path(name)), expected, name);
    };
}

// A plugin's thread that takes standard error's lock when the script is imported, as one does in
// the middle of a logging call, and holds it: the runner never takes that lock (its progress
// lines and messages leave by the system's own writes), so the run goes on to frame 1500, where
// the same thread ends the process, still holding the lock. The run ends as that frame's
// failure, with every line and record of the frames before it: 1500 lines are more than the
// 64 KiB of the files' buffers hold, so some went out before the end and the rest at it.
std::vector<Case> locked_stderr_cases() {
    const std::string clip = "frames 1600\nstderr_lock import\n";
    const std::string at_1500 = "frame server ended abnormally at frame 1500: CAUSE";
    const std::vector<Plane> planes = planes_of(64, 48, video_format("yv12"));
    const std::vector<int> before = frame_range(0, 1500);
    const std::string hashes = hashes_file(before, planar(planes));
    const std::string stream = y4m_header(64, 48, "25:1", "C420jpeg") + y4m_records(before, planes);
    MkvClip mkv_clip;
    mkv_clip.width = 64;
    mkv_clip.height = 48;
    mkv_clip.frames = 1600;
    const struct {
        const char* word;
        Kind kind;
    } kinds[] = {{"segfault", Kind::Fault}, {"abort", Kind::Abort}, {"exit", Kind::Exit}};
    std::vector<Case> cases;
    for (const auto& kind : kinds) {
        const std::string crash = std::string("crash frame 1500 ") + kind.word + " on_thread\n";
        cases.push_back(ended(std::string(kind.word) + " with standard error locked beside y4m",
                              clip + crash,
                              {"--frame-hashes", "{dir}/hashes.csv", "--y4m", "{script}"},
                              bytes(stream), kind.kind, 5, at_1500)
                            .and_check(file_holds("hashes.csv", hashes)));
    }
    const std::string segfault = "crash frame 1500 segfault on_thread\n";
    cases.push_back(ended("segfault with standard error locked in validation", clip + segfault,
                          {"--frame-hashes", "{dir}/hashes.csv", "--validate", "{script}", "{csv}"},
                          text(plain_clip_info(1600)), Kind::Fault, 5, at_1500)
                        .writes_csv(std::string(kCsvHeader) + plain_rows(0, 1500))
                        .logs(validation_log(1600, {0, 1000}, "exit: 5\n"))
                        .and_check(file_holds("hashes.csv", hashes)));
    cases.push_back(
        ended("segfault with standard error locked beside Matroska",
              mkv_clip.fixture() + "stderr_lock import\n" + segfault,
              {"--timecodes", "{dir}/timecodes.txt", "--mkv", "{script}"},
              bytes(mkv_header(mkv_clip, MkvOutput::file_cut) + mkv_clusters(mkv_clip, {}, 1500)),
              Kind::Fault, 5, at_1500)
            .and_check(file_holds("timecodes.txt", timecodes_at_25(1500))));
    return cases;
}

// A reader of standard output that takes the stream's header and then nothing more (a stopped
// encoder), while a thread of the frame server's own ends the process: the runner's thread is
// held for good in the write of frame 0's record, three times the pipe's size, so the ending
// waits for that write a bounded time, then ends all the same as frame 0's failure. Where the
// frame server's thread comes before the write begins, the write never starts; either way the
// run ends with that status and message, and the frame hashes file with its header.
std::vector<Case> stopped_reader_cases() {
    const std::string header = y4m_header(2048, 1024, "25:1", "C420jpeg");
    return {
        ended("fault in the background while the reader stopped",
              "frames 3\nwidth 2048\nheight 1024\ncrash frame 0 segfault in_background\n",
              {"--frame-hashes", "{dir}/hashes.csv", "--y4m", "{script}"}, any_stdout(),
              Kind::Fault, 5, "frame server ended abnormally at frame 0: CAUSE")
            .stdout_to(Output::ReaderStops, header.size())
            .ends_holding("frame0")
            .and_check(file_holds("hashes.csv", kFrameHashesHeader))
            .and_check([header](const RunResult& result, const Scratch&) {
                EXPECT_EQ(result.out, header);
            }),
    };
}

// Standard output holds `whole`, then less than all of `next`: the records before a frame whose
// memory cannot be read, and what of that frame's record went out before the fault.
Check stream_cut_in(std::string whole, std::string next) {
    return [whole, next](const RunResult& result, const Scratch&) {
        ASSERT_GE(result.out.size(), whole.size()) << "records before the frame are missing";
        expect_same_bytes(result.out.substr(0, whole.size()), whole, "the records before");
        const std::string rest = result.out.substr(whole.size());
        EXPECT_LT(rest.size(), next.size()) << "the frame's whole record went out";
        expect_same_bytes(rest, next.substr(0, rest.size()), "the beginning of the frame's record");
    };
}

// Frame 5's planes lie in memory the frame server made unreadable, though it hands out their
// pointers: the frame server's fault, so status 5 and the frame's message on every build, with
// every line of the frames before it. Where the stream reads the rows (on Linux a gathering
// write, which the system refuses with EFAULT; on Windows the copy into the staging buffer, or
// a WriteFile that fails with ERROR_NOACCESS), the records before it stay whole and the frame's
// own is cut where the memory ends; the files beside it keep the lines of frames 0 to 4. The
// validation form reads them for the frame hashes, after the frame's CSV row.
std::vector<Case> unreadable_frame_cases() {
    const std::string at_5 = "frame server ended abnormally at frame 5: CAUSE";
    const std::vector<int> before = frame_range(0, 5);
    const std::vector<std::string> beside = {"--frame-hashes", "{dir}/hashes.csv", "--timecodes",
                                             "{dir}/timecodes.txt"};
    const auto with_beside = [&beside](std::vector<std::string> form) {
        std::vector<std::string> args = beside;
        args.insert(args.end(), form.begin(), form.end());
        return args;
    };
    const struct {
        const char* name;
        int width, height;
        const char* rule;
    } layouts[] = {
        // Padded rows, each a segment of its own: on Windows they are copied into the staging
        // buffer, where the first row faults.
        {"padded rows", 8, 4, "unreadable_planes 5\n"},
        // Rows that follow each other, readable up to row 128, a page: on Windows the rows from
        // there on go to WriteFile straight from where they lie.
        {"rows unreadable from row 128", 512, 256, "unreadable_planes 5 128\n"},
    };
    std::vector<Case> cases;
    for (const auto& layout : layouts) {
        const std::vector<Plane> planes =
            planes_of(layout.width, layout.height, video_format("yv12"));
        const std::string hashes = hashes_file(before, planar(planes));
        const std::string header = y4m_header(layout.width, layout.height, "25:1", "C420jpeg");
        cases.push_back(ended(std::string("unreadable frame in y4m, ") + layout.name,
                              "frames 8\nwidth " + std::to_string(layout.width) + "\nheight " +
                                  std::to_string(layout.height) + "\n" + layout.rule,
                              with_beside({"--y4m", "{script}"}), any_stdout(), Kind::Fault, 5,
                              at_5)
                            .ends_holding("frame5")
                            .and_check(stream_cut_in(header + y4m_records(before, planes),
                                                     y4m_records({5}, planes)))
                            .and_check(file_holds("hashes.csv", hashes))
                            .and_check(file_holds("timecodes.txt", timecodes_at_25(5))));
        MkvClip mkv_clip;
        mkv_clip.width = layout.width;
        mkv_clip.height = layout.height;
        mkv_clip.frames = 8;
        const std::string clusters = mkv_clusters(mkv_clip, {}, 5);
        cases.push_back(
            ended(std::string("unreadable frame in Matroska, ") + layout.name,
                  mkv_clip.fixture() + layout.rule, with_beside({"--mkv", "{script}"}),
                  any_stdout(), Kind::Fault, 5, at_5)
                .ends_holding("frame5")
                .and_check(stream_cut_in(mkv_header(mkv_clip, MkvOutput::file_cut) + clusters,
                                         mkv_clusters(mkv_clip, {}, 6).substr(clusters.size())))
                .and_check(file_holds("hashes.csv", hashes))
                .and_check(file_holds("timecodes.txt", timecodes_at_25(5))));
    }
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    cases.push_back(ended("unreadable frame in validation",
                          "frames 8\nwidth 8\nheight 4\nunreadable_planes 5\n",
                          {"--frame-hashes", "{dir}/hashes.csv", "--validate", "{script}", "{csv}"},
                          text(plain_clip_info(8, 8, 4)), Kind::Fault, 5, at_5)
                        .ends_holding("frame5")
                        .writes_csv(std::string(kCsvHeader) + plain_rows(0, 6))
                        .logs(validation_log(8, {0}, "exit: 5\n"))
                        .and_check(file_holds("hashes.csv", hashes_file(before, planar(planes)))));
    return cases;
}

// The release of a range's last frame, after the Matroska stream has fetched the range's sound
// to its end: still that frame's stage. The stream, in a file, keeps its header's room unfilled.
std::vector<Case> release_cases() {
    const MkvClip mkv_clip = eight_frames_with_sound();
    MkvRun range;
    range.range = std::make_pair(0, 2);
    return {
        ended("abort in the release of a range's last frame beside Matroska",
              mkv_clip.fixture() + "crash release 2 abort\n",
              {"--range", "0", "2", "--mkv", "{script}"},
              bytes(mkv_stream(mkv_clip, range, MkvOutput::file_cut)), Kind::Abort, 5,
              "frame server ended abnormally at frame 2: CAUSE")
            .ends_holding("frame2"),
        ended("exit in the release of a frame", std::string(kClip) + "crash release 1 exit\n",
              {"--y4m", "{script}"},
              bytes(y4m_header(8, 4, "25:1", "C420jpeg") +
                    y4m_records({0, 1}, planes_of(8, 4, video_format("yv12")))),
              Kind::Exit, 5, "frame server ended abnormally at frame 1: CAUSE")
            .ends_holding("frame1"),
    };
}

// The Universal C runtime that AviSynth+ brings has its own abort() and exit(): a plugin that
// calls them ends the run as the runner's own C runtime's do.
std::vector<Case> ucrt_cases() {
    const std::string first_frame = y4m_header(8, 4, "25:1", "C420jpeg") +
                                    y4m_records({0}, planes_of(8, 4, video_format("yv12")));
    const std::string at_frame_1 = "frame server ended abnormally at frame 1: CAUSE";
    return {
        ended("abort of the Universal C runtime", std::string(kClip) + "crash frame 1 ucrt_abort\n",
              {"--y4m", "{script}"}, bytes(first_frame), Kind::UcrtAbortExit, 5,
              "frame server ended abnormally at frame 1: abort()")
            .on_variant("ucrt_plugin")
            .on_windows_only("Linux has one C run time"),
        ended("exit of the Universal C runtime", std::string(kClip) + "crash frame 1 ucrt_exit\n",
              {"--y4m", "{script}"}, bytes(first_frame), Kind::UcrtAbortExit, 5,
              "frame server ended abnormally at frame 1: exit()")
            .on_variant("ucrt_plugin")
            .on_windows_only("Linux has one C run time"),
        ended("exit of the Universal C runtime in import",
              std::string(kClip) + "crash import ucrt_exit\n", {"--info", "{script}"}, text(""),
              Kind::UcrtAbortExit, 1, "frame server ended abnormally during import: exit()")
            .on_variant("ucrt_plugin")
            .on_windows_only("Linux has one C run time"),
    };
}

// A stack that overflows leaves nothing to report with: the process ends with the exception
// code (the signal on Linux), never with a status of the runner's that says something else.
// Under emulation of 32-bit programs the overflow arrives as another exception, which the
// runner can report: then it is the stage's failure, with its status and message (`message`,
// the cause left out).
Case overflowed(std::string name, std::string crash, std::vector<std::string> args, int status,
                std::string message) {
    return make_case(std::move(name), std::string(kClip) + "crash " + crash + " stack_overflow\n",
                     std::move(args), 0, any_stdout(), "")
        .any_status()
        .with_stderr(any_stderr())
        .and_check([status, message](const RunResult& result, const Scratch&) {
            if (result.status >= 0 && result.status <= 16) {
                EXPECT_EQ(result.status, status) << result.err;
                const std::vector<std::string> lines = message_lines(result);
                ASSERT_FALSE(lines.empty());
                const std::string expected =
                    replace_all(message, "{lib}", target().library_file_name()) +
                    "unhandled exception 0x";
                EXPECT_TRUE(starts_with(lines.back(), expected)) << lines.back();
            }
            EXPECT_NE(result.status, 0);
        });
}

std::vector<Case> overflow_cases() {
    const std::string loading = "frame server ended abnormally while loading {lib}: ";
    return {
        overflowed("stack overflow in a frame fetch", "frame 1", {"--y4m", "{script}"}, 5,
                   "frame server ended abnormally at frame 1: "),
        overflowed("stack overflow in the library's load code", "load", {"--info", "{script}"}, 2,
                   loading),
        overflowed("stack overflow in the load code of the library beside the runner", "load",
                   {"--y4m", "{script}"}, 2, loading)
            .library_at(LibraryPlace::beside_runner, "app")
            .also_on_path("all")
            .and_check(loaded_once()),
    };
}

// The library's code that runs when the process ends never returns ("process_end hang", as a
// plugin whose DLL_PROCESS_DETACH waits for a worker thread that is gone by then): every run
// ends at once all the same, because the runner ends the process without running it.
Check never_ran_process_end_code() {
    return [](const RunResult& result, const Scratch&) {
        const std::vector<std::string> calls = trace_calls(result, {"process"});
        EXPECT_TRUE(calls.empty()) << calls[0];
    };
}

std::vector<Case> process_end_cases() {
    const std::string hang = std::string(kClip) + "process_end hang\n";
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    return {
        refusal("script error", hang + "import error \"Script error: boom\"\n",
                {"--y4m", "{script}"}, 1, "Script error: boom\n")
            .and_check(never_ran_process_end_code()),
        refusal("refused frame server", hang + "interface_version 8\n", {"--info", "{script}"}, 2,
                "loaded AviSynth does not expose the frame property C API required by qelvane\n")
            .and_check(never_ran_process_end_code()),
        make_case("complete y4m run", hang, {"--y4m", "{script}"}, 0,
                  bytes(y4m_header(8, 4, "25:1", "C420jpeg") + y4m_records({0, 1, 2}, planes)),
                  "~progress qlv_render 3\n")
            .and_check(never_ran_process_end_code()),
        make_case("complete validation run", hang, {"--validate", "{script}", "{csv}"}, 0,
                  text(plain_clip_info(3, 8, 4) + "rendered=3\n"), "~progress qlv_progress 3\n")
            .logs(validation_log(3, {0, 2}, kLogCompleted))
            .and_check(never_ran_process_end_code()),
        ended("exit in a frame fetch", hang + "crash frame 1 exit\n", {"--validate", "{script}"},
              text(plain_clip_info(3, 8, 4)), Kind::Exit, 5,
              "frame server ended abnormally at frame 1: CAUSE")
            .and_check(never_ran_process_end_code()),
    };
}

// A Windows worker's settings, as the frame server finds them: no error box waits for a
// click (the unit tests show that the DLL directory set before is cleared).
TEST(RudeFrameServer, WindowsWorkerSettings) {
    if (!target().windows) GTEST_SKIP() << "settings of the Windows builds";
    Case r = make_case("process settings", std::string(kClip) + "process_settings report\n",
                       {"--info", "{script}"}, 0, text(plain_clip_info(3, 8, 4)), "")
                 .traces({"process_settings error_mode=0x8003 dll_directory=\"\""});
    run_case(r);
}

// A plugin that the script loads may set a locale whose decimal point is a comma, as one that
// calls setlocale(LC_ALL, "") does where LC_ALL names such a locale; on Windows a plugin built
// with MinGW shares the runner's msvcrt.dll and with it the locale. Linux has the first name
// (tools/install-deps makes it), Windows' C run time the second.
const char* const kCommaLocale = "locale de_DE.UTF-8 German_Germany.1252\n";

// The comma locale was in force in the runner's process from the import on: the trace shows
// the name the target's C library took and the decimal point it brought.
Check ran_in_comma_locale() {
    return [](const RunResult& result, const Scratch&) {
        const std::string taken = target().windows ? "German_Germany.1252" : "de_DE.UTF-8";
        std::vector<std::string> want;
        if (target().windows) want.push_back("setlocale LC_ALL \"de_DE.UTF-8\" -> null");
        want.push_back("setlocale LC_ALL \"" + taken + "\" -> \"" + taken +
                       "\" decimal_point=\",\"");
        EXPECT_EQ(trace_calls(result, {"setlocale"}), want)
            << "the locale did not take (on Linux tools/install-deps makes de_DE.UTF-8)";
    };
}

// Digits, then a point and `decimals` digits when that is not 0; a sign in front if `sign`.
bool is_number(const std::string& text, int decimals, bool sign) {
    std::size_t at = sign && !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits) return false;
    if (decimals == 0) return at == text.size();
    if (at == text.size() || text[at] != '.') return false;
    return text.size() - at - 1 == static_cast<std::size_t>(decimals) &&
           is_number(text.substr(at + 1), 0, false);
}

// Every progress line has its six fields: the label, the counts, the percentage with two
// decimals and the two times with three, each after a point; the opening and closing lines are
// there at least.
Check progress_in_c_form(std::string label) {
    return [label](const RunResult& result, const Scratch&) {
        int progress_lines = 0;
        for (const std::string& line : text_lines(result.err)) {
            if (!is_progress(line)) continue;
            ++progress_lines;
            std::vector<std::string> fields(1);
            for (char c : line) {
                if (c == ',') {
                    fields.emplace_back();
                } else {
                    fields.back() += c;
                }
            }
            ASSERT_EQ(fields.size(), 6u) << line;
            EXPECT_EQ(fields[0], label) << line;
            EXPECT_TRUE(is_number(fields[1], 0, false) && is_number(fields[2], 0, false)) << line;
            EXPECT_TRUE(is_number(fields[3], 2, false)) << line;
            EXPECT_TRUE(is_number(fields[4], 3, false) && is_number(fields[5], 3, false)) << line;
        }
        EXPECT_GE(progress_lines, 2) << "stderr:\n" << result.err;
    };
}

std::vector<Case> locale_cases() {
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    const std::string clip = std::string(kClip) + kCommaLocale;
    return {
        make_case("y4m in a comma locale", clip, {"--y4m", "{script}"}, 0,
                  bytes(y4m_header(8, 4, "25:1", "C420jpeg") + y4m_records({0, 1, 2}, planes)),
                  "~progress qlv_render 3\n")
            .and_check(ran_in_comma_locale())
            .and_check(progress_in_c_form("qlv_render")),
        // The CSV's time stretch keeps its point too.
        make_case("validate in a comma locale",
                  clip + "prop 1 qlv_absolute_timestretch float 1.5\n",
                  {"--validate", "{script}", "{csv}"}, 0,
                  text(plain_clip_info(3, 8, 4) + "rendered=3\n"), "~progress qlv_progress 3\n")
            .writes_csv(std::string(kCsvHeader) + plain_rows(0, 1) + "1,,,0,,0,0,0,1.5\n" +
                        plain_rows(2, 3))
            .and_check(ran_in_comma_locale())
            .and_check(progress_in_c_form("qlv_progress")),
    };
}

class Rude : public ::testing::TestWithParam<Case> {};

TEST_P(Rude, Run) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(StdoutKept, Rude, ::testing::ValuesIn(printing_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Endings, Rude, ::testing::ValuesIn(ending_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(KeptLines, Rude, ::testing::ValuesIn(kept_lines_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(LockedStderr, Rude, ::testing::ValuesIn(locked_stderr_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(UnreadableFrame, Rude, ::testing::ValuesIn(unreadable_frame_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Release, Rude, ::testing::ValuesIn(release_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(StoppedReader, Rude, ::testing::ValuesIn(stopped_reader_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(UcrtEndings, Rude, ::testing::ValuesIn(ucrt_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(StackOverflows, Rude, ::testing::ValuesIn(overflow_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(ProcessEndCode, Rude, ::testing::ValuesIn(process_end_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(CommaLocale, Rude, ::testing::ValuesIn(locale_cases()), CaseName());

}  // namespace
}  // namespace e2e
