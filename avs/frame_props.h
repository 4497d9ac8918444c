// Reads of one frame property of one frame, with a tri-state result.
#pragma once

#include <cstdint>

#include "avs/avs_c_api.h"

enum PropRead : int {
    PROP_FAILED = -1,  // the key holds another type, or the frame server reported an error
    PROP_ABSENT = 0,   // no property map, the key is not set, or it has no element 0
    PROP_PRESENT = 1,  // the value has been stored
};

// Maps the frame server's property error code to the tri-state result.
PropRead prop_read_result(int error_code);

// Reads of a property map the caller already holds (from avs_get_frame_props_ro, valid while
// the frame is held): a null map has no properties.
PropRead read_int_prop(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                       int64_t* value);
PropRead read_float_prop(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                         double* value);
// Element `index` of a float property (an array of them): absent past its last element.
PropRead read_float_prop_at(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                            int index, double* value);

// Reads a key of the frame's own property map. Stores the value only when the result is
// PROP_PRESENT.
PropRead read_int_frame_prop(AVS_ScriptEnvironment* env, const AVS_VideoFrame* frame,
                             const char* key, int64_t* value);
