// State of the test frame server and the helpers its entry points share: the trace, the
// handles it gives out (environments, values, clips, frames, property maps) and the checks
// it makes of its caller. Single-threaded, like the runner.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avs/avs_c_api.h"
#include "tests/fakeavs/fixture.h"

#if defined(__MINGW32__)
#define FAKEAVS_PRINTF_FORMAT __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#else
#define FAKEAVS_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#endif

namespace fakeavs {

// The open trace file, or null when QLV_FAKEAVS_TRACE was not set at load time.
extern std::FILE* trace_file;

// Appends one line (no newline in fmt) and flushes it at once: the runner may end the
// process without any clean-up right after a call.
void trace(const char* fmt, ...) FAKEAVS_PRINTF_FORMAT;

// Skips the formatting, and the evaluation of the arguments, when tracing is off.
#define FAKEAVS_TRACE(...)                                        \
    do {                                                          \
        if (::fakeavs::trace_file) ::fakeavs::trace(__VA_ARGS__); \
    } while (0)

// Load and unload of the library (constructor/destructor or DllMain). An unload that is part
// of the process ending is not traced and frees nothing.
void module_loaded();
void module_unloaded(bool process_ending);

// Body of every entry point the runner must never call.
[[noreturn]] void unexpected_call(const char* name);

struct Env {
    int interface_version = 10;
    int set_var_result = 1;
    std::optional<int> set_global_var_result;
    bool refuses_utf8_argument = false;
    // The global variables, as the texts a fixture's ${NAME} reads: the frame server's own
    // constants from the start, then what avs_set_global_var sets.
    Variables globals;
    // The copies avs_save_string made; they stay where they are until the server goes.
    std::deque<std::string> saved_strings;
};

// The global variables a new environment holds, the frame server's own constants.
Variables predefined_globals();

// One plane's bytes as a reader sees them, kept with the frame (or the clip, for
// "pattern static") so that buffers are reused instead of allocated per fetch.
struct PlaneData {
    std::vector<uint8_t> storage;
    const uint8_t* read_ptr = nullptr;
    PlaneGeometry shape{};  // geometry the storage was laid out for
    int page_offset = -1;   // and the fixture's plane_page_offset
    bool laid_out = false;  // storage holds that layout and its 0xEE padding
    bool filled = false;    // rows hold the pattern of the current frame
    // "unreadable_planes": row 0 of the plane of the frame in memory that cannot be read, made at
    // the first use and left to the process end.
    const uint8_t* unreadable = nullptr;
};

struct Clip {
    Fixture fx;
    bool has_error = false;  // avs_clip_get_error: text, or null when false
    std::string error;
    PlaneData static_planes[4];  // Y, U, V, A
    // "pattern static": the bytes of sample frames 0 .. kStaticAudioFrames - 1, prepared on the
    // first fetch; sample frame s then repeats sample frame s % kStaticAudioFrames.
    std::vector<uint8_t> static_audio;
    // "seek_drift": the frame a fetch after the last one asks for (a fetch of any other is a
    // seek), and the frame from which on fetches are exact again after the last seek.
    int64_t next_fetch = 0;
    int64_t drift_end = 0;
};

constexpr int64_t kStaticAudioFrames = 65536;

struct Frame;
struct Map {
    Frame* frame;
};

struct Frame {
    Frame() = default;
    Frame(const Frame&) = delete;  // its map points back at it
    Frame& operator=(const Frame&) = delete;

    Clip* clip = nullptr;
    int number = 0;
    bool outstanding = false;
    bool drifted = false;  // "seek_drift": its rows carry other bytes (kSeekDriftXor)
    Map map{this};
    PlaneData planes[4];  // Y, U, V, A
};

// A value handed out by avs_invoke that owns something the caller must release: a clip (key:
// the clip pointer) or a text (key: the text pointer).
struct Value {
    char type = 0;
    const void* key = nullptr;
    std::string text;
    bool released = false;
};

struct Server {
    std::vector<std::unique_ptr<Env>> envs;
    std::vector<std::unique_ptr<Value>> values;
    std::vector<std::unique_ptr<Clip>> clips;
    // Every frame ever made; released ones wait in `released` before reuse, so that a handle
    // used shortly after its release is still recognised as released.
    std::vector<std::unique_ptr<Frame>> frames;
    std::deque<Frame*> released;
    Fixture defaults;  // answers of the format queries before any clip exists
    // An environment was made from a fixture with "teardown hang".
    bool hangs_in_teardown = false;
    // A fixture with "process_end hang" was read.
    bool hangs_at_process_end = false;
    // What fixtures' commit_mib committed, kept until the server goes.
    std::vector<std::unique_ptr<char[]>> committed;
};

// Never returns: a teardown that hangs.
[[noreturn]] void hang();

// What a fixture makes the frame server do at a place ("load", "create_env", "import", "frame
// N" with `at` N, "audio N" for the fetch of `count` sample frames from `at` on): print on
// standard output ("stdout print"), remember to hang when the process ends ("process_end
// hang"), and end the process (a "crash" line for that place; for frames and audio, one whose
// frame or sample the call holds).
void act_on_fixture(const Fixture& fx, CrashPlace place, int64_t at = 0, int64_t count = 1);

// What a fixture's "locale" line makes Import do, as a plugin the script loads may: hand each
// name to setlocale(LC_ALL, NAME) until one is accepted, tracing every attempt, and for the
// accepted one the locale's decimal point ("setlocale LC_ALL "NAME" -> null", "setlocale
// LC_ALL "NAME" -> "RESULT" decimal_point=","").
void set_fixture_locale(const Fixture& fx);

// The Windows module's part of printing: WriteFile on STD_OUTPUT_HANDLE, and printf of the
// Universal C runtime where the variant has its helper DLL. Nothing on Linux.
void module_print(const char* line);
// Traces the settings of the process that a Windows worker makes: "process_settings
// error_mode=0xN dll_directory="TEXT"" (UTF-8); "process_settings none" on Linux.
void trace_process_settings();
// abort() (or exit(0) where `abort` is false) of the Universal C runtime through the helper
// DLL; where the variant has none, an ERROR line and the runner's own abort().
[[noreturn]] void ucrt_end(bool abort);

Server& server();

// Lookups of handles the caller passes in; null when the server never gave the handle out.
Env* find_env(const AVS_ScriptEnvironment* env);
Clip* find_clip(const AVS_Clip* clip);
Frame* find_frame(const AVS_VideoFrame* frame);
Frame* find_map_frame(const AVS_Map* map);
Value* find_value(const AVS_Value& value);

// Symbolic names of handles for the trace: "env", "clip", "frame<N>", "map<N>"; "null" for a
// null pointer and "unknown" for one the server never gave out.
struct Name {
    char text[40];
};
Name env_name(const AVS_ScriptEnvironment* env);
Name clip_name(const AVS_Clip* clip);
Name frame_name(const AVS_VideoFrame* frame);
Name map_name(const AVS_Map* map);

// "<type letter>:<payload>" of a value, as the trace prints arguments.
std::string describe_value(const AVS_Value& value);
// Type letter of a value as text (a number in brackets when it is not printable).
Name type_letter(const AVS_Value& value);
// Text between double quotes with \" \\ \n escaped, so that a trace line stays one line.
std::string quoted(const char* text);

// Checks that an environment argument is live; writes an ERROR line naming `call` if not.
Env* check_env(const AVS_ScriptEnvironment* env, const char* call);
// Checks a clip argument; null (after an ERROR line) when the server does not know it.
Clip* check_clip(const AVS_Clip* clip, const char* call);
// Checks a frame argument: null (after an ERROR line) when unknown; an ERROR line but the
// frame all the same when it was released already.
Frame* check_frame(const AVS_VideoFrame* frame, const char* call);

// Fixture whose format queries answer for vi: the clip that owns vi, else the newest clip,
// else the defaults.
const Fixture& query_fixture(const AVS_VideoInfo* vi, const char* call);

// Whether the fetch of frame n, which the clip's source is asked for now, gives other bytes
// (fixture "seek_drift"): moves the source's position to n, every call, failed fetches too.
bool fetch_drifts(Clip& clip, int n);

// Frame n of the clip, taken from the pool; outstanding until released. A drifted frame holds
// its bytes XORed with kSeekDriftXor.
Frame* acquire_frame(Clip& clip, int n, bool drifted = false);
void release_frame(Frame& frame);

// Read pointer of a plane (index 0..3) of the frame, preparing its bytes on first use. Null
// when the plane has no rows or its buffer cannot be allocated (an ERROR line says which). For
// a frame of "unreadable_planes" a pointer into memory that cannot be read.
const uint8_t* plane_read_ptr(Frame& frame, int index);

// Traces "<call> -> <value>" for a format query and returns the value.
int answer(const char* call, int value);

// Takes all the memory the process can still allocate, and keeps it until the process ends, so
// that the next allocation anyone makes fails ("exhaust_memory"); only where the address space
// is small (an ERROR line where it is not).
void exhaust_memory();

// Spends `rounds` rounds of arithmetic (a fixture's frame_cost) whose result the compiler
// cannot leave out.
void spend_frame_cost(int64_t rounds);

// Sets what avs_clip_get_error answers after a failed fetch.
void set_clip_error(Clip& clip, const Failure& failure);

}  // namespace fakeavs
