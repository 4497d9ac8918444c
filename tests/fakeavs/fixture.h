// The clip description of the test frame server: what a fixture file says, after parsing and
// after the format preset, the overrides and the derived plane geometry have been resolved.
// README.md beside this file is the reference of the text format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "avs/avs_c_api.h"

namespace fakeavs {

// Inclusive range of frame numbers a fixture line applies to; "*" is the whole int range.
struct FrameRange {
    int first = 0;
    int last = 0;
    bool contains(int n) const { return first <= n && n <= last; }
};

struct PlaneGeometry {
    int row_size = 0;
    int height = 0;
    int pitch = 0;
    int xor_mask = 0;  // every row byte of the plane XORed with this (0 to 255)
};

enum class PropKind { Int, Float, Data, Error };

// One "prop" or "prop_error" line. Readers take the last rule naming the key and the frame.
struct PropRule {
    FrameRange frames;
    std::string key;
    PropKind kind = PropKind::Int;
    std::vector<int64_t> ints;
    std::vector<double> floats;
    std::vector<std::string> data;
    int error = 0;  // PropKind::Error: the code written to the reader's error word
};

// A failing fetch: "fail_frame" (at is a frame number) or "fail_audio" (at is a sample frame).
struct Failure {
    int64_t at = 0;
    bool has_text = false;  // without a text the clip error is null afterwards
    std::string text;
};

enum class ImportResult { Clip, Error, Int, String, Bool, Void };

// What avs_create_script_environment does: hand out an environment, return null, or throw a
// C++ exception out of the C function.
enum class CreateEnv { Ok, Fail, Throw };

// Where the frame server ends the process ("crash" lines): while the library is loaded, in
// environment creation, in Import, in the fetch of a frame or of the audio holding a sample, or
// in the release of a frame. "stderr_lock" lines name the same places.
enum class CrashPlace { None, Load, CreateEnv, Import, Frame, Audio, Release };
// How: abort(), exit(0), a C++ exception out of the C function, a write through a null
// pointer, a stack that overflows; on Windows also abort() and exit(0) of the Universal C
// runtime, through the helper DLL of the variant ucrt_plugin.
enum class CrashKind { Abort, Exit, Throw, Segfault, StackOverflow, UcrtAbort, UcrtExit };

struct Crash {
    CrashPlace place = CrashPlace::None;
    int64_t at = 0;  // the frame, or the sample whose audio fetch ends the process
    CrashKind kind = CrashKind::Abort;
    // On a thread of the frame server's own, as a worker of Prefetch, while the thread that
    // called waits for it: the thread that holds standard error's lock where a "stderr_lock"
    // line took it, else a new one.
    bool on_thread = false;
    // On a thread of the frame server's own that the call does not wait for: a moment later,
    // whatever the calling thread does meanwhile.
    bool in_background = false;
};

// A place of the frame server's ("stderr_lock" lines): where a thread of its own takes standard
// error's lock and holds it until the process ends, as a plugin's thread in the middle of a
// logging call does.
struct Place {
    CrashPlace place = CrashPlace::None;
    int64_t at = 0;  // the frame, or a sample of the audio fetch
};

struct Fixture {
    AVS_VideoInfo vi{};
    // Answers of the format queries.
    int bits_per_component = 8;
    int is_420 = 0, is_422 = 0, is_444 = 0;
    int is_yv12 = 0, is_yv16 = 0, is_yv24 = 0;
    // Answers of the speaker-layout queries: the raw 32-bit value avs_is_channel_mask_known
    // returns (a C bool: only its low byte means anything) and the mask.
    uint32_t channel_mask_known = 0;
    uint32_t channel_mask = 0;
    PlaneGeometry planes[4];  // Y, U, V, A
    bool has_alpha = false;   // the format has an alpha plane (code 16)
    bool static_pattern = false;
    // "seek_drift K", K > 0: a fetch that is not of the frame after the previous fetch (the
    // first fetch is one unless it is of frame 0) is a seek, and the frames fetched from there
    // on, as long as each is the one after the last, carry other bytes (kSeekDriftXor) up to
    // the next multiple of K, where the source's key frame puts it right. 0: every fetch exact.
    int seek_drift = 0;
    // Rounds of arithmetic each avs_get_frame spends before it answers: a frame server that
    // costs CPU per frame, for the benchmark.
    int64_t frame_cost = 0;
    // "plane_page_offset N": every plane's lowest byte sits at offset N in a 4 KiB page, where
    // a copy of its rows may run at another speed (the benchmark places them). -1: where the
    // allocator puts it.
    int plane_page_offset = -1;

    std::vector<PropRule> props;
    std::vector<FrameRange> no_props;
    std::vector<Failure> frame_failures;
    std::vector<Failure> audio_failures;

    ImportResult import_result = ImportResult::Clip;
    std::string import_text;  // Error and String results
    int import_int = 0;       // Int and Bool results

    CreateEnv create_env = CreateEnv::Ok;
    // The interface version the environment speaks: avs_check_version answers 0 up to it.
    int interface_version = 10;
    int set_var_result = 1;
    // What avs_set_global_var answers in place of 1 (a new name) or 0 (a name it holds).
    std::optional<int> set_global_var_result;
    bool refuses_utf8_argument = false;  // Import knows no named argument utf8
    // An unload on request (FreeLibrary, dlclose) never returns, as with a plugin that hangs in
    // its unload; the teardown at process end does.
    bool hangs_in_teardown = false;
    // Memory Import commits before it hands out the clip, in MiB.
    int commit_mib = 0;
    // Lines printed on standard output, as plugins print, from environment creation, Import
    // and every frame and audio fetch.
    bool prints_to_stdout = false;
    // The library's code that runs when the process ends (DLL_PROCESS_DETACH on Windows, its
    // destructor in exit() on Linux) never returns.
    bool hangs_at_process_end = false;
    Crash crash;
    Place stderr_lock;
    // The frames whose planes lie in memory that cannot be read from a row on, though their
    // pointers are given out as any other's.
    struct Unreadable {
        FrameRange frames;
        int from_row = 0;
    };
    std::vector<Unreadable> unreadable_planes;
    // The fetch of this frame, once it has handed the frame out, takes all the memory the
    // process can still allocate (-1: none does).
    int64_t exhausts_memory_at = -1;
    // Environment creation traces the process settings a Windows worker makes (its error mode
    // and DLL directory).
    bool reports_process_settings = false;
    // Locale names Import hands to setlocale(LC_ALL, NAME) in turn, until one is accepted, as a
    // plugin the script loads may do.
    std::vector<std::string> locales;
};

// Parses fixture text. On failure returns false with `error` set to
// "fixture <path>:<line>: <what>" (without ":<line>" for problems of the whole file).
bool parse_fixture(const std::string& text, const std::string& path, Fixture& out,
                   std::string& error);

// Files by name, per OS (module_*.cpp): on Windows a UTF-8 name is opened by its UTF-16 form,
// a narrow one as the ANSI functions take it; elsewhere names are bytes.
std::FILE* open_named_file(const char* path, bool utf8);
// The fixture named by QLV_FAKEAVS_FIXTURE (on Windows read as UTF-16 and given in UTF-8),
// or false when it is unset or empty.
bool fixture_from_environment(std::string& path, bool& utf8);

// Global variables of an environment by name, each as the text a fixture reads for it.
using Variables = std::vector<std::pair<std::string, std::string>>;

// The text of a variable whose name matches `name` without regard to case, as the script
// language matches names; null when there is none.
const std::string* find_variable(const Variables& variables, const std::string& name);

// Puts the value of each variable a fixture names as ${NAME} in its place. With no variables
// (null: the environment does not exist yet) a line that names one is left out whole, so that
// the settings read before the import never depend on one. False, with `error` set to
// "fixture <path>:<line>: <what>", for a name that is not set or a ${ without its }.
bool expand_variables(std::string& text, const Variables* variables, const std::string& path,
                      std::string& error);

// Reads and parses the fixture file at path (a UTF-8 name where utf8 is set, which matters on
// Windows only), its variables expanded first; a file that cannot be read is an error too.
bool load_fixture(const char* path, bool utf8, const Variables* variables, Fixture& out,
                  std::string& error);

// Plane code of the alpha plane, beside AVS_PLANAR_Y, _U and _V.
constexpr int kPlanarA = 16;

// Plane index 0, 1, 2 of plane code 1 (Y), 2 (U), 4 (V), and 3 of code 16 (A) where the format
// has an alpha plane; -1 for any other code (a caller mistake).
inline int plane_index(const Fixture& fx, int plane_code) {
    return plane_code == 1                          ? 0
           : plane_code == 2                        ? 1
           : plane_code == 4                        ? 2
           : plane_code == kPlanarA && fx.has_alpha ? 3
                                                    : -1;
}

// Bytes of one sample of an audio sample type code; 0 for codes that name no type.
int bytes_per_sample(int sample_type);

// Per OS (module_*.cpp): `size` bytes of memory, kept until the process ends, of which the
// first `readable` (a multiple of 4096) can be read and written and the rest cannot be touched
// at all (PROT_NONE, PAGE_NOACCESS); null when it cannot be had.
uint8_t* partly_unreadable_memory(std::size_t size, std::size_t readable);
// Takes standard error's lock of the C runtime (flockfile on Linux, _lock_file on Windows) for
// the calling thread.
void lock_standard_error();
// Why this process must not take all the memory it can get ("exhaust_memory"): its address
// space has no limit that keeps that small (on Linux none is set with RLIMIT_AS; 64-bit Windows
// gives 128 TiB); null where it may.
const char* unlimited_address_space();

}  // namespace fakeavs
