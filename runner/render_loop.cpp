#include "runner/render_loop.h"

#include <cstdlib>

#include "avs/clip_error.h"
#include "avs/library.h"
#include "base/frame_server_stage.h"
#include "platform/platform.h"
#include "runner/progress.h"

namespace {

// The runner log gets the first frame, every thousandth and the last (counted from the first
// frame of the span), so that a run that dies inside the frame server shows roughly where.
bool is_frame_checkpoint(int done, int count) {
    return done == 0 || done == count - 1 || done % 1000 == 0;
}

ExitStatus run_frames(const ScriptClip& script, int first, const char* progress_label,
                      FrameSink& sink, RunnerLog& log, Progress& progress) {
    const AVS_Library& avs = *avs_library;
    write_progress(progress_label, progress_start(progress, platform::now_seconds()));
    ExitStatus status = sink.begin();
    for (int done = 0; status == ExitStatus::ok && done < progress.total; ++done) {
        const int n = first + done;
        if (is_frame_checkpoint(done, progress.total)) log_checkpoint(log, "render: frame %d", n);
        enter_stage(FrameServerStage::frame, n);
        AVS_VideoFrame* frame = avs.avs_get_frame(script.clip, n);
        if (!frame) return report_frame_fetch_failure(script.clip, n);
        status = sink.write_frame(frame, n);
        avs.avs_release_video_frame(frame);

        ProgressLine line;
        if (status == ExitStatus::ok &&
            progress_update(progress, done + 1, platform::now_seconds(), line)) {
            write_progress(progress_label, line);
        }
    }
    return status == ExitStatus::ok ? sink.finish() : status;
}

}  // namespace

ExitStatus render_loop(const ScriptClip& script, FrameSpan frames, const char* progress_label,
                       FrameSink& sink, RunnerLog& log) {
    if (const ExitStatus status = sink.open(); status != ExitStatus::ok) return status;
    Progress progress;
    progress.total = frames.count;
    progress.stamps = allocate_progress_stamps(progress.total);
    const ExitStatus status = run_frames(script, frames.first, progress_label, sink, log, progress);
    std::free(progress.stamps);
    return status;
}
