#include "avs/script.h"

#include <cstdio>

#include "avs/library.h"

namespace {

int fail_with_environment(AVS_ScriptEnvironment* env, RunnerLog& log, const char* checkpoint,
                          const char* message, int status) {
    if (checkpoint) log_checkpoint(log, checkpoint);
    std::fputs(message, stderr);
    avs_library->avs_delete_script_environment(env);
    return status;
}

}  // namespace

int open_script_clip(const RunOptions& options, RunnerLog& log, ScriptClip& out) {
    const AVS_Library& avs = *avs_library;

    log_checkpoint_value(log, "create: script environment v", AVS_INTERFACE_VERSION);
    AVS_ScriptEnvironment* env = avs.avs_create_script_environment(AVS_INTERFACE_VERSION);
    if (!env) {
        log_checkpoint(log, "failed: script environment");
        std::fputs("failed to create Avisynth environment\n", stderr);
        return 2;
    }

    // Checked in every mode, also where no property is read, so that a frame server
    // without the property API is refused the same way whatever the caller asks.
    if (!avs.avs_get_frame_props_ro || !avs.avs_prop_get_int || !avs.avs_prop_get_float) {
        return fail_with_environment(
            env, log, "failed: frame property API unavailable",
            "loaded AviSynth does not expose the frame property C API required by qelvane\n", 2);
    }

    if (is_validation_mode(options.mode)) {
        AVS_Value blank{};
        blank.type = 'b';
        blank.d.boolean = options.mode == MODE_VALIDATE ? 1 : 0;
        if (avs.avs_set_var(env, "qlv_validation_blank", blank) == 0) {
            return fail_with_environment(env, log, nullptr,
                                         "failed to set validation source mode\n", 2);
        }
    }

    log_checkpoint(log, "import: script");
    AVS_Value path{};
    path.type = 's';
    path.d.string = options.script_path;
    AVS_Value result = avs.avs_invoke(env, "Import", path, nullptr);
    if (result.type == 'e') {
        log_checkpoint(log, "failed: import");
        std::fprintf(stderr, "%s\n", result.d.string);
        avs.avs_release_value(result);
        avs.avs_delete_script_environment(env);
        return 1;
    }
    if (result.type != 'c') {
        log_checkpoint(log, "failed: script did not return clip");
        std::fputs("script did not return a clip\n", stderr);
        avs.avs_release_value(result);
        avs.avs_delete_script_environment(env);
        return 3;
    }

    log_checkpoint(log, "take: clip");
    AVS_Clip* clip = avs.avs_take_clip(result, env);
    avs.avs_release_value(result);

    log_checkpoint(log, "get: video info");
    const AVS_VideoInfo* vi = avs.avs_get_video_info(clip);
    log_checkpoint_value(log, "info: frames ", vi->num_frames);

    out.env = env;
    out.clip = clip;
    out.vi = vi;
    return 0;
}

ClipErrorSuffix clip_error_suffix(AVS_Clip* clip) {
    const char* text = avs_library->avs_clip_get_error(clip);
    if (!text) return {"", ""};
    return {": ", text};
}
