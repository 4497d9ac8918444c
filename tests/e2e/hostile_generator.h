// The hostile sweep's generator: from a seed, one run of the runner over a clip whose values a
// misbehaving frame server could hand over (frame counts, sizes, plane geometry of every plane
// the format has, alpha included, audio fields, sample types, property types, import results),
// in one of the forms that run a script, with the options the command line allows before it
// (--range, --timecodes, --frame-hashes, --arg) and now and then a command line it refuses,
// standard output to a file (after bytes of the caller's own, or opened for appending), a pipe
// or nowhere, together with what the oracle needs to know of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

namespace e2e {

enum class Mode {
    Validate,
    ValidateReal,
    CheckSource,
    Y4m,
    Y4mSkipDrop,
    Mkv,
    MkvSkipDrop,
    Wav,
    W64,
    Info
};

bool is_validation(Mode mode);
bool is_y4m(Mode mode);
bool is_mkv(Mode mode);
// The forms that fetch frames: those --range and --frame-hashes may come before.
bool is_frame_form(Mode mode);

// A preset of the test frame server's fixtures (tests/fakeavs/README.md): the answers it gives
// unless a fixture line overrides them.
struct Preset {
    const char* name;
    uint32_t pixel_type;
    int bits;
    int family;            // 420, 422, 444, or 0: avs_is_420/422/444 all answer 0
    int yv;                // 12, 16, 24: the one avs_is_yvNN that answers 1; 0 none
    bool alpha;            // a plane A
    int planes;            // Y alone (grey, packed) or Y, U and V
    int shift_w, shift_h;  // U and V's subsampling
    int packed_bytes;      // bytes a pixel of a packed format; 0 for planar ones
};
const Preset& preset_named(const std::string& name);

// A file beside the run's output (--timecodes, --frame-hashes).
struct SideFile {
    bool given = false;
    enum Where { InFolder, MissingFolder, FullDevice };
    Where where = InFolder;
    std::string path;    // as the command line names it, {dir} for the case folder
    bool stale = false;  // a file of kStaleSideFile was there before the run
};
// What a side file held before the run, where the generator put one there.
extern const char* const kStaleSideFile;

// What the generator decided, for the oracle.
struct SweepFacts {
    Mode mode = Mode::Validate;
    bool csv = false;          // a CSV in the case folder ({csv})
    bool csv_full = false;     // the CSV path leads to a full device
    bool csv_missing = false;  // the CSV path is in a folder that does not exist
    Output output = Output::Captured;
    std::string stdout_prefix;  // what the file standard output goes to holds before the run
    // Outcomes decided before any clip value matters, in the order the runner meets them: the
    // command line, the environment, the validation variable, the script arguments, the import.
    enum Early {
        None,
        Usage,            // a command line of no form
        ArgumentRefused,  // an --arg the command line refuses
        BadRate,          // --y4m-skip-drop with a rate that reads as 0
        RangeReversed,    // a --range whose first frame comes after its last
        SharedOutputs,    // two outputs that are one file, or one that is standard output's
        EnvFails,
        OldInterface,
        SetVarRefused,
        GlobalRefused,  // the frame server refuses an --arg variable
        ImportError,
        NotAClip
    };
    Early early = None;
    // Its message, where the generator knows it (not the fixture reader's, which names the
    // fixture's path).
    std::optional<std::string> early_message;

    // The clip as the frame server describes it.
    std::string preset = "yv12";
    int32_t pixel_type = 0;         // avs_get_video_info's answer
    bool pixel_type_given = false;  // a pixel_type line overrides the preset's
    int bits = 8;                   // avs_bits_per_component's answer
    int is_420 = 0, is_422 = 0, is_444 = 0, is_yv12 = 0, is_yv16 = 0, is_yv24 = 0;
    int width = 0, height = 0, frames = 0;
    uint32_t fps_num = 0, fps_den = 0;
    int audio_rate = 0, channels = 0;
    int64_t audio_samples = 0;
    std::string sample_type;    // as the fixture names it
    int sample_code = 0;        // the frame server's code for it
    bool layout_known = false;  // the frame server says it knows the speaker layout
    uint32_t channel_mask = 0;
    bool static_pattern = false;

    // The command line.
    uint32_t stream_fps_num = 0, stream_fps_den = 0;  // --y4m-skip-drop's, as the runner reads them
    std::optional<std::pair<int64_t, int64_t>> range;  // --range FIRST LAST, as read
    SideFile timecodes, hashes;
    // The refusal of outputs that are one file, {dir} for the case folder; "" where none are.
    std::string shared_outputs;
    std::string expected_id;  // --check-source's argument
    std::string description;  // the command line and the fixture, for failure messages
};

struct SweepCase {
    Case run;  // checks nothing by itself: the oracle judges what it leaves
    SweepFacts facts;
};

// The run the seed stands for; the same seed always gives the same run.
SweepCase generate_sweep_case(uint64_t seed);

// The first sample at or after frame `frame`'s time at the clip's rate, as a Matroska range
// places its sound: ceil(frame * fps_den * rate / fps_num), at most `samples`.
int64_t nominal_sample(int64_t frame, uint32_t fps_num, uint32_t fps_den, int64_t rate,
                       int64_t samples);

}  // namespace e2e
