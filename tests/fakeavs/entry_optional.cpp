// The optional entry points of the runner's list: the format queries beyond the YV ones and
// the frame property readers. Left out of the required_only variant.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "tests/fakeavs/entry_points.h"

using namespace fakeavs;

// Pastes the row's class onto "optional_", so a row of class optional becomes FAKEAVS_STUB(name)
// and a row of class required becomes nothing.
#define FAKEAVS_STUB_IF_OPTIONAL(cls, name) FAKEAVS_STUB_IF_optional_##cls(name)
// Rows the runner calls with a signature are skipped here, because they are defined by hand below;
// only the look-up-only rows of class optional get a body that reports the call and aborts.
AVS_ENTRY_POINTS(FAKEAVS_SKIP_CALLED, FAKEAVS_STUB_IF_OPTIONAL)

namespace {

// Finds what a property read answers; returns the error code and, on success, the rule
// holding the value at `index`. The rules of the newest line for the key and frame count,
// as a later fixture line replaces an earlier one.
int look_up(const char* call, AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
            int index, PropKind wanted, const PropRule*& found) {
    // Cleared first, so that on every error return the caller sees a null rule and answers 0.
    found = nullptr;
    check_env(env, call);
    // The map handle is the address of a frame's map member, so it leads back to its frame; a map
    // the server never handed out ends the lookup with AVS_GETPROPERROR_ERROR.
    Frame* frame = find_map_frame(map);
    if (!frame) {
        FAKEAVS_TRACE("ERROR %s: map %s was never handed out", call, map_name(map).text);
        return AVS_GETPROPERROR_ERROR;
    }
    // A read after the release is traced only; the lookup still answers from the frame's rules.
    if (!frame->outstanding) {
        FAKEAVS_TRACE("ERROR %s: map%d used after its frame was released", call, frame->number);
    }
    if (!key) {
        FAKEAVS_TRACE("ERROR %s: null key", call);
        return AVS_GETPROPERROR_UNSET;
    }
    const std::vector<PropRule>& rules = frame->clip->fx.props;
    // Searching from the back makes the newest matching line win: if two lines set key "x" for
    // ranges that both contain frame 5, the later line answers.
    auto rule = std::find_if(rules.rbegin(), rules.rend(), [&](const PropRule& r) {
        return r.frames.contains(frame->number) && r.key == key;
    });
    // The checks run in this order: no rule gives UNSET, a fixture Error rule returns its own code
    // as it is, and a rule of the other kind gives TYPE.
    if (rule == rules.rend()) return AVS_GETPROPERROR_UNSET;
    if (rule->kind == PropKind::Error) return rule->error;
    if (rule->kind != wanted) return AVS_GETPROPERROR_TYPE;
    const std::size_t size = wanted == PropKind::Int ? rule->ints.size() : rule->floats.size();
    // Only the array of the wanted kind is counted: with ints {4, 7}, indexes 0 and 1 succeed,
    // while 2 or -1 give AVS_GETPROPERROR_INDEX.
    if (index < 0 || static_cast<std::size_t>(index) >= size) return AVS_GETPROPERROR_INDEX;
    found = &*rule;
    return AVS_GETPROPERROR_SUCCESS;
}

// A null error pointer is traced and the code is dropped; the caller still gets its value.
void report(const char* call, int* error, int code) {
    if (error) {
        *error = code;
    } else {
        FAKEAVS_TRACE("ERROR %s: null error pointer", call);
    }
}

}  // namespace

extern "C" {

// Each format query reads its flag from the fixture that query_fixture finds for vi, then passes
// it through answer with the entry point's name.
int AVSC_CC avs_is_444(const AVS_VideoInfo* vi) {
    return answer("avs_is_444", query_fixture(vi, "avs_is_444").is_444);
}

int AVSC_CC avs_is_422(const AVS_VideoInfo* vi) {
    return answer("avs_is_422", query_fixture(vi, "avs_is_422").is_422);
}

int AVSC_CC avs_is_420(const AVS_VideoInfo* vi) {
    return answer("avs_is_420", query_fixture(vi, "avs_is_420").is_420);
}

int AVSC_CC avs_bits_per_component(const AVS_VideoInfo* vi) {
    return answer("avs_bits_per_component",
                  query_fixture(vi, "avs_bits_per_component").bits_per_component);
}

// Returns null for an unknown frame and for a frame listed in a no_props range; any other frame
// gets the address of its own map member as the handle.
const AVS_Map* AVSC_CC avs_get_frame_props_ro(AVS_ScriptEnvironment* env,
                                              const AVS_VideoFrame* frame) {
    check_env(env, "avs_get_frame_props_ro");
    Frame* f = check_frame(frame, "avs_get_frame_props_ro");
    const AVS_Map* map = nullptr;
    if (f) {
        const std::vector<FrameRange>& none = f->clip->fx.no_props;
        const int n = f->number;
        // With no no_props lines, none_of is true, so every frame hands out its map.
        if (std::none_of(none.begin(), none.end(),
                         [n](const FrameRange& r) { return r.contains(n); })) {
            map = reinterpret_cast<const AVS_Map*>(&f->map);
        }
    }
    FAKEAVS_TRACE("avs_get_frame_props_ro %s %s -> %s", env_name(env).text, frame_name(frame).text,
                  map_name(map).text);
    return map;
}

int64_t AVSC_CC avs_prop_get_int(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                                 int index, int* error) {
    // Left unset here because look_up assigns it before it returns on every path.
    const PropRule* rule;
    const int code = look_up("avs_prop_get_int", env, map, key, index, PropKind::Int, rule);
    // On any error the rule is null and the value is 0; on success look_up has already checked the
    // index against the int array.
    const int64_t value = rule ? rule->ints[static_cast<std::size_t>(index)] : 0;
    report("avs_prop_get_int", error, code);
    FAKEAVS_TRACE("avs_prop_get_int %s %s %s %d -> %" PRId64 " error=%d", env_name(env).text,
                  map_name(map).text, key ? key : "null", index, value, code);
    return value;
}

double AVSC_CC avs_prop_get_float(AVS_ScriptEnvironment* env, const AVS_Map* map, const char* key,
                                  int index, int* error) {
    const PropRule* rule;
    const int code = look_up("avs_prop_get_float", env, map, key, index, PropKind::Float, rule);
    // The same as avs_prop_get_int, for the float array, with 0.0 on error.
    const double value = rule ? rule->floats[static_cast<std::size_t>(index)] : 0.0;
    report("avs_prop_get_float", error, code);
    // %.17g prints enough digits for the traced double to read back as the same value.
    FAKEAVS_TRACE("avs_prop_get_float %s %s %s %d -> %.17g error=%d", env_name(env).text,
                  map_name(map).text, key ? key : "null", index, value, code);
    return value;
}

}  // extern "C"
