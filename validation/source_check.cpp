#include "validation/source_check.h"

#include <cstdio>

#include "avs/frame_props.h"
#include "avs/library.h"
#include "writers/stream_output.h"

int check_source_id(const ScriptClip& script, int64_t expected) {
    const AVS_Library& avs = *avs_library;
    if (script.vi->num_frames < 1) {
        std::fputs("script has no video frames\n", stderr);
        return 13;
    }
    AVS_VideoFrame* frame = avs.avs_get_frame(script.clip, 0);
    if (!frame) {
        const ClipErrorSuffix suffix = clip_error_suffix(script.clip);
        std::fprintf(stderr, "failed to get frame 0%s%s\n", suffix.separator, suffix.text);
        return 5;
    }
    int64_t actual = 0;
    const PropRead result = read_int_frame_prop(script.env, frame, "qlv_source_id", &actual);
    avs.avs_release_video_frame(frame);

    if (result == PROP_FAILED) {
        std::fputs("failed to read qlv_source_id at frame 0\n", stderr);
        return 12;
    }
    if (result == PROP_ABSENT) {
        std::fputs("frame 0 is missing qlv_source_id\n", stderr);
        return 14;
    }
    if (actual != expected) {
        std::fprintf(stderr, "frame 0 has qlv_source_id %lld, expected %lld\n",
                     static_cast<long long>(actual), static_cast<long long>(expected));
        return 15;
    }
    std::printf("source_id=%lld\n", static_cast<long long>(actual));
    return flush_stdout_lines() ? 0 : report_stdout_failure();
}
