// The part of the AviSynth+ C API binary interface that the runner relies on:
// records, handles, constants and the list of entry points it binds at run time.
// Layouts are pinned with static_asserts because a mismatch would still compile
// and then break against the real library.
#pragma once

#include <cstddef>
#include <cstdint>

// 32-bit Windows builds of AviSynth+ export every C API function as __stdcall.
#if defined(_WIN32) && !defined(_WIN64)
#define AVSC_CC __stdcall
#else
#define AVSC_CC
#endif

extern "C" {

// Only declared, so code here can hold and pass pointers to it but never size, copy or look inside
// one. avs_create_script_environment hands one out, and avs_invoke, avs_set_var,
// avs_set_global_var, avs_save_string and the property getters take it back.
struct AVS_ScriptEnvironment;
// Clip handle, made from a 'c' value by avs_take_clip; avs_get_frame, avs_get_audio,
// avs_get_video_info and avs_clip_get_error all read through it, the last giving the text the
// fetch failure messages end with.
struct AVS_Clip;
// A frame comes from avs_get_frame and goes back through avs_release_video_frame; between the two,
// the plane readers and avs_get_frame_props_ro can read it, and a property map taken from it is
// only good while it is held.
struct AVS_VideoFrame;
// Property map of one frame; the runner calls avs_get_frame_props_ro for it and gets a const map,
// and the readers in frame_props treat a null one as having no properties.
struct AVS_Map;

// The frame server's tagged value, passed and returned by value.
struct AVS_Value {
    // Selects which member of d holds the value; reading any other member gives unrelated bits.
    // Stored in a short, so it is compared with character literals such as 'c'.
    short type;  // type letter: 'c' clip, 'b' bool, 'i' int, 's' string, 'e' error, 'v' void, ...
    // Together with type it fills the first 4 bytes, so d starts at offset 4 on 32-bit builds and
    // at 8 on 64-bit ones, where the union's 8-byte members align it.
    short array_size;
    // All kinds share one slot whose widest member sets its size: 4 bytes on 32-bit builds
    // (pointers, int, float), 8 bytes on 64-bit ones.
    union {
        // Kept as void* rather than AVS_Clip*; avs_take_clip is the listed entry point for turning
        // a clip value into an AVS_Clip handle.
        void* clip;
        // A single byte: only it is meaningful, whatever the remaining bytes of the slot hold.
        char boolean;
        // 32 bits on every build, unlike the pointer members.
        int integer;
        float floating_pt;
        // The value holds only the pointer; the characters live elsewhere and must stay valid for
        // as long as the value is used.
        const char* string;
        // Points at array_size further values; a pointer is the only way the struct can refer to
        // its own type.
        const AVS_Value* array;
        // Kept as an untyped pointer; none of the called entry points gives it a shape.
        void* function;
#if INTPTR_MAX == INT64_MAX
        // Only 64-bit builds carry the wide members; 32-bit x86 keeps the value at 8 bytes.
        int64_t longlong;
        // On 64-bit builds these 8-byte members fit the slot a pointer already takes, so they
        // leave the value at 16 bytes; on 32-bit ones they would widen the slot and its alignment,
        // which the guard keeps out.
        double double_pt;
#endif
    } d;
};

// Read through the pointer avs_get_video_info returns and handed whole to the format tests such as
// avs_is_yv12, avs_is_420 and avs_bits_per_component. It mirrors the library's own record, so
// fields must not be reordered, resized or added; the asserts below pin most offsets from
// num_frames on.
struct AVS_VideoInfo {
    // Width and height in pixels take offsets 0 and 4, ahead of the first asserted offset.
    int width;
    int height;
    // The rate is fps_numerator / fps_denominator frames per second, e.g. 30000/1001, about 29.97;
    // as a fraction it stays exact, which a float could not be for 30000/1001.
    unsigned fps_numerator;
    // A frame lasts fps_denominator / fps_numerator seconds: 1001/30000, about 0.0334 s, in the
    // example above.
    unsigned fps_denominator;
    // Signed: the whole clip is the FrameRange {0, num_frames - 1}, so a count of 0 gives {0, -1},
    // count() gives 0, and nothing is fetched.
    int num_frames;
    // The format tests take the whole record rather than this field, so they only see it if its
    // offset, 20, matches the library's.
    int pixel_type;
    // The one field has_audio looks at: 0 means no audio even where num_audio_samples or nchannels
    // are set.
    int audio_samples_per_second;
    // One of the AVS_SAMPLE_* flags below, naming the format of every audio sample.
    int sample_type;
    // Begins at byte 32 with no padding: the eight 4-byte fields before it end exactly there.
    // avs_get_audio takes start and count in the same 64-bit width, so sample positions past 2^31
    // still fit.
    int64_t num_audio_samples;
    // Channels per sample position: 2 channels of 16-bit samples fill 4 bytes for each position.
    int nchannels;
    // Last field, at offset 44 as asserted below.
    int image_type;
};

}  // extern "C"

// A clip has audio where it has an audio rate, whatever its other audio fields say.
inline bool has_audio(const AVS_VideoInfo& vi) { return vi.audio_samples_per_second != 0; }

// avs_invoke, avs_set_var, avs_set_global_var, avs_take_clip and avs_release_value take or return
// this record by value, so a size different from the library's would shift every argument after
// it. On 32-bit builds it counts 8 bytes in avs_argument_bytes: avs_invoke's env, name, args and
// arg_names come to 4 + 4 + 8 + 4 = 20, giving `_avs_invoke@20`.
static_assert(sizeof(AVS_Value) == (sizeof(void*) == 8 ? 16 : 8), "AVS_Value is passed by value");
// Four 4-byte fields, width through fps_denominator, come first: 4 × 4 = 16.
static_assert(offsetof(AVS_VideoInfo, num_frames) == 16, "AVS_VideoInfo layout");
// Each int after num_frames advances by 4: 20, 24 and 28 for pixel_type, audio_samples_per_second
// and sample_type.
static_assert(offsetof(AVS_VideoInfo, pixel_type) == 20, "AVS_VideoInfo layout");
static_assert(offsetof(AVS_VideoInfo, audio_samples_per_second) == 24, "AVS_VideoInfo layout");
// The 64-bit count at 32 leaves no gap after sample_type at 28, so the same offset holds whether
// the target aligns 64-bit integers to 4 or to 8 bytes.
static_assert(offsetof(AVS_VideoInfo, num_audio_samples) == 32, "AVS_VideoInfo layout");
// 32 plus the 8 bytes of the count puts the two trailing ints at 40 and 44.
static_assert(offsetof(AVS_VideoInfo, nchannels) == 40, "AVS_VideoInfo layout");
static_assert(offsetof(AVS_VideoInfo, image_type) == 44, "AVS_VideoInfo layout");

// Script environment interface version the runner asks for.
constexpr int AVS_INTERFACE_VERSION = 8;
// The first interface version whose frame property functions read the frame they are given;
// those of version 8 (AviSynth+ 3.6 and 3.7.0) crash on the first real frame.
constexpr int AVS_FIXED_PROPERTIES_INTERFACE_VERSION = 9;

// Plane selectors passed as the plane argument of avs_get_pitch_p, avs_get_row_size_p,
// avs_get_height_p and avs_get_read_ptr_p; each is its own power of two, so no two share a bit.
constexpr int AVS_PLANAR_Y = 1;
// In a 4:2:0 clip the chroma planes are half the luma size each way: a 1920x1080 frame has 960x540
// U and V planes, so row size and height must be asked for each plane rather than taken from Y.
constexpr int AVS_PLANAR_U = 2;
constexpr int AVS_PLANAR_V = 4;

// Values of sample_type, one bit each; they are flags, not byte sizes.
constexpr int AVS_SAMPLE_INT8 = 1;
constexpr int AVS_SAMPLE_INT16 = 2;
// INT24 is 4 but its samples take 3 bytes, and INT32 is 8 for 4-byte samples, so a sample's size
// needs a lookup per flag.
constexpr int AVS_SAMPLE_INT24 = 4;
constexpr int AVS_SAMPLE_INT32 = 8;
// 32-bit floating-point samples.
constexpr int AVS_SAMPLE_FLOAT = 16;

// Error codes written by avs_prop_get_int / avs_prop_get_float.
constexpr int AVS_GETPROPERROR_SUCCESS = 0;
// prop_read_result turns this into PROP_ABSENT, not a failure: a frame simply without the key.
constexpr int AVS_GETPROPERROR_UNSET = 1;
// The key holds another type, e.g. a float asked for through avs_prop_get_int; prop_read_result
// reports PROP_FAILED.
constexpr int AVS_GETPROPERROR_TYPE = 2;
// Also PROP_FAILED, as is any code not listed here.
constexpr int AVS_GETPROPERROR_ERROR = 3;
// PROP_ABSENT like UNSET: asking read_float_prop_at for index 3 of a three-element float array
// gets this code and so PROP_ABSENT.
constexpr int AVS_GETPROPERROR_INDEX = 4;

// Bytes the arguments of an entry point of this type take on the stack of a 32-bit x86 build:
// each argument rounded up to 4. A __stdcall function exported without a plain name carries
// it in its decorated name, `_name@N`.
template <typename Result, typename... Arguments>
constexpr int avs_argument_bytes(Result(AVSC_CC*)(Arguments...)) {
    // The size of every argument, pointers included, is what is meant.
    return (
        0 + ... +
        static_cast<int>((sizeof(Arguments) + 3) / 4 * 4));  // NOLINT(bugprone-sizeof-expression)
}

// Every entry point the runner binds, once, in lookup order: the 56 required
// ones first, then the 92 optional ones. CALLED rows carry the signature the
// runner calls them with; LOOKED_UP rows are only resolved (a required one must
// exist) and never called, so their shape is left unknown.
//   CALLED(class, name, return type, (parameters))
//   LOOKED_UP(class, name)
#define AVS_ENTRY_POINTS(CALLED, LOOKED_UP)                                                        \
    LOOKED_UP(required, avs_add_function)                                                          \
    LOOKED_UP(required, avs_at_exit)                                                               \
    LOOKED_UP(required, avs_bit_blt)                                                               \
    CALLED(required, avs_check_version, int, (AVS_ScriptEnvironment * env, int version))           \
    CALLED(required, avs_clip_get_error, const char*, (AVS_Clip * clip))                           \
    LOOKED_UP(required, avs_copy_clip)                                                             \
    LOOKED_UP(required, avs_copy_value)                                                            \
    LOOKED_UP(required, avs_copy_video_frame)                                                      \
    CALLED(required, avs_create_script_environment, AVS_ScriptEnvironment*, (int version))         \
    LOOKED_UP(required, avs_delete_script_environment)                                             \
    LOOKED_UP(required, avs_function_exists)                                                       \
    CALLED(required, avs_get_audio, int,                                                           \
           (AVS_Clip * clip, void* buf, int64_t start, int64_t count))                             \
    LOOKED_UP(required, avs_get_cpu_flags)                                                         \
    CALLED(required, avs_get_frame, AVS_VideoFrame*, (AVS_Clip * clip, int n))                     \
    LOOKED_UP(required, avs_get_parity)                                                            \
    LOOKED_UP(required, avs_get_var)                                                               \
    LOOKED_UP(required, avs_get_version)                                                           \
    CALLED(required, avs_get_video_info, const AVS_VideoInfo*, (AVS_Clip * clip))                  \
    CALLED(                                                                                        \
        required, avs_invoke, AVS_Value,                                                           \
        (AVS_ScriptEnvironment * env, const char* name, AVS_Value args, const char** arg_names))   \
    LOOKED_UP(required, avs_make_writable)                                                         \
    LOOKED_UP(required, avs_new_c_filter)                                                          \
    LOOKED_UP(required, avs_new_video_frame_a)                                                     \
    LOOKED_UP(required, avs_release_clip)                                                          \
    CALLED(required, avs_release_value, void, (AVS_Value value))                                   \
    CALLED(required, avs_release_video_frame, void, (AVS_VideoFrame * frame))                      \
    CALLED(required, avs_save_string, char*,                                                       \
           (AVS_ScriptEnvironment * env, const char* s, int length))                               \
    LOOKED_UP(required, avs_set_cache_hints)                                                       \
    CALLED(required, avs_set_global_var, int,                                                      \
           (AVS_ScriptEnvironment * env, const char* name, AVS_Value value))                       \
    LOOKED_UP(required, avs_set_memory_max)                                                        \
    LOOKED_UP(required, avs_set_to_clip)                                                           \
    CALLED(required, avs_set_var, int,                                                             \
           (AVS_ScriptEnvironment * env, const char* name, AVS_Value value))                       \
    LOOKED_UP(required, avs_set_working_dir)                                                       \
    LOOKED_UP(required, avs_sprintf)                                                               \
    LOOKED_UP(required, avs_subframe)                                                              \
    LOOKED_UP(required, avs_subframe_planar)                                                       \
    CALLED(required, avs_take_clip, AVS_Clip*, (AVS_Value value, AVS_ScriptEnvironment * env))     \
    LOOKED_UP(required, avs_vsprintf)                                                              \
    LOOKED_UP(required, avs_get_error)                                                             \
    CALLED(required, avs_is_yv24, int, (const AVS_VideoInfo* vi))                                  \
    CALLED(required, avs_is_yv16, int, (const AVS_VideoInfo* vi))                                  \
    CALLED(required, avs_is_yv12, int, (const AVS_VideoInfo* vi))                                  \
    LOOKED_UP(required, avs_is_yv411)                                                              \
    LOOKED_UP(required, avs_is_y8)                                                                 \
    LOOKED_UP(required, avs_is_color_space)                                                        \
    LOOKED_UP(required, avs_get_plane_width_subsampling)                                           \
    LOOKED_UP(required, avs_get_plane_height_subsampling)                                          \
    LOOKED_UP(required, avs_bits_per_pixel)                                                        \
    LOOKED_UP(required, avs_bytes_from_pixels)                                                     \
    LOOKED_UP(required, avs_row_size)                                                              \
    LOOKED_UP(required, avs_bmp_size)                                                              \
    CALLED(required, avs_get_pitch_p, int, (const AVS_VideoFrame* frame, int plane))               \
    CALLED(required, avs_get_row_size_p, int, (const AVS_VideoFrame* frame, int plane))            \
    CALLED(required, avs_get_height_p, int, (const AVS_VideoFrame* frame, int plane))              \
    CALLED(required, avs_get_read_ptr_p, const unsigned char*,                                     \
           (const AVS_VideoFrame* frame, int plane))                                               \
    LOOKED_UP(required, avs_is_writable)                                                           \
    LOOKED_UP(required, avs_get_write_ptr_p)                                                       \
    LOOKED_UP(optional, avs_is_rgb48)                                                              \
    LOOKED_UP(optional, avs_is_rgb64)                                                              \
    CALLED(optional, avs_is_444, int, (const AVS_VideoInfo* vi))                                   \
    CALLED(optional, avs_is_422, int, (const AVS_VideoInfo* vi))                                   \
    CALLED(optional, avs_is_420, int, (const AVS_VideoInfo* vi))                                   \
    LOOKED_UP(optional, avs_is_y)                                                                  \
    LOOKED_UP(optional, avs_is_yuva)                                                               \
    LOOKED_UP(optional, avs_is_planar_rgb)                                                         \
    LOOKED_UP(optional, avs_is_planar_rgba)                                                        \
    LOOKED_UP(optional, avs_num_components)                                                        \
    LOOKED_UP(optional, avs_component_size)                                                        \
    CALLED(optional, avs_bits_per_component, int, (const AVS_VideoInfo* vi))                       \
    LOOKED_UP(optional, avs_subframe_planar_a)                                                     \
    LOOKED_UP(optional, avs_copy_frame_props)                                                      \
    CALLED(optional, avs_get_frame_props_ro, const AVS_Map*,                                       \
           (AVS_ScriptEnvironment * env, const AVS_VideoFrame* frame))                             \
    LOOKED_UP(optional, avs_get_frame_props_rw)                                                    \
    LOOKED_UP(optional, avs_prop_num_keys)                                                         \
    LOOKED_UP(optional, avs_prop_get_key)                                                          \
    LOOKED_UP(optional, avs_prop_num_elements)                                                     \
    LOOKED_UP(optional, avs_prop_get_type)                                                         \
    CALLED(                                                                                        \
        optional, avs_prop_get_int, int64_t,                                                       \
        (AVS_ScriptEnvironment * env, const AVS_Map* map, const char* key, int index, int* error)) \
    CALLED(                                                                                        \
        optional, avs_prop_get_float, double,                                                      \
        (AVS_ScriptEnvironment * env, const AVS_Map* map, const char* key, int index, int* error)) \
    LOOKED_UP(optional, avs_prop_get_data)                                                         \
    LOOKED_UP(optional, avs_prop_get_data_size)                                                    \
    LOOKED_UP(optional, avs_prop_get_clip)                                                         \
    LOOKED_UP(optional, avs_prop_get_frame)                                                        \
    LOOKED_UP(optional, avs_prop_delete_key)                                                       \
    LOOKED_UP(optional, avs_prop_set_int)                                                          \
    LOOKED_UP(optional, avs_prop_set_float)                                                        \
    LOOKED_UP(optional, avs_prop_set_data)                                                         \
    LOOKED_UP(optional, avs_prop_set_clip)                                                         \
    LOOKED_UP(optional, avs_prop_set_frame)                                                        \
    LOOKED_UP(optional, avs_prop_get_int_array)                                                    \
    LOOKED_UP(optional, avs_prop_get_float_array)                                                  \
    LOOKED_UP(optional, avs_prop_set_int_array)                                                    \
    LOOKED_UP(optional, avs_prop_set_float_array)                                                  \
    LOOKED_UP(optional, avs_clear_map)                                                             \
    LOOKED_UP(optional, avs_new_video_frame_p)                                                     \
    LOOKED_UP(optional, avs_new_video_frame_p_a)                                                   \
    LOOKED_UP(optional, avs_get_env_property)                                                      \
    LOOKED_UP(optional, avs_get_var_try)                                                           \
    LOOKED_UP(optional, avs_get_var_bool)                                                          \
    LOOKED_UP(optional, avs_get_var_int)                                                           \
    LOOKED_UP(optional, avs_get_var_double)                                                        \
    LOOKED_UP(optional, avs_get_var_string)                                                        \
    LOOKED_UP(optional, avs_get_var_long)                                                          \
    LOOKED_UP(optional, avs_pool_allocate)                                                         \
    LOOKED_UP(optional, avs_pool_free)                                                             \
    LOOKED_UP(optional, avs_make_property_writable)                                                \
    LOOKED_UP(optional, avs_is_property_writable)                                                  \
    LOOKED_UP(optional, avs_video_frame_get_pixel_type)                                            \
    LOOKED_UP(optional, avs_video_frame_amend_pixel_type)                                          \
    CALLED(optional, avs_is_channel_mask_known, bool, (const AVS_VideoInfo* vi))                   \
    LOOKED_UP(optional, avs_set_channel_mask)                                                      \
    CALLED(optional, avs_get_channel_mask, unsigned int, (const AVS_VideoInfo* vi))                \
    LOOKED_UP(optional, avs_set_to_error)                                                          \
    LOOKED_UP(optional, avs_set_to_bool)                                                           \
    LOOKED_UP(optional, avs_set_to_int)                                                            \
    LOOKED_UP(optional, avs_set_to_string)                                                         \
    LOOKED_UP(optional, avs_set_to_float)                                                          \
    LOOKED_UP(optional, avs_set_to_long)                                                           \
    LOOKED_UP(optional, avs_set_to_double)                                                         \
    LOOKED_UP(optional, avs_set_to_array)                                                          \
    LOOKED_UP(optional, avs_set_to_void)                                                           \
    LOOKED_UP(optional, avs_get_as_error)                                                          \
    LOOKED_UP(optional, avs_get_as_array)                                                          \
    LOOKED_UP(optional, avs_get_as_bool)                                                           \
    LOOKED_UP(optional, avs_get_as_clip)                                                           \
    LOOKED_UP(optional, avs_get_as_int)                                                            \
    LOOKED_UP(optional, avs_get_as_string)                                                         \
    LOOKED_UP(optional, avs_get_as_float)                                                          \
    LOOKED_UP(optional, avs_get_as_long)                                                           \
    LOOKED_UP(optional, avs_get_array_size)                                                        \
    LOOKED_UP(optional, avs_get_array_elt)                                                         \
    LOOKED_UP(optional, avs_prop_get_int_saturated)                                                \
    LOOKED_UP(optional, avs_prop_get_float_saturated)                                              \
    LOOKED_UP(optional, avs_prop_get_data_type_hint)                                               \
    LOOKED_UP(optional, avs_prop_set_data_h)                                                       \
    LOOKED_UP(optional, avs_add_function_r)                                                        \
    LOOKED_UP(optional, avs_val_defined)                                                           \
    LOOKED_UP(optional, avs_val_is_clip)                                                           \
    LOOKED_UP(optional, avs_val_is_bool)                                                           \
    LOOKED_UP(optional, avs_val_is_int)                                                            \
    LOOKED_UP(optional, avs_val_is_long_strict)                                                    \
    LOOKED_UP(optional, avs_val_is_float)                                                          \
    LOOKED_UP(optional, avs_val_is_floatf_strict)                                                  \
    LOOKED_UP(optional, avs_val_is_string)                                                         \
    LOOKED_UP(optional, avs_val_is_array)                                                          \
    LOOKED_UP(optional, avs_val_is_error)                                                          \
    LOOKED_UP(optional, avs_acquire_global_lock)                                                   \
    LOOKED_UP(optional, avs_release_global_lock)                                                   \
    LOOKED_UP(optional, avs_get_cpu_flags_ex)
