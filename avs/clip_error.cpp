/*
 * Turns a failed frame or audio fetch into its report: the clip's error text, when the frame
 * server has one, becomes a separator and text appended after the frame number or sample start.
 */
#include "avs/clip_error.h"

#include "avs/library.h"

namespace {

// The tail of a fetch failure message.
struct ClipErrorSuffix {
    const char* separator;
    const char* text;
};

ClipErrorSuffix clip_error_suffix(AVS_Clip* clip) {
    const char* text = avs_library->avs_clip_get_error(clip);
    // Empty strings rather than null, so both parts are always valid strings.
    if (!text) return {"", ""};
    return {": ", text};
}

}  // namespace

ExitStatus report_frame_fetch_failure(AVS_Clip* clip, int n) {
    const ClipErrorSuffix suffix = clip_error_suffix(clip);
    return QLV_REPORT(frame_fetch, n, suffix.separator, suffix.text);
}

ExitStatus report_audio_fetch_failure(AVS_Clip* clip, int64_t start) {
    const ClipErrorSuffix suffix = clip_error_suffix(clip);
    return QLV_REPORT(audio_fetch, static_cast<long long>(start), suffix.separator, suffix.text);
}
