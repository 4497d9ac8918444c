#include "runner/run.h"

#include "avs/library.h"
#include "avs/script.h"
#include "base/runner_log.h"
#include "base/ending.h"
#include "base/exit_status.h"
#include "base/stdout_text.h"
#include "platform/platform.h"
#include "runner/command_line.h"
#include "runner/outputs.h"
#include "runner/render_loop.h"
#include "validation/report.h"
#include "validation/source_check.h"
#include "writers/audio.h"
#include "writers/frame_hashes.h"
#include "writers/matroska.h"
#include "writers/timecodes.h"
#include "writers/y4m.h"

namespace {

// Once the frame server's library is loaded, bound or not, every run ends the process at once
// with its status (end_process). The clip, the environment and the library are deliberately left
// to the process end: releasing them gains the caller nothing and gives a misbehaving frame
// server one more chance to hang or crash after the outcome is decided (deleting the
// environment makes it unload every plugin the script loaded, and a plugin that hangs in its
// unload would keep the run from ever ending; a library's exit code would run in exit()). Every
// line and stream has been written, and its failure reported, where it was written; what the
// files' buffers still hold goes out at the end.

// The end of every run that has taken a clip: the runner log says how it ended.
[[noreturn]] void end_run(RunnerLog& log, ExitStatus status) {
    log_checkpoint(log, "exit: %d", exit_code(status));
    end_process(status);
}

// --info: the clip_info line, then for a clip with audio the audio_info line.
ExitStatus print_info(const AVS_VideoInfo* vi) {
    const ExitStatus status = print_clip_info(vi);
    if (status != ExitStatus::ok || !has_audio(*vi)) return status;
    return print_audio_info(vi);
}

// The frames a frame mode goes through: the whole clip, or the range of the command line once
// the clip is known to hold all of it. Checked before the mode writes anything.
ExitStatus frames_of_run(const RunOptions& options, const AVS_VideoInfo& vi, FrameRange& frames) {
    frames = {0, static_cast<int64_t>(vi.num_frames) - 1};
    if (!options.range) return ExitStatus::ok;
    const FrameRange& range = *options.range;
    if (range.last >= vi.num_frames) {
        return QLV_REPORT(range_past_clip, static_cast<long long>(range.first),
                          static_cast<long long>(range.last), vi.num_frames);
    }
    frames = range;  // first <= last < num_frames
    return ExitStatus::ok;
}

// The files beside a run's output, each fed the same frames: the timecodes file and the frame
// hashes file, where the command line asks for them. Created once the run knows that it can
// write (every check that refuses the clip has been made), so that a refused run leaves an
// existing file as it was.
class FilesBeside {
public:
    FilesBeside(const RunOptions& options, const ScriptClip& script)
        : timecodes_(timecodes_request(options)),
          hashes_(script, hashes_request(options)),
          options_(options) {}

    // Whether the files can describe the clip, before anything of the run is written.
    ExitStatus check() { return options_.frame_hashes_path ? hashes_.check() : ExitStatus::ok; }

    // Creates the files and adds them to the sinks; both need the frames timed. After check().
    ExitStatus create(FrameSinks& sinks, LoopRequest& request) {
        if (options_.timecodes_path) {
            if (const ExitStatus status = timecodes_.create(); status != ExitStatus::ok) {
                return status;
            }
            request.timed = true;
            request.nanosecond_times = true;
            sinks.add(timecodes_);
        }
        if (options_.frame_hashes_path) {
            if (const ExitStatus status = hashes_.create(); status != ExitStatus::ok) {
                return status;
            }
            // Each line gives the frame's duration.
            request.timed = true;
            sinks.add(hashes_);
        }
        return ExitStatus::ok;
    }

private:
    static TimecodesRequest timecodes_request(const RunOptions& options) {
        TimecodesRequest request;
        request.path = options.timecodes_path;
        request.path_utf8 = options.timecodes_utf8;
        request.frame_runs = options.range.has_value();
        return request;
    }
    static FrameHashesRequest hashes_request(const RunOptions& options) {
        FrameHashesRequest request;
        request.path = options.frame_hashes_path;
        request.path_utf8 = options.frame_hashes_utf8;
        return request;
    }

    TimecodesSink timecodes_;
    FrameHashesSink hashes_;
    const RunOptions& options_;
};

// A stream form's loop: the stream, and the files beside it for a clip the stream accepts,
// checked and created after the stream's own checks and, where the times are written in
// nanoseconds (Matroska, or the timecodes file), after the check of those at the fallback rate. A
// clip the stream refuses is refused by the stream after the opening progress line, with nothing
// created.
ExitStatus render_stream(const RunOptions& options, const ScriptClip& script, FrameRange frames,
                         LoopRequest& request, FrameSink& stream, bool accepted, RunnerLog& log) {
    FrameSinks sinks;
    sinks.add(stream);
    FilesBeside files(options, script);
    if (accepted) {
        if (const ExitStatus status = files.check(); status != ExitStatus::ok) return status;
        if (request.nanosecond_times || options.timecodes_path) {
            if (const ExitStatus status = check_fallback_times(request.fallback, frames);
                status != ExitStatus::ok) {
                return status;
            }
        }
        if (const ExitStatus status = files.create(sinks, request); status != ExitStatus::ok) {
            return status;
        }
    }
    return render_loop(script, frames, request, sinks, log);
}

// --y4m and --y4m-skip-drop.
ExitStatus write_y4m(const RunOptions& options, const ScriptClip& script, FrameRange frames,
                     RunnerLog& log) {
    LoopRequest request;
    request.skip_dropped = options.mode == MODE_Y4M_SKIP_DROP;
    request.fallback = clip_frame_duration(script.vi->fps_numerator, script.vi->fps_denominator,
                                           options.fps_num, options.fps_den);
    Y4mSink stream(script, options.fps_num, options.fps_den);
    // A clip the header cannot describe is refused by the stream.
    return render_stream(options, script, frames, request, stream,
                         y4m_describes(*script.vi, options.fps_num, options.fps_den), log);
}

// --mkv and --mkv-skip-drop.
ExitStatus write_mkv(const RunOptions& options, const ScriptClip& script, FrameRange frames,
                     RunnerLog& log) {
    const AVS_VideoInfo& vi = *script.vi;
    MatroskaPlan plan;
    char refusal[kMatroskaRefusalSize];
    const bool carried = plan_matroska(vi, plan, refusal, sizeof refusal) == ExitStatus::ok;
    MatroskaRequest stream_request;
    stream_request.application = "qlv_avs_runner " QLV_VERSION;
    stream_request.frames = frames;
    stream_request.ranged = options.range.has_value();
    // An audio-only clip's frames, if it claims any, carry nothing: the range places its sound.
    if (carried && !plan.video) frames = {0, -1};
    LoopRequest request;
    request.skip_dropped = options.mode == MODE_MKV_SKIP_DROP;
    request.timed = true;
    request.nanosecond_times = true;
    request.props = true;
    request.fallback = {vi.fps_denominator, vi.fps_numerator};
    MatroskaSink stream(script, stream_request);
    // A clip without video gets files without frames.
    return render_stream(options, script, frames, request, stream, carried, log);
}

// --validate and --validate-real: the clip_info line and the CSV before the loop, then the
// frame hashes file.
ExitStatus validate(const RunOptions& options, const ScriptClip& script, FrameRange frames,
                    RunnerLog& log) {
    FilesBeside files(options, script);
    // Refused before the clip_info line, with no CSV created.
    if (const ExitStatus status = files.check(); status != ExitStatus::ok) return status;
    ValidationSink report(script, static_cast<int>(frames.count()), options.csv_path,
                          options.csv_utf8, log);
    if (const ExitStatus status = report.start(); status != ExitStatus::ok) return status;
    LoopRequest request;
    request.progress_label = "qlv_progress";
    request.props = report.writes_rows();
    // The frame hashes' durations: a frame's own, else one at the clip's rate (none for a clip
    // whose rate has a 0 term).
    request.fallback = {script.vi->fps_denominator, script.vi->fps_numerator};
    FrameSinks sinks;
    sinks.add(report);
    if (const ExitStatus status = files.create(sinks, request); status != ExitStatus::ok) {
        return status;
    }
    return render_loop(script, frames, request, sinks, log);
}

// The work of the mode on the clip. A frame mode's sinks live only inside this call, so that
// whatever they hold (the validation CSV, the timecodes file) is closed before the process ends.
ExitStatus run_mode(const RunOptions& options, const ScriptClip& script, RunnerLog& log) {
    FrameRange frames;
    if (const ExitStatus status = frames_of_run(options, *script.vi, frames);
        status != ExitStatus::ok) {
        return status;
    }
    switch (options.mode) {
        case MODE_CHECK_SOURCE: return check_source_id(script, options.expected_source_id);
        case MODE_WAV: return write_audio(script.clip, script.vi, AudioContainer::wav);
        case MODE_W64: return write_audio(script.clip, script.vi, AudioContainer::w64);
        case MODE_INFO: return print_info(script.vi);
        case MODE_VERSION: break;  // answered before anything was loaded
        case MODE_Y4M:
        case MODE_Y4M_SKIP_DROP: return write_y4m(options, script, frames, log);
        case MODE_MKV:
        case MODE_MKV_SKIP_DROP: return write_mkv(options, script, frames, log);
        case MODE_VALIDATE:
        case MODE_VALIDATE_REAL: return validate(options, script, frames, log);
    }
    return ExitStatus::setup_failed;  // not reached: every mode is handled above
}

}  // namespace

ExitStatus run(const std::vector<platform::Argument>& arguments) {
    RunOptions options;
    switch (parse_command_line(arguments, options)) {
        case ParseResult::ok: break;
        case ParseResult::usage: return QLV_REPORT(usage, usage_lines().c_str());
        case ParseResult::rate_not_positive: return QLV_REPORT(rate_not_positive);
        case ParseResult::range_reversed:
            return QLV_REPORT(range_reversed, static_cast<long long>(options.range->first),
                              static_cast<long long>(options.range->last));
        case ParseResult::argument_not_assignment:
            return QLV_REPORT(argument_not_assignment, options.refused_argument.c_str());
        case ParseResult::argument_name_invalid:
            return QLV_REPORT(argument_name_invalid, options.refused_argument.c_str());
        case ParseResult::argument_given_twice:
            return QLV_REPORT(argument_given_twice, options.refused_argument.c_str());
        case ParseResult::argument_name_reserved:
            return QLV_REPORT(argument_name_reserved, options.refused_argument.c_str());
    }
    // Nothing is loaded for the version.
    if (options.mode == MODE_VERSION) {
        return print_stdout_line("qlv_avs_runner %s (%s)\n", QLV_VERSION, platform::target_name);
    }
    if (is_stream_mode(options.mode)) {
        // A media stream is bytes for a program or a file; written to a terminal it is noise, and
        // control sequences among its bytes can leave the terminal in another state.
        if (platform::stdout_is_terminal()) return QLV_REPORT(stream_to_terminal);
        if (!platform::prepare_stream_stdout()) return QLV_REPORT(binary_stdout_failed);
    }
    // Before the runner log, the first file a run creates.
    if (const ExitStatus status = refuse_shared_outputs(options); status != ExitStatus::ok) {
        return status;
    }

    // Lives as long as the process: the handlers of an abnormal end write its last line.
    static RunnerLog log;
    if (is_validation_mode(options.mode) && options.csv_path) {
        open_runner_log(log, options.csv_path, options.csv_utf8, options.script_path);
    }

    // From here on the frame server may end the process under the runner: it then ends as the
    // failure of the stage the run is in.
    watch_frame_server(log);
    bool loaded = false;
    avs_library = load_avisynth_library(loaded);
    if (!avs_library) {
        log_checkpoint(log, "failed: %s", platform::library_file_name);
        const ExitStatus status = report_library_failure(loaded);
        // A library that loaded has code of its own that exit() would run.
        if (loaded) end_process(status);
        close_runner_log(log);
        return status;
    }
    log_loaded_library_path(log);
    watch_frame_server(log);  // the run times the library brought

    ScriptRequest request;
    request.path = options.script_path;
    request.path_utf8 = options.script_utf8;
    if (is_validation_mode(options.mode)) request.validation_blank = options.mode == MODE_VALIDATE;
    if (const ExitStatus status = with_own_memory([&request, &options] {
            for (const ScriptArgument& argument : options.arguments) {
                request.globals.push_back({argument.name.c_str(), argument.value});
            }
            return ExitStatus::ok;
        });
        status != ExitStatus::ok) {
        end_process(status);
    }
    ScriptClip script;
    // A failure before the clip has no exit line in the runner log.
    if (const ExitStatus status = open_script_clip(request, log, script);
        status != ExitStatus::ok) {
        end_process(status);
    }
    watch_frame_server(log);  // the run times the script's plugins brought

    // A rate left at 0 on the command line is the clip's own.
    if (options.fps_num == 0) options.fps_num = script.vi->fps_numerator;
    if (options.fps_den == 0) options.fps_den = script.vi->fps_denominator;
    end_run(log, run_mode(options, script, log));
}
