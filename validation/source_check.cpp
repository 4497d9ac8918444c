#include "validation/source_check.h"

#include "avs/clip_error.h"
#include "avs/frame_props.h"
#include "avs/library.h"
#include "base/ending.h"
#include "base/stdout_text.h"

ExitStatus check_source_id(const ScriptClip& script, int64_t expected) {
    const AVS_Library& avs = *avs_library;
    if (script.vi->num_frames < 1) return QLV_REPORT(no_video_frames);
    enter_stage(FrameServerStage::frame, 0);
    AVS_VideoFrame* frame = avs.avs_get_frame(script.clip, 0);
    if (!frame) return report_frame_fetch_failure(script.clip, 0);
    int64_t actual = 0;
    const PropRead result = read_int_frame_prop(script.env, frame, "qlv_source_id", &actual);
    avs.avs_release_video_frame(frame);

    if (result == PROP_FAILED) return QLV_REPORT(source_id_read);
    if (result == PROP_ABSENT) return QLV_REPORT(source_id_absent);
    if (actual != expected) {
        return QLV_REPORT(source_id_differs, static_cast<long long>(actual),
                          static_cast<long long>(expected));
    }
    return print_stdout_line("source_id=%lld\n", static_cast<long long>(actual));
}
