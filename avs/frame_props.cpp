/*
 * Reads one integer or float frame property through the frame server's typed getters. Each public
 * reader funnels into read_prop, which skips a null map, calls the getter with an error slot, and
 * maps the code to PROP_PRESENT, PROP_ABSENT or PROP_FAILED; only a present value is written back.
 * The float readers zero their output first, so it holds 0.0 after an absent or failed read.
 */
#include "avs/frame_props.h"

#include "avs/library.h"

PropRead prop_read_result(int error_code) {
    switch (error_code) {
        case AVS_GETPROPERROR_SUCCESS: return PROP_PRESENT;
        case AVS_GETPROPERROR_UNSET:
        case AVS_GETPROPERROR_INDEX: return PROP_ABSENT;
        // TYPE, ERROR and any code not listed count as failures.
        default: return PROP_FAILED;
    }
}

namespace {

// One read through the frame server's getter of the value's type.
template <typename Getter, typename Value>
PropRead read_prop(Getter get, AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                   Value* value, int index = 0) {
    if (!map) return PROP_ABSENT;
    int error = 0;
    const Value read = get(env, map, key, index, &error);
    const PropRead result = prop_read_result(error);
    if (result == PROP_PRESENT) *value = read;
    return result;
}

}  // namespace

PropRead read_int_prop(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                       int64_t* value) {
    return read_prop(avs_library->avs_prop_get_int, env, map, key, value);
}

PropRead read_float_prop(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                         double* value) {
    *value = 0.0;
    return read_prop(avs_library->avs_prop_get_float, env, map, key, value);
}

PropRead read_float_prop_at(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                            int index, double* value) {
    *value = 0.0;
    return read_prop(avs_library->avs_prop_get_float, env, map, key, value, index);
}

PropRead read_int_frame_prop(AVS_ScriptEnvironment* env, const AVS_VideoFrame* frame,
                             const char* key, int64_t* value) {
    // The map is valid only while the frame is held, so it is fetched and read in one call.
    return read_int_prop(env, avs_library->avs_get_frame_props_ro(env, frame), key, value);
}
