// The hostile sweep's generator: from a seed, one run of the runner over a clip whose values a
// misbehaving frame server could hand over (frame counts, sizes, plane geometry, audio fields,
// sample types, property types, import results), in one of the seven modes, together with what
// the oracle needs to know of it.
#pragma once

#include <cstdint>
#include <string>

#include "run.h"

namespace e2e {

enum class Mode { Validate, ValidateReal, CheckSource, Y4m, Y4mSkipDrop, Wav, W64 };

// What the generator decided, for the oracle.
struct SweepFacts {
    Mode mode = Mode::Validate;
    bool csv = false;       // a CSV in the case folder ({csv})
    bool csv_full = false;  // the CSV path leads to a full device
    Output output = Output::Captured;
    // Outcomes decided before any clip value matters.
    enum Early { None, BadRate, EnvFails, OldInterface, SetVarRefused, ImportError, NotAClip };
    Early early = None;
    int width = 0, height = 0, frames = 0;
    int audio_rate = 0, channels = 0;
    int64_t audio_samples = 0;
    std::string sample_type;    // as the fixture names it
    bool layout_known = false;  // the frame server says it knows the speaker layout
    uint32_t channel_mask = 0;
    bool static_pattern = false;
    std::string expected_id;  // --check-source's argument
    std::string description;  // the command line and the fixture, for failure messages
};

struct SweepCase {
    Case run;  // checks nothing by itself: the oracle judges what it leaves
    SweepFacts facts;
};

// The run the seed stands for; the same seed always gives the same run.
SweepCase generate_sweep_case(uint64_t seed);

}  // namespace e2e
