// The entry points every variant of the test frame server exports: the required ones of the
// runner's list. Each traces its call (see README.md) and checks what the caller hands in.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "tests/fakeavs/entry_points.h"
#include "tests/fakeavs/pattern.h"

using namespace fakeavs;

// Pastes the row's class onto "required_", so only rows of class required get the aborting
// FAKEAVS_STUB body in this file.
#define FAKEAVS_STUB_IF_REQUIRED(cls, name) FAKEAVS_STUB_IF_required_##cls(name)
// Rows with a signature are skipped, since this file and entry_optional.cpp define those by hand.
AVS_ENTRY_POINTS(FAKEAVS_SKIP_CALLED, FAKEAVS_STUB_IF_REQUIRED)

namespace {

// The whole value is zeroed first, so the union bytes and array_size a type does not set read as
// 0.
AVS_Value plain_value(char type) {
    AVS_Value v;
    std::memset(&v, 0, sizeof v);
    v.type = type;
    return v;
}

// A value that owns a text ('e' or 's'); the text lives in the server until unload.
AVS_Value text_value(char type, const std::string& text) {
    // The record lives in a unique_ptr, so moving it into server().values moves only the pointer;
    // the text's c_str() stays where it was, and key and d.string hand out that same pointer.
    auto record = std::make_unique<Value>();
    record->type = type;
    record->text = text;
    record->key = record->text.c_str();
    AVS_Value v = plain_value(type);
    v.d.string = record->text.c_str();
    server().values.push_back(std::move(record));
    return v;
}

// The Clip gets its own copy of the fixture and is owned by server().clips; the value record is
// keyed by the Clip's address, which is what avs_take_clip later hands back.
AVS_Value clip_value(const Fixture& fx) {
    Server& s = server();
    s.clips.push_back(std::make_unique<Clip>());
    Clip* clip = s.clips.back().get();
    clip->fx = fx;
    auto record = std::make_unique<Value>();
    record->type = 'c';
    record->key = clip;
    s.values.push_back(std::move(record));
    AVS_Value v = plain_value('c');
    v.d.clip = clip;
    return v;
}

// The script path of an Import call: one string, given alone or as a one-element array, or an
// array of the path and the named argument utf8 (names {null, "utf8"}), which says whether the
// path is UTF-8.
const char* import_path(const AVS_Value& args, const char** names, bool& utf8) {
    // Accepted shapes: a lone 's'; an 'a' of one 's' with names null or {null}; an 'a' of the path
    // and a 'b' with names {null, "utf8"}. Any other shape, a named first element or an array with
    // a null d.array, gives nullptr.
    utf8 = false;
    const AVS_Value* values = &args;
    int count = 1;
    if (args.type == 'a') {
        values = args.d.array;
        count = values ? args.array_size : 0;
    }
    if (count < 1 || values[0].type != 's' || (names && names[0])) return nullptr;
    if (count == 1) return values[0].d.string;
    if (count != 2 || !names || !names[1] || std::strcmp(names[1], "utf8") != 0 ||
        values[1].type != 'b') {
        return nullptr;
    }
    utf8 = values[1].d.boolean != 0;
    return values[0].d.string;
}

// The argument names of an invoke as the trace shows them: null, or one per value in brackets.
std::string describe_names(const AVS_Value& args, const char** names) {
    // Example: two values named {null, "utf8"} are traced as "[null,utf8]".
    if (!names) return "null";
    const int count = args.type == 'a' ? args.array_size : 1;
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        text += names[i] ? names[i] : "null";
    }
    return text + "]";
}

// Reads the fixture named by the path and turns its import_result into the value Import returns;
// only a Clip result goes on to commit memory and make a clip.
AVS_Value import(const Env* env, const AVS_Value& args, const char** names) {
    bool utf8 = false;
    const char* path = import_path(args, names, utf8);
    if (!path) {
        return text_value('e',
                          "Import: expected the script path, alone or with the named argument "
                          "utf8");
    }
    // Any names array at all is refused when the environment says so, even {null} with a lone
    // path.
    if (names && env && env->refuses_utf8_argument) {
        return text_value('e', "Import does not have a named argument \"utf8\"");
    }
    Fixture fx;
    std::string error;
    const Variables no_variables;
    // The fixture is read with the environment's globals; without an environment it gets an empty
    // set of variables.
    if (!load_fixture(path, utf8, env ? &env->globals : &no_variables, fx, error)) {
        return text_value('e', error);
    }
    // Plugins load while the script runs (LoadPlugin, or the autoloading at its first call of
    // a function), and a plugin may set the process's locale as it starts.
    set_fixture_locale(fx);
    // A crash the fixture asks for at Import happens after the locale is set and before any result
    // is made.
    act_on_fixture(fx, CrashPlace::Import);
    switch (fx.import_result) {
        case ImportResult::Error: return text_value('e', fx.import_text);
        case ImportResult::String: return text_value('s', fx.import_text);
        case ImportResult::Int: {
            AVS_Value v = plain_value('i');
            v.d.integer = fx.import_int;
            return v;
        }
        case ImportResult::Bool: {
            AVS_Value v = plain_value('b');
            // Only the low byte of import_int survives the cast to char.
            v.d.boolean = static_cast<char>(fx.import_int);
            return v;
        }
        case ImportResult::Void: return plain_value('v');
        case ImportResult::Clip: break;
    }
    // Committed in blocks, as a script's filters take their memory, so that the address space
    // runs out rather than one contiguous range.
    constexpr std::size_t kBlock = std::size_t{16} << 20;
    // The memory is committed in steps of 16 MiB, rounded up: commit_mib 40 takes blocks at 0, 16
    // and 32, which is 48 MiB. The blocks stay in server().committed, so they remain committed; a
    // failed block reports how many MiB were reached.
    for (int mib = 0; mib < fx.commit_mib; mib += 16) {
        char* block = new (std::nothrow) char[kBlock];
        if (!block) {
            return text_value('e', "fake frame server: committed " + std::to_string(mib) +
                                       " MiB of " + std::to_string(fx.commit_mib) + ", no more");
        }
        server().committed.emplace_back(block);
    }
    return clip_value(fx);
}

enum class PlaneField { Pitch, RowSize, Height };

// The plane index of a plane code for the frame's format, or -1 after an ERROR line for a code
// the format has no plane for: 1, 2 and 4 always name one (absent planes of grey and packed
// formats answer 0), 16 only where the format has an alpha plane.
int checked_plane(const Frame& f, int plane, const char* call) {
    // An unknown plane code is only traced here; the -1 goes back so that each caller answers 0 or
    // null.
    const int index = plane_index(f.clip->fx, plane);
    if (index < 0 && f.clip->fx.has_alpha) {
        FAKEAVS_TRACE("ERROR %s: plane %d is not Y (1), U (2), V (4) or A (16)", call, plane);
    } else if (index < 0) {
        FAKEAVS_TRACE("ERROR %s: plane %d is not Y (1), U (2) or V (4)", call, plane);
    }
    return index;
}

// A bad frame or plane gives 0; otherwise the field is read from the fixture's plane geometry, the
// same for every frame of the clip.
int plane_field(const AVS_VideoFrame* frame, int plane, const char* call, PlaneField field) {
    Frame* f = check_frame(frame, call);
    const int index = f ? checked_plane(*f, plane, call) : -1;
    int value = 0;
    if (index >= 0) {
        const PlaneGeometry& g = f->clip->fx.planes[index];
        value = field == PlaneField::Pitch     ? g.pitch
                : field == PlaneField::RowSize ? g.row_size
                                               : g.height;
    }
    FAKEAVS_TRACE("%s %s %d -> %d", call, frame_name(frame).text, plane, value);
    return value;
}

// Sample frames [start, start + count) of the clip's audio as the pattern defines them.
void fill_audio(uint8_t* out, int64_t start, int64_t count, int sample_type, int channels,
                int block) {
    // Each sample frame fills one block of channels × bytes per sample. Float writes 4 bytes per
    // channel; the other types are filled byte by byte, by position in the block (int16 stereo:
    // bytes 0 to 3).
    for (int64_t s = 0; s < count; ++s, out += block) {
        if (sample_type == AVS_SAMPLE_FLOAT) {
            for (int ch = 0; ch < channels; ++ch) {
                const float v = fake_audio_float(start + s, ch);
                std::memcpy(out + ch * 4, &v, 4);
            }
        } else {
            for (int b = 0; b < block; ++b) out[b] = fake_audio_byte(start + s, b);
        }
    }
}

}  // namespace

extern "C" {

// The fixture is read again for each environment; if none is named, or it fails to load, a default
// Fixture is used and the setup carries on.
AVS_ScriptEnvironment* AVSC_CC avs_create_script_environment(int version) {
    // What must be known before the script is imported comes from the fixture named in the
    // environment, read again for every environment.
    Fixture fx;
    std::string path;
    bool utf8 = false;
    if (fixture_from_environment(path, utf8)) {
        std::string error;
        if (!load_fixture(path.c_str(), utf8, nullptr, fx, error)) {
            fx = Fixture();
            FAKEAVS_TRACE("ERROR avs_create_script_environment: %s", error.c_str());
        }
    }
    if (fx.reports_process_settings) trace_process_settings();
    act_on_fixture(fx, CrashPlace::CreateEnv);
    // Fail returns null through the C interface, while Throw lets a C++ exception leave it, so the
    // runner has to cope with both.
    if (fx.create_env == CreateEnv::Fail) {
        FAKEAVS_TRACE("avs_create_script_environment %d -> null", version);
        return nullptr;
    }
    if (fx.create_env == CreateEnv::Throw) {
        // As a C++ frame server does when it cannot set itself up, past its C interface.
        FAKEAVS_TRACE("avs_create_script_environment %d -> throw", version);
        throw std::logic_error("fake frame server: cannot create the environment");
    }
    // The server owns the Env and the handle is its address. The settings are copied from the
    // fixture, and hangs_in_teardown, once any environment asks for it, stays set for the whole
    // server.
    server().envs.push_back(std::make_unique<Env>());
    Env* env = server().envs.back().get();
    env->interface_version = fx.interface_version;
    env->set_var_result = fx.set_var_result;
    env->set_global_var_result = fx.set_global_var_result;
    env->globals = predefined_globals();
    env->refuses_utf8_argument = fx.refuses_utf8_argument;
    if (fx.hangs_in_teardown) server().hangs_in_teardown = true;
    FAKEAVS_TRACE("avs_create_script_environment %d -> env", version);
    return reinterpret_cast<AVS_ScriptEnvironment*>(env);
}

int AVSC_CC avs_check_version(AVS_ScriptEnvironment* env, int version) {
    const Env* e = check_env(env, "avs_check_version");
    // -1 only when the asked version is above the environment's interface_version (interface 8,
    // version 9 → -1); an unknown environment answers 0.
    const int result = e && version > e->interface_version ? -1 : 0;
    FAKEAVS_TRACE("avs_check_version %s %d -> %d", env_name(env).text, version, result);
    return result;
}

int AVSC_CC avs_set_var(AVS_ScriptEnvironment* env, const char* name, AVS_Value value) {
    Env* e = check_env(env, "avs_set_var");
    // Nothing is stored: the answer is the fixture's set_var_result, or 1 when the environment is
    // unknown.
    const int result = e ? e->set_var_result : 1;
    FAKEAVS_TRACE("avs_set_var %s %s %s -> %d", env_name(env).text, name ? name : "null",
                  describe_value(value).c_str(), result);
    return result;
}

char* AVSC_CC avs_save_string(AVS_ScriptEnvironment* env, const char* s, int length) {
    Env* e = check_env(env, "avs_save_string");
    // A null text returns null without saving anything; so does an unknown environment further on.
    if (!s) {
        FAKEAVS_TRACE("ERROR avs_save_string: null text");
        FAKEAVS_TRACE("avs_save_string %s null %d", env_name(env).text, length);
        return nullptr;
    }
    // Length -1: up to the terminating zero.
    const std::string text(s, length < 0 ? std::strlen(s) : static_cast<std::size_t>(length));
    char* copy = nullptr;
    if (e) {
        e->saved_strings.push_back(text);
        copy = e->saved_strings.back().data();
    }
    FAKEAVS_TRACE("avs_save_string %s %s %d", env_name(env).text, quoted(text.c_str()).c_str(),
                  length);
    return copy;
}

int AVSC_CC avs_set_global_var(AVS_ScriptEnvironment* env, const char* name, AVS_Value value) {
    Env* e = check_env(env, "avs_set_global_var");
    // The answer defaults to 1 and stays 1 for a null name or an unknown environment.
    int result = 1;
    if (!name) {
        FAKEAVS_TRACE("ERROR avs_set_global_var: null name");
    } else if (e) {
        // The frame server keeps the pointer of a string, not the text, so it must be a copy
        // that lives as long as the environment.
        bool saved = value.type != 's';
        // Pointer identity, not text, decides: the same text at another address still counts as
        // not saved, while a non-string value always counts as saved.
        for (const std::string& text : e->saved_strings) saved |= value.d.string == text.c_str();
        if (!saved) {
            FAKEAVS_TRACE(
                "ERROR avs_set_global_var: the string value of %s was not made by avs_save_string",
                name);
        }
        const std::string text =
            value.type == 's' && value.d.string ? value.d.string : describe_value(value);
        std::string* known = const_cast<std::string*>(find_variable(e->globals, name));
        if (known) {
            *known = text;
        } else {
            e->globals.emplace_back(name, text);
        }
        // Without a fixture override, replacing a known global answers 0 and adding a new one
        // answers 1.
        result = e->set_global_var_result.value_or(known ? 0 : 1);
    }
    FAKEAVS_TRACE("avs_set_global_var %s %s %s -> %d", env_name(env).text, name ? name : "null",
                  describe_value(value).c_str(), result);
    return result;
}

AVS_Value AVSC_CC avs_invoke(AVS_ScriptEnvironment* env, const char* name, AVS_Value args,
                             const char** arg_names) {
    const Env* e = check_env(env, "avs_invoke");
    AVS_Value result;
    // Import is the only function this server knows; any other name, null included, comes back as
    // an error value.
    if (name && std::strcmp(name, "Import") == 0) {
        result = import(e, args, arg_names);
    } else {
        result = text_value(
            'e', std::string("fake frame server: no function ") + (name ? name : "(null)"));
    }
    FAKEAVS_TRACE("avs_invoke %s %s %s names:%s -> %s", env_name(env).text, name ? name : "null",
                  describe_value(args).c_str(), describe_names(args, arg_names).c_str(),
                  type_letter(result).text);
    return result;
}

// A released clip value is traced as an error but still gives its clip; a value of another type,
// or one the server never handed out, gives null.
AVS_Clip* AVSC_CC avs_take_clip(AVS_Value value, AVS_ScriptEnvironment* env) {
    check_env(env, "avs_take_clip");
    AVS_Clip* clip = nullptr;
    Value* v = find_value(value);
    if (value.type != 'c') {
        FAKEAVS_TRACE("ERROR avs_take_clip: value of type %s is not a clip",
                      type_letter(value).text);
    } else if (!v) {
        FAKEAVS_TRACE("ERROR avs_take_clip: clip value that the server did not hand out");
    } else {
        if (v->released) FAKEAVS_TRACE("ERROR avs_take_clip: clip value used after its release");
        clip = static_cast<AVS_Clip*>(const_cast<void*>(v->key));
    }
    FAKEAVS_TRACE("avs_take_clip %s -> %s", type_letter(value).text, clip_name(clip).text);
    return clip;
}

void AVSC_CC avs_release_value(AVS_Value value) {
    // Only clip, string and error values have records; releasing any other type is just traced.
    if (value.type == 'c' || value.type == 's' || value.type == 'e') {
        Value* v = find_value(value);
        if (!v) {
            FAKEAVS_TRACE("ERROR avs_release_value: %s value that the server did not hand out",
                          type_letter(value).text);
        } else if (v->released) {
            FAKEAVS_TRACE("ERROR avs_release_value: %s value released twice",
                          type_letter(value).text);
        } else {
            // The record is kept, so a second release can be recognised as a double release.
            v->released = true;
            // The text stays allocated, but a caller that prints it after the release shows
            // '#'s instead of the message.
            std::fill(v->text.begin(), v->text.end(), '#');
        }
    }
    FAKEAVS_TRACE("avs_release_value %s", type_letter(value).text);
}

const AVS_VideoInfo* AVSC_CC avs_get_video_info(AVS_Clip* clip) {
    Clip* c = check_clip(clip, "avs_get_video_info");
    FAKEAVS_TRACE("avs_get_video_info %s", clip_name(clip).text);
    // The info points into the Clip's own fixture copy, so it lives as long as the clip.
    return c ? &c->fx.vi : nullptr;
}

const char* AVSC_CC avs_clip_get_error(AVS_Clip* clip) {
    Clip* c = check_clip(clip, "avs_clip_get_error");
    // Null until the clip's has_error is set.
    const char* text = c && c->has_error ? c->error.c_str() : nullptr;
    FAKEAVS_TRACE("avs_clip_get_error %s -> %s", clip_name(clip).text,
                  text ? quoted(text).c_str() : "null");
    return text;
}

AVS_VideoFrame* AVSC_CC avs_get_frame(AVS_Clip* clip, int n) {
    Clip* c = check_clip(clip, "avs_get_frame");
    Frame* frame = nullptr;
    if (c) {
        // A frame outside the range is only traced; the fetch goes ahead.
        if (n < 0 || n >= c->fx.vi.num_frames) {
            FAKEAVS_TRACE("ERROR avs_get_frame: frame %d outside 0..%d", n,
                          c->fx.vi.num_frames - 1);
        }
        // The order is fixed: crash action, drift check, frame cost, and only then the failure
        // check, so a failing frame still costs its time.
        act_on_fixture(c->fx, CrashPlace::Frame, n);
        const bool drifted = fetch_drifts(*c, n);
        const std::vector<Failure>& failures = c->fx.frame_failures;
        // Of several lines for one frame the last counts.
        auto failure = std::find_if(failures.rbegin(), failures.rend(),
                                    [n](const Failure& f) { return f.at == n; });
        spend_frame_cost(c->fx.frame_cost);
        // A failure line for this frame gives a null frame and records the clip's error; otherwise
        // the frame is acquired.
        if (failure != failures.rend()) {
            set_clip_error(*c, *failure);
        } else {
            frame = acquire_frame(*c, n, drifted);
        }
    }
    auto* handle = reinterpret_cast<AVS_VideoFrame*>(frame);
    FAKEAVS_TRACE("avs_get_frame %s %d -> %s", clip_name(clip).text, n, frame_name(handle).text);
    // Runs after the fetch's trace line is written, and only for a frame actually handed out; a
    // negative exhausts_memory_at turns it off.
    if (frame && c->fx.exhausts_memory_at >= 0 && c->fx.exhausts_memory_at == n) {
        FAKEAVS_TRACE("exhaust_memory frame %d", n);
        exhaust_memory();
    }
    return handle;
}

void AVSC_CC avs_release_video_frame(AVS_VideoFrame* frame) {
    Frame* f = find_frame(frame);
    // The crash action for a release runs only for an outstanding frame, and before it is
    // released.
    if (f && f->outstanding) act_on_fixture(f->clip->fx, CrashPlace::Release, f->number);
    if (!f) {
        FAKEAVS_TRACE("ERROR avs_release_video_frame: frame %s was never handed out",
                      frame_name(frame).text);
    } else if (!f->outstanding) {
        FAKEAVS_TRACE("ERROR avs_release_video_frame: frame%d released twice", f->number);
    } else {
        release_frame(*f);
    }
    FAKEAVS_TRACE("avs_release_video_frame %s", frame_name(frame).text);
}

const unsigned char* AVSC_CC avs_get_read_ptr_p(const AVS_VideoFrame* frame, int plane) {
    Frame* f = check_frame(frame, "avs_get_read_ptr_p");
    const int index = f ? checked_plane(*f, plane, "avs_get_read_ptr_p") : -1;
    // An unknown frame or plane gives a null pointer.
    const uint8_t* ptr = index >= 0 ? plane_read_ptr(*f, index) : nullptr;
    FAKEAVS_TRACE("avs_get_read_ptr_p %s %d", frame_name(frame).text, plane);
    return ptr;
}

int AVSC_CC avs_get_pitch_p(const AVS_VideoFrame* frame, int plane) {
    return plane_field(frame, plane, "avs_get_pitch_p", PlaneField::Pitch);
}

int AVSC_CC avs_get_row_size_p(const AVS_VideoFrame* frame, int plane) {
    return plane_field(frame, plane, "avs_get_row_size_p", PlaneField::RowSize);
}

int AVSC_CC avs_get_height_p(const AVS_VideoFrame* frame, int plane) {
    return plane_field(frame, plane, "avs_get_height_p", PlaneField::Height);
}

int AVSC_CC avs_get_audio(AVS_Clip* clip, void* buf, int64_t start, int64_t count) {
    Clip* c = check_clip(clip, "avs_get_audio");
    // 1 means failure; it changes to 0 only once no audio failure line applies.
    int result = 1;
    if (c) {
        const AVS_VideoInfo& vi = c->fx.vi;
        const int64_t total = vi.num_audio_samples;
        // An out-of-range request is only traced; the fetch is still served.
        if (start < 0 || count < 0 || start > total || count > total - start) {
            FAKEAVS_TRACE("ERROR avs_get_audio: samples %" PRId64 "+%" PRId64
                          " outside 0..%" PRId64,
                          start, count, total);
        }
        act_on_fixture(c->fx, CrashPlace::Audio, start, count);
        const std::vector<Failure>& failures = c->fx.audio_failures;
        // The first failure line whose sample lies in [start, start + count) applies. With a
        // failure at 1000, start 960 and count 48, 1000 − 960 = 40 < 48, so it fails; a count of 0
        // never fails.
        auto failure = std::find_if(failures.begin(), failures.end(), [&](const Failure& f) {
            return count > 0 && f.at >= start && f.at - start < count;
        });
        if (failure != failures.end()) {
            set_clip_error(*c, *failure);
        } else {
            result = 0;
            const int sample_bytes = bytes_per_sample(vi.sample_type);
            // A negative channel count makes the block 0, so the call succeeds and writes nothing.
            const int channels = vi.nchannels > 0 ? vi.nchannels : 0;
            const int block = channels * sample_bytes;
            // A null buffer is traced, yet the answer stays 0.
            if (count > 0 && block > 0 && !buf) {
                FAKEAVS_TRACE("ERROR avs_get_audio: null buffer");
            } else if (count > 0 && block > 0 && c->fx.static_pattern) {
                // Prepared once, then only copied: the fetch costs what a real frame server's
                // cheapest fetch would.
                if (c->static_audio.empty()) {
                    // Made once per clip and kept. Later fetches copy from it, wrapping at
                    // kStaticAudioFrames: a request that starts 10 frames before the end copies
                    // those 10, then goes on from frame 0.
                    c->static_audio.resize(static_cast<std::size_t>(kStaticAudioFrames * block));
                    fill_audio(c->static_audio.data(), 0, kStaticAudioFrames, vi.sample_type,
                               channels, block);
                }
                auto* out = static_cast<uint8_t*>(buf);
                for (int64_t s = start; s < start + count;) {
                    const int64_t at = s % kStaticAudioFrames;
                    const int64_t n = std::min(kStaticAudioFrames - at, start + count - s);
                    std::memcpy(out, c->static_audio.data() + at * block,
                                static_cast<std::size_t>(n * block));
                    out += n * block;
                    s += n;
                }
            } else if (count > 0 && block > 0) {
                fill_audio(static_cast<uint8_t*>(buf), start, count, vi.sample_type, channels,
                           block);
            }
        }
    }
    FAKEAVS_TRACE("avs_get_audio %s %" PRId64 " %" PRId64 " -> %d", clip_name(clip).text, start,
                  count, result);
    return result;
}

// The YV queries answer from the fixture, in the same way as the optional format queries.
int AVSC_CC avs_is_yv12(const AVS_VideoInfo* vi) {
    return answer("avs_is_yv12", query_fixture(vi, "avs_is_yv12").is_yv12);
}

int AVSC_CC avs_is_yv16(const AVS_VideoInfo* vi) {
    return answer("avs_is_yv16", query_fixture(vi, "avs_is_yv16").is_yv16);
}

int AVSC_CC avs_is_yv24(const AVS_VideoInfo* vi) {
    return answer("avs_is_yv24", query_fixture(vi, "avs_is_yv24").is_yv24);
}

}  // extern "C"
