#include "runner/render_loop.h"

#include <cstdio>
#include <cstdlib>

#include "avs/library.h"
#include "platform/platform.h"
#include "runner/progress.h"

namespace {

// The runner log gets the first frame, every thousandth and the last, so that a run that
// dies inside the frame server shows roughly where.
bool is_frame_checkpoint(int n, int num_frames) {
    return n == 0 || n == num_frames - 1 || n % 1000 == 0;
}

}  // namespace

int render_loop(const ScriptClip& script, const char* progress_label, FrameSink* sink,
                RunnerLog& log) {
    const AVS_Library& avs = *avs_library;
    const int num_frames = script.vi->num_frames;

    Progress progress;
    progress.label = progress_label;
    progress.total = num_frames;
    progress.stamps = allocate_progress_stamps(num_frames);
    write_progress(progress_label, progress_start(progress, platform::now_seconds()));

    int status = sink ? sink->begin() : 0;
    for (int n = 0; status == 0 && n < num_frames; ++n) {
        if (is_frame_checkpoint(n, num_frames)) log_checkpoint_value(log, "render: frame ", n);
        AVS_VideoFrame* frame = avs.avs_get_frame(script.clip, n);
        if (!frame) {
            const ClipErrorSuffix suffix = clip_error_suffix(script.clip);
            std::fprintf(stderr, "failed to get frame %d%s%s\n", n, suffix.separator, suffix.text);
            status = 5;
            break;
        }
        if (sink) status = sink->write_frame(frame, n);
        avs.avs_release_video_frame(frame);
        if (status != 0) break;

        ProgressLine line;
        if (progress_update(progress, n + 1, platform::now_seconds(), line)) {
            write_progress(progress_label, line);
        }
    }
    std::free(progress.stamps);
    return status;
}
