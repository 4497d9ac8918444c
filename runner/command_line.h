// The command line: one form per run mode, and the options that may come before a form
// (--range, --timecodes, --arg), each a row of one table from which both the parser and the
// usage text come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "avs/frame_sink.h"
#include "platform/platform.h"

// The numeric values and their order are part of the runner's contract.
enum RunMode : int {
    MODE_VALIDATE = 0,
    MODE_VALIDATE_REAL = 1,
    MODE_Y4M = 2,
    MODE_Y4M_SKIP_DROP = 3,
    MODE_WAV = 4,
    MODE_CHECK_SOURCE = 5,
    MODE_W64 = 6,
    MODE_INFO = 7,
    MODE_VERSION = 8,
    MODE_MKV = 9,
    MODE_MKV_SKIP_DROP = 10,
};

inline bool is_validation_mode(RunMode mode) { return mode <= MODE_VALIDATE_REAL; }
inline bool is_y4m_mode(RunMode mode) { return mode == MODE_Y4M || mode == MODE_Y4M_SKIP_DROP; }
inline bool is_mkv_mode(RunMode mode) { return mode == MODE_MKV || mode == MODE_MKV_SKIP_DROP; }
inline bool is_audio_mode(RunMode mode) { return mode == MODE_WAV || mode == MODE_W64; }
// The forms whose output is a media stream on standard output.
inline bool is_stream_mode(RunMode mode) {
    return is_y4m_mode(mode) || is_mkv_mode(mode) || is_audio_mode(mode);
}

// A global variable of the script, --arg NAME=VALUE: set before the script is imported.
struct ScriptArgument {
    std::string name;
    const char* value = nullptr;  // the argument's text after the first '='
};

struct RunOptions {
    RunMode mode = MODE_VALIDATE;
    const char* script_path = nullptr;
    const char* csv_path = nullptr;  // validation modes only; null when not given
    // Whether a path is UTF-8 rather than narrow text (platform::Argument).
    bool script_utf8 = false;
    bool csv_utf8 = false;
    int64_t expected_source_id = 0;
    uint32_t fps_num = 0;  // 0 stands for the clip's own value
    uint32_t fps_den = 0;
    // --range: FIRST <= LAST where the parse gives ok; whether the clip holds them is known only
    // once it has been taken.
    std::optional<FrameRange> range;       // unset: the whole clip
    const char* timecodes_path = nullptr;  // --timecodes; null when not given
    bool timecodes_utf8 = false;
    const char* frame_hashes_path = nullptr;  // --frame-hashes; null when not given
    bool frame_hashes_utf8 = false;
    std::vector<ScriptArgument> arguments;  // --arg, in the order given
    // The text a refusal of an --arg names (ParseResult::argument_*).
    std::string refused_argument;
};

enum class ParseResult {
    ok,
    usage,              // print the usage text, status 2
    rate_not_positive,  // a --y4m-skip-drop rate value is 0, status 2
    range_reversed,     // --range FIRST LAST with FIRST above LAST, status 2
    // --arg refusals, status 2, each naming options.refused_argument:
    argument_not_assignment,  // no '=' in the text
    argument_name_invalid,    // the name is not a script identifier (or empty)
    argument_given_twice,     // the name, in any case, came before
    argument_name_reserved,   // qlv_validation_blank, the runner's own variable
};

ParseResult parse_command_line(int argc, const char* const* argv, RunOptions& options);
// The same for the platform's reading of the command line; the paths point into arguments and
// carry its UTF-8 marks.
ParseResult parse_command_line(const std::vector<platform::Argument>& arguments,
                               RunOptions& options);

// The lines of the usage text, one per form and then one per option, each naming the program;
// the message that prints them puts "usage: " before the first.
std::string usage_lines();

// Reads a signed 64-bit decimal exactly as strtoll with base 10 does.
int64_t parse_int64(const char* text);
// Reads an unsigned decimal exactly as a 32-bit strtoul with base 10 does (the width of
// unsigned long on Windows): out-of-range values give 4294967295 and a minus sign negates
// modulo 2^32. The same result on every platform.
uint32_t parse_uint32(const char* text);
// Reads a frame number of --range: one or more decimal digits and nothing else (no sign, no
// blank). A value beyond 64 bits reads as INT64_MAX, which no clip reaches either. False for
// any other text.
bool parse_frame_number(const char* text, int64_t& value);
