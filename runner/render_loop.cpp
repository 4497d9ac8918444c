#include "runner/render_loop.h"

#include <cstdlib>

#include "avs/clip_error.h"
#include "avs/library.h"
#include "platform/platform.h"
#include "runner/progress.h"

namespace {

// The runner log gets the first frame, every thousandth and the last, so that a run that
// dies inside the frame server shows roughly where.
bool is_frame_checkpoint(int n, int num_frames) {
    return n == 0 || n == num_frames - 1 || n % 1000 == 0;
}

ExitStatus run_frames(const ScriptClip& script, const char* progress_label, FrameSink& sink,
                      RunnerLog& log, Progress& progress) {
    const AVS_Library& avs = *avs_library;
    write_progress(progress_label, progress_start(progress, platform::now_seconds()));
    ExitStatus status = sink.begin();
    for (int n = 0; status == ExitStatus::ok && n < progress.total; ++n) {
        if (is_frame_checkpoint(n, progress.total)) log_checkpoint(log, "render: frame %d", n);
        AVS_VideoFrame* frame = avs.avs_get_frame(script.clip, n);
        if (!frame) return report_frame_fetch_failure(script.clip, n);
        status = sink.write_frame(frame, n);
        avs.avs_release_video_frame(frame);

        ProgressLine line;
        if (status == ExitStatus::ok &&
            progress_update(progress, n + 1, platform::now_seconds(), line)) {
            write_progress(progress_label, line);
        }
    }
    return status == ExitStatus::ok ? sink.finish() : status;
}

}  // namespace

ExitStatus render_loop(const ScriptClip& script, const char* progress_label, FrameSink& sink,
                       RunnerLog& log) {
    if (const ExitStatus status = sink.open(); status != ExitStatus::ok) return status;
    Progress progress;
    progress.total = script.vi->num_frames;
    progress.stamps = allocate_progress_stamps(progress.total);
    const ExitStatus status = run_frames(script, progress_label, sink, log, progress);
    std::free(progress.stamps);
    return status;
}
