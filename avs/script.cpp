#include "avs/script.h"

#include <cstdio>

#include "avs/library.h"
#include "base/ending.h"
#include "platform/platform.h"

namespace {

// The environment of the run, through platform::call_frame_server: AviSynth+ 3.7.0 on Linux
// throws out of avs_create_script_environment when HOME is unset.
void create_environment(void* env) {
    *static_cast<AVS_ScriptEnvironment**>(env) =
        avs_library->avs_create_script_environment(AVS_INTERFACE_VERSION);
}

}  // namespace

ExitStatus open_script_clip(const ScriptRequest& request, RunnerLog& log, ScriptClip& out) {
    const AVS_Library& avs = *avs_library;

    log_checkpoint(log, "create: script environment v%d", AVS_INTERFACE_VERSION);
    enter_stage(FrameServerStage::environment);
    AVS_ScriptEnvironment* env = nullptr;
    // An exception is the same failure as no environment.
    if (!platform::call_frame_server(create_environment, &env) || !env) {
        log_checkpoint(log, "failed: script environment");
        return QLV_REPORT(environment_failed);
    }

    // Checked in every mode, also where no property is read, so that a frame server
    // without a working property API is refused the same way whatever the caller asks. The
    // property functions of interface version 8 read the wrong frame and crash inside the
    // frame server on the first call: such a server counts as one without them.
    if (!avs.avs_get_frame_props_ro || !avs.avs_prop_get_int || !avs.avs_prop_get_float ||
        avs.avs_check_version(env, AVS_FIXED_PROPERTIES_INTERFACE_VERSION) != 0) {
        log_checkpoint(log, "failed: frame property API unavailable");
        return QLV_REPORT(property_api_missing);
    }

    if (request.validation_blank) {
        AVS_Value blank{};
        blank.type = 'b';
        blank.d.boolean = *request.validation_blank ? 1 : 0;
        if (avs.avs_set_var(env, "qlv_validation_blank", blank) == 0) {
            return QLV_REPORT(validation_variable_failed);
        }
    }

    for (const ScriptGlobal& global : request.globals) {
        log_checkpoint(log, "set: script argument %s", global.name);
        // The frame server keeps the pointer of a string value, not the text: the copy lives as
        // long as the environment.
        AVS_Value value{};
        value.type = 's';
        value.d.string = avs.avs_save_string(env, global.value, -1);
        const int result = value.d.string ? avs.avs_set_global_var(env, global.name, value) : -1;
        if (result != 1) {
            log_checkpoint(log, "failed: script argument %s", global.name);
            // 0: the name was taken already, by one of the frame server's own globals.
            return result == 0 ? QLV_REPORT(argument_name_predefined, global.name)
                               : QLV_REPORT(argument_set_failed, global.name);
        }
    }

    log_checkpoint(log, "import: script");
    enter_stage(FrameServerStage::import);
    AVS_Value arguments[2] = {};
    arguments[0].type = 's';
    arguments[0].d.string = request.path;
    arguments[1].type = 'b';
    arguments[1].d.boolean = 1;
    AVS_Value utf8_path{};
    utf8_path.type = 'a';
    utf8_path.array_size = 2;
    utf8_path.d.array = arguments;
    const char* utf8_names[2] = {nullptr, "utf8"};
    const AVS_Value result = request.path_utf8
                                 ? avs.avs_invoke(env, "Import", utf8_path, utf8_names)
                                 : avs.avs_invoke(env, "Import", arguments[0], nullptr);
    if (result.type == 'e') {
        log_checkpoint(log, "failed: import");
        return QLV_REPORT(script_error_text, result.d.string);
    }
    if (result.type != 'c') {
        log_checkpoint(log, "failed: script did not return clip");
        return QLV_REPORT(no_clip_returned);
    }

    log_checkpoint(log, "take: clip");
    AVS_Clip* clip = avs.avs_take_clip(result, env);
    avs.avs_release_value(result);

    log_checkpoint(log, "get: video info");
    const AVS_VideoInfo* vi = avs.avs_get_video_info(clip);
    log_checkpoint(log, "info: frames %d", vi->num_frames);

    out.env = env;
    out.clip = clip;
    out.vi = vi;
    return ExitStatus::ok;
}
