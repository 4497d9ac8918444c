// qlv_avs_runner: evaluates one AviSynth script through the frame server's C API and turns
// its clip into a validation report, a source identity check, a YUV4MPEG2 stream or a
// RIFF/WAVE stream.
#include <cstdio>

#include "avs/library.h"
#include "avs/script.h"
#include "platform/platform.h"
#include "runner/command_line.h"
#include "runner/render_loop.h"
#include "runner/runner_log.h"
#include "validation/report.h"
#include "validation/source_check.h"
#include "writers/stream_output.h"
#include "writers/wav.h"
#include "writers/y4m.h"

namespace {

void usage() {
    std::fprintf(stderr, "usage: qlv_avs_runner --validate script.avs [frames.csv]\n");
    std::fprintf(stderr, "       qlv_avs_runner --validate-real script.avs [frames.csv]\n");
    std::fprintf(stderr, "       qlv_avs_runner --check-source expected_source_id script.avs\n");
    std::fprintf(stderr, "       qlv_avs_runner --y4m script.avs\n");
    std::fprintf(stderr, "       qlv_avs_runner --y4m-skip-drop fps_num fps_den script.avs\n");
    std::fprintf(stderr, "       qlv_avs_runner --wav script.avs\n");
}

// The end of every run that has taken a clip. The clip, the environment and the library are
// deliberately left to the process end: releasing them gains the caller nothing and gives a
// misbehaving frame server one more chance to hang or crash after the work is done.
[[noreturn]] void end_run(RunnerLog& log, int status) {
    // Output the caller never received must not be reported as success.
    if (!flush_stdout_lines() && status == 0) status = report_stdout_failure();
    (void)std::fflush(stderr);
    log_checkpoint_value(log, "exit: ", status);
    close_runner_log(log);
    platform::exit_now(status);
}

int run_validation(const RunOptions& options, const ScriptClip& script, RunnerLog& log) {
    if (const int status = write_clip_info(script.vi, log)) return status;
    std::FILE* csv = nullptr;
    if (options.csv_path) {
        if (const int status = open_validation_csv(options.csv_path, log, csv)) return status;
    }
    ValidationCsvSink csv_sink(csv, options.csv_path, script.env);
    const int status = render_loop(script, "qlv_progress", csv ? &csv_sink : nullptr, log);
    if (status != 0) {
        // Rows already rendered must reach the file even though the process ends at once; the
        // status of the first failure stands whatever the close reports.
        if (csv) (void)std::fclose(csv);
        return status;
    }
    return finish_validation(csv, options.csv_path, log, script.vi);
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_standard_streams();
    RunOptions options;
    switch (parse_command_line(argc, argv, options)) {
        case ParseResult::ok: break;
        case ParseResult::usage: usage(); return 2;
        case ParseResult::rate_not_positive:
            std::fprintf(stderr, "Y4M fps numerator and denominator must be positive\n");
            return 2;
    }
    if (is_y4m_mode(options.mode) || options.mode == MODE_WAV) {
        if (!platform::set_stdout_binary()) {
            std::fprintf(stderr, "failed to set binary stdout mode\n");
            return 2;
        }
    }

    RunnerLog log;
    if (is_validation_mode(options.mode) && options.csv_path) {
        log = open_runner_log(options.csv_path, options.script_path);
    }

    avs_library = load_avisynth_library();
    if (!avs_library) {
        log_checkpoint_named(log, "failed: ", platform::library_file_name);
        std::fprintf(stderr,
                     "failed to load %s. Install 64-bit AviSynth+ and make sure %s can be found.\n",
                     platform::library_file_name, platform::library_file_name);
        close_runner_log(log);
        return 2;
    }
    log_loaded_dll_path(log);

    ScriptClip script;
    if (const int status = open_script_clip(options, log, script)) {
        avs_free_library(avs_library);
        close_runner_log(log);
        return status;
    }

    // A rate left at 0 on the command line is the clip's own.
    if (options.fps_num == 0) options.fps_num = script.vi->fps_numerator;
    if (options.fps_den == 0) options.fps_den = script.vi->fps_denominator;

    int status;
    if (options.mode == MODE_CHECK_SOURCE) {
        status = check_source_id(script, options.expected_source_id);
    } else if (options.mode == MODE_WAV) {
        status = write_wav(script.clip, script.vi);
    } else if (is_validation_mode(options.mode)) {
        status = run_validation(options, script, log);
    } else {
        Y4mSink sink(script, options.fps_num, options.fps_den, options.mode == MODE_Y4M_SKIP_DROP);
        status = render_loop(script, "qlv_render", &sink, log);
    }
    end_run(log, status);
}
