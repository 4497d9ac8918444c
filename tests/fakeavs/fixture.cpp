/*
 * Reads a fixture file that describes how a fake AviSynth frame server should behave, and fills a
 * Fixture from it. load_fixture reads the whole file, expand_variables replaces each ${NAME} line
 * by line, and parse_fixture feeds the lines to a Parser one at a time. Parser splits each line
 * into tokens and finds the reader for its first word in kKeys. Most readers write into the
 * Fixture at once, but the format choice, the pixel-type and bits overrides, the is_* answers and
 * the plane fields wait in the Parser until finish(). finish() then derives the video format
 * answers and the geometry of every plane.
 */
#include "tests/fakeavs/fixture.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace fakeavs {

namespace {

// Tells finish() which planes get derived geometry: Planar fills U and V from the preset's shifts,
// while Grey and Packed fill only Y. A gets filled only when the preset has alpha.
enum class Layout {
    Planar,  // Y, U, V (planar RGB: G, B, R); chroma shrunk by the preset's shifts
    Grey,    // Y only
    Packed,  // one interleaved plane, answered as Y
};

// One named format that `format` can select. finish() takes pixel_type, bits, the is_* answers and
// the plane geometry from it, except where a separate key overrides them.
struct Preset {
    const char* name;
    uint32_t pixel_type;  // as the bits lie; avs_get_video_info gives it as a signed int
    int bits;
    Layout layout;
    int width_shift;  // Planar: chroma subsampling
    int height_shift;
    int packed_bytes;  // Packed: bytes per pixel
    int family;        // 420, 422, 444 or 0: what avs_is_420/422/444 say yes to
    int yv;            // 12, 16, 24 or 0: what avs_is_yv12/yv16/yv24 say yes to
    bool alpha;        // Planar: a full-size alpha plane (code 16) beside the three
};

// AviSynth+'s pixel_type is a set of bit fields:
//   bit 31 planar, bit 30 interleaved (both at once: grey, Y only), bit 29 YUV, bit 28 BGR
//   (RGB), bit 27 YUV with alpha (planar, in place of bit 29);
//   RGB, packed or planar: bit 0 three components, bit 1 four (with alpha); bit 2: packed
//   YUV 4:2:2 (YUY2);
//   planar YUV: bit 3 the V plane first, bits 0..1 the horizontal chroma subsampling (0 = 1/2,
//   1 = 1/4, 3 = none), bits 8..9 the vertical one (0 = 1/2, 3 = none);
//   bits 16..18 the component size: 0 = 8, 5 = 10, 6 = 12, 7 = 14, 1 = 16 bits, 2 = 32-bit
//   float.
constexpr Preset kPresets[] = {
    // Planar YUV.
    {"yv12", 0xA0000008, 8, Layout::Planar, 1, 1, 0, 420, 12, false},
    {"yuv420p10", 0xA0050008, 10, Layout::Planar, 1, 1, 0, 420, 0, false},
    {"yuv420p12", 0xA0060008, 12, Layout::Planar, 1, 1, 0, 420, 0, false},
    {"yuv420p14", 0xA0070008, 14, Layout::Planar, 1, 1, 0, 420, 0, false},
    {"yuv420p16", 0xA0010008, 16, Layout::Planar, 1, 1, 0, 420, 0, false},
    {"yuv420ps", 0xA0020008, 32, Layout::Planar, 1, 1, 0, 420, 0, false},
    {"yv16", 0xA0000308, 8, Layout::Planar, 1, 0, 0, 422, 16, false},
    {"yuv422p10", 0xA0050308, 10, Layout::Planar, 1, 0, 0, 422, 0, false},
    {"yuv422p12", 0xA0060308, 12, Layout::Planar, 1, 0, 0, 422, 0, false},
    {"yuv422p14", 0xA0070308, 14, Layout::Planar, 1, 0, 0, 422, 0, false},
    {"yuv422p16", 0xA0010308, 16, Layout::Planar, 1, 0, 0, 422, 0, false},
    {"yv24", 0xA000030B, 8, Layout::Planar, 0, 0, 0, 444, 24, false},
    {"yuv444p10", 0xA005030B, 10, Layout::Planar, 0, 0, 0, 444, 0, false},
    {"yuv444p12", 0xA006030B, 12, Layout::Planar, 0, 0, 0, 444, 0, false},
    {"yuv444p14", 0xA007030B, 14, Layout::Planar, 0, 0, 0, 444, 0, false},
    {"yuv444p16", 0xA001030B, 16, Layout::Planar, 0, 0, 0, 444, 0, false},
    {"yv411", 0xA0000309, 8, Layout::Planar, 2, 0, 0, 0, 0, false},
    // Planar YUV with alpha.
    {"yuva420", 0x88000008, 8, Layout::Planar, 1, 1, 0, 420, 0, true},
    {"yuva420p10", 0x88050008, 10, Layout::Planar, 1, 1, 0, 420, 0, true},
    {"yuva420p16", 0x88010008, 16, Layout::Planar, 1, 1, 0, 420, 0, true},
    {"yuva422", 0x88000308, 8, Layout::Planar, 1, 0, 0, 422, 0, true},
    {"yuva422p10", 0x88050308, 10, Layout::Planar, 1, 0, 0, 422, 0, true},
    {"yuva422p12", 0x88060308, 12, Layout::Planar, 1, 0, 0, 422, 0, true},
    {"yuva422p16", 0x88010308, 16, Layout::Planar, 1, 0, 0, 422, 0, true},
    {"yuva444", 0x8800030B, 8, Layout::Planar, 0, 0, 0, 444, 0, true},
    {"yuva444p10", 0x8805030B, 10, Layout::Planar, 0, 0, 0, 444, 0, true},
    {"yuva444p12", 0x8806030B, 12, Layout::Planar, 0, 0, 0, 444, 0, true},
    {"yuva444p16", 0x8801030B, 16, Layout::Planar, 0, 0, 0, 444, 0, true},
    // Grey.
    {"y8", 0xE0000000, 8, Layout::Grey, 0, 0, 0, 0, 0, false},
    {"y10", 0xE0050000, 10, Layout::Grey, 0, 0, 0, 0, 0, false},
    {"y12", 0xE0060000, 12, Layout::Grey, 0, 0, 0, 0, 0, false},
    {"y14", 0xE0070000, 14, Layout::Grey, 0, 0, 0, 0, 0, false},
    {"y16", 0xE0010000, 16, Layout::Grey, 0, 0, 0, 0, 0, false},
    // Planar RGB, with and without alpha.
    {"rgbp", 0x90000001, 8, Layout::Planar, 0, 0, 0, 0, 0, false},
    {"rgbp10", 0x90050001, 10, Layout::Planar, 0, 0, 0, 0, 0, false},
    {"rgbp12", 0x90060001, 12, Layout::Planar, 0, 0, 0, 0, 0, false},
    {"rgbp14", 0x90070001, 14, Layout::Planar, 0, 0, 0, 0, 0, false},
    {"rgbp16", 0x90010001, 16, Layout::Planar, 0, 0, 0, 0, 0, false},
    {"rgbap", 0x90000002, 8, Layout::Planar, 0, 0, 0, 0, 0, true},
    {"rgbap10", 0x90050002, 10, Layout::Planar, 0, 0, 0, 0, 0, true},
    {"rgbap12", 0x90060002, 12, Layout::Planar, 0, 0, 0, 0, 0, true},
    {"rgbap16", 0x90010002, 16, Layout::Planar, 0, 0, 0, 0, 0, true},
    // Packed.
    {"bgr24", 0x50000001, 8, Layout::Packed, 0, 0, 3, 0, 0, false},
    {"bgr32", 0x50000002, 8, Layout::Packed, 0, 0, 4, 0, 0, false},
    {"bgr48", 0x50010001, 16, Layout::Packed, 0, 0, 6, 0, 0, false},
    {"bgr64", 0x50010002, 16, Layout::Packed, 0, 0, 8, 0, 0, false},
    {"yuy2", 0x60000004, 8, Layout::Packed, 0, 0, 2, 0, 0, false},
};

// The 32-bit pattern as the signed int of AVS_VideoInfo, without relying on how a conversion
// of an unsigned value above INT_MAX is defined.
constexpr int signed_pixel_type(uint32_t bits) {
    // Subtracts 2^32 when the pattern is above INT_MAX, so a pattern with bit 31 set comes out
    // negative: INT_MAX + 1 gives INT_MIN, and anything at or below INT_MAX passes through
    // unchanged.
    return static_cast<int>(static_cast<int64_t>(bits) - (bits > INT_MAX ? (int64_t{1} << 32) : 0));
}

// Maps the words that sample_type accepts to AVS_SAMPLE codes. parse_sample_type falls back to a
// raw integer when no word matches.
struct SampleTypeName {
    const char* name;
    int code;
};
constexpr SampleTypeName kSampleTypes[] = {
    {"int8", AVS_SAMPLE_INT8},   {"int16", AVS_SAMPLE_INT16}, {"int24", AVS_SAMPLE_INT24},
    {"int32", AVS_SAMPLE_INT32}, {"float", AVS_SAMPLE_FLOAT},
};

// `quoted` lets Parser::line reject a quoted first token as a key. `text` holds the contents with
// their escapes already resolved.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits one line into tokens: whitespace separates, '#' outside quotes ends the line, and a
// token that starts with '"' runs to the closing quote with \" \\ \n escapes.
bool split_line(const std::string& line, std::vector<Token>& tokens, std::string& what) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < n) {
        if (space(line[i])) {
            ++i;
            continue;
        }
        // A '#' is only seen here at the start of a token or just after a bare word; inside quoted
        // text it is kept as an ordinary character.
        if (line[i] == '#') break;
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    token.text += c;
                    continue;
                }
                // A backslash that is the last character leaves `closed` false, so the line is
                // reported as unterminated quoted text.
                if (i == n) break;
                const char e = line[i++];
                if (e == '"' || e == '\\') {
                    token.text += e;
                } else if (e == 'n') {
                    token.text += '\n';
                } else {
                    what = std::string("unknown escape \\") + e + " in quoted text";
                    return false;
                }
            }
            if (!closed) {
                what = "unterminated quoted text";
                return false;
            }
            // The closing quote must be followed by whitespace, '#' or the end of the line, so
            // `"a"b` is an error rather than two tokens.
            if (i < n && !space(line[i]) && line[i] != '#') {
                what = "quoted text must be followed by a space";
                return false;
            }
        } else {
            while (i < n && !space(line[i]) && line[i] != '#') {
                if (line[i] == '"') {
                    what = "quote inside a word";
                    return false;
                }
                token.text += line[i++];
            }
        }
        // Tokens are appended, so the caller passes an empty vector. A blank line or a
        // comment-only line yields no tokens and returns true.
        tokens.push_back(std::move(token));
    }
    return true;
}

bool to_int64(const std::string& s, int64_t& v) {
    // Checking the first character rejects the leading whitespace that strtoll would otherwise
    // skip, so " 5" and "" both fail.
    if (s.empty() || !(s[0] == '-' || s[0] == '+' || (s[0] >= '0' && s[0] <= '9'))) return false;
    errno = 0;
    char* end = nullptr;
    // errno catches values beyond the range of long long, and `end` must reach the end of the
    // string, so "12x" fails.
    const long long parsed = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end != s.c_str() + s.size()) return false;
    v = parsed;
    return true;
}

// Unlike to_int64, there is no check of the first character or of errno; the only rule is that
// strtod consumes the whole string.
bool to_double(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    const double parsed = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return false;
    v = parsed;
    return true;
}

// Geometry derivation in 64 bits, so that a huge width is reported instead of wrapping.
bool fits_int(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

// Reads one fixture line at a time into the caller's Fixture. Call line() for every line in order,
// then finish() once. Every read method returns false after storing a message in error_.
class Parser {
public:
    // Resets the caller's Fixture and sets the defaults that a fixture without these keys gets:
    // 64x48, 25/1 fps, 10 frames, int16 audio and the first preset, yv12.
    Parser(const std::string& path, Fixture& out) : path_(path), fx_(out) {
        fx_ = Fixture{};
        fx_.vi.width = 64;
        fx_.vi.height = 48;
        fx_.vi.fps_numerator = 25;
        fx_.vi.fps_denominator = 1;
        fx_.vi.num_frames = 10;
        fx_.vi.sample_type = AVS_SAMPLE_INT16;
        preset_ = &kPresets[0];
    }

    // Records the line number for error messages. A blank or comment-only line is accepted without
    // a key; otherwise the first token is the key and the rest become args_.
    bool line(int number, const std::string& text) {
        line_ = number;
        std::string what;
        std::vector<Token> tokens;
        if (!split_line(text, tokens, what)) return fail(what);
        if (tokens.empty()) return true;
        if (tokens[0].quoted) return fail("a line must start with a key");
        key_ = tokens[0].text;
        args_.assign(tokens.begin() + 1, tokens.end());
        return dispatch();
    }

    bool finish();

    const std::string& error() const { return error_; }

private:
    // Always returns false, so readers can write `return fail(...)` or `check || fail(...)`.
    bool fail(const std::string& what) {
        // Line 0: a problem of the whole description, found after the last line.
        error_ = "fixture " + path_ + (line_ > 0 ? ":" + std::to_string(line_) : "") + ": " + what;
        return false;
    }

    // Checks for exactly n arguments and names the key in the error, e.g. "fps takes 2 arguments,
    // got 1".
    bool count(std::size_t n) {
        if (args_.size() == n) return true;
        return fail(key_ + " takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") +
                    ", got " + std::to_string(args_.size()));
    }

    bool int64_arg(std::size_t i, int64_t& v) {
        if (to_int64(args_[i].text, v)) return true;
        return fail(key_ + ": '" + args_[i].text + "' is not a 64-bit integer");
    }

    // Parses in 64 bits first, so 3000000000 is rejected instead of wrapping to a negative int.
    bool int_arg(std::size_t i, int& v) {
        int64_t w = 0;
        if (!to_int64(args_[i].text, w) || !fits_int(w)) {
            return fail(key_ + ": '" + args_[i].text + "' is not a 32-bit integer");
        }
        v = static_cast<int>(w);
        return true;
    }

    // Accepts 0 to UINT_MAX; "-1" is rejected rather than becoming the largest unsigned value.
    bool unsigned_arg(std::size_t i, unsigned& v) {
        int64_t w = 0;
        if (!to_int64(args_[i].text, w) || w < 0 || w > UINT_MAX) {
            return fail(key_ + ": '" + args_[i].text + "' is not an unsigned 32-bit integer");
        }
        v = static_cast<unsigned>(w);
        return true;
    }

    // Only the exact texts "0" and "1" are accepted, so "01" and "+1" fail.
    bool flag_arg(std::size_t i, int& v) {
        if (args_[i].text == "0" || args_[i].text == "1") {
            v = args_[i].text[0] - '0';
            return true;
        }
        return fail(key_ + ": expected 0 or 1, got '" + args_[i].text + "'");
    }

    // "*" gives the whole int range. Because a dash is looked for first, "-3" splits into an empty
    // first part and fails, so no negative frame gets through. "2-5" gives {2, 5}, while "5-2"
    // fails the A <= B check. A lone "+3" passes to_int64, but a '+' on either side of a range is
    // rejected.
    bool frames_arg(std::size_t i, FrameRange& r) {
        const std::string& s = args_[i].text;
        if (s == "*") {
            r = {INT_MIN, INT_MAX};
            return true;
        }
        const std::size_t dash = s.find('-');
        int64_t a = 0, b = 0;
        bool ok;
        if (dash == std::string::npos) {
            ok = to_int64(s, a) && a >= 0 && a <= INT_MAX;
            b = a;
        } else {
            const std::string first = s.substr(0, dash), last = s.substr(dash + 1);
            ok = !first.empty() && first[0] != '+' && to_int64(first, a) && a >= 0 &&
                 !last.empty() && last[0] != '+' && to_int64(last, b) && b <= INT_MAX && a <= b;
        }
        if (!ok) return fail(key_ + ": frames must be N, A-B (A <= B) or *, got '" + s + "'");
        r = {static_cast<int>(a), static_cast<int>(b)};
        return true;
    }

    // The one argument of an override: an int32 (pixel_type, bits) or 0 or 1 (the is_* queries).
    bool override_arg(std::optional<int>& field) {
        int v = 0;
        if (!int_arg(0, v)) return false;
        field = v;
        return true;
    }
    bool flag_override(std::optional<int>& field) {
        int v = 0;
        if (!flag_arg(0, v)) return false;
        field = v;
        return true;
    }

    // The one argument of a key that takes one of two words; `first_given` says which it was.
    bool word_arg(const char* first, const char* second, bool& first_given) {
        const std::string& word = args_[0].text;
        if (word != first && word != second) {
            return fail(key_ + ": expected " + first + " or " + second + ", got '" + word + "'");
        }
        first_given = word == first;
        return true;
    }

    // Pairs a key with its reader. Each reader is a captureless lambda turned into a function
    // pointer; it takes the Parser so that it can reach the private helpers and fields.
    struct Key {
        const char* name;
        bool (*read)(Parser&);
    };
    static const Key kKeys[];

    bool dispatch();
    bool parse_format();
    bool parse_plane();
    bool parse_sample_type();
    bool parse_prop();
    bool parse_no_props();
    bool parse_failure(std::vector<Failure>& list, bool frame_number);
    bool parse_import();
    bool parse_create_env();
    bool parse_crash();
    bool parse_place(const char* usage, std::size_t after, Place& out, std::size_t& next);

    std::string path_;
    // The caller's Fixture, written as lines are read; finish() completes it.
    Fixture& fx_;
    std::string error_;
    int line_ = 0;
    std::string key_;
    std::vector<Token> args_;

    // Points into kPresets and is never null after construction. Only finish() reads it, so a
    // `format` line may come before or after width and height.
    const Preset* preset_;
    std::optional<int> pixel_type_, bits_;
    std::optional<int> is_420_, is_422_, is_444_, is_yv12_, is_yv16_, is_yv24_;
    // Any field left empty falls back to the geometry that finish() derives; xor falls back to 0.
    std::optional<int> plane_fields_[4][4];  // [Y, U, V, A][row_size, height, pitch, xor]
};

// Every key a fixture line may start with and the reader of its arguments (README.md beside
// this file describes each). A later line for the same setting wins.
const Parser::Key Parser::kKeys[] = {
    // The picture.
    {"width", [](Parser& p) { return p.count(1) && p.int_arg(0, p.fx_.vi.width); }},
    {"height", [](Parser& p) { return p.count(1) && p.int_arg(0, p.fx_.vi.height); }},
    {"frames", [](Parser& p) { return p.count(1) && p.int_arg(0, p.fx_.vi.num_frames); }},
    {"fps",
     [](Parser& p) {
         // Both parts must be unsigned 32-bit values; neither is checked for zero here.
         return p.count(2) && p.unsigned_arg(0, p.fx_.vi.fps_numerator) &&
                p.unsigned_arg(1, p.fx_.vi.fps_denominator);
     }},
    {"format", [](Parser& p) { return p.parse_format(); }},
    {"pixel_type", [](Parser& p) { return p.count(1) && p.override_arg(p.pixel_type_); }},
    {"bits", [](Parser& p) { return p.count(1) && p.override_arg(p.bits_); }},
    {"is_420", [](Parser& p) { return p.count(1) && p.flag_override(p.is_420_); }},
    {"is_422", [](Parser& p) { return p.count(1) && p.flag_override(p.is_422_); }},
    {"is_444", [](Parser& p) { return p.count(1) && p.flag_override(p.is_444_); }},
    {"is_yv12", [](Parser& p) { return p.count(1) && p.flag_override(p.is_yv12_); }},
    {"is_yv16", [](Parser& p) { return p.count(1) && p.flag_override(p.is_yv16_); }},
    {"is_yv24", [](Parser& p) { return p.count(1) && p.flag_override(p.is_yv24_); }},
    {"plane", [](Parser& p) { return p.parse_plane(); }},
    {"pattern",
     [](Parser& p) { return p.count(1) && p.word_arg("static", "frame", p.fx_.static_pattern); }},
    {"seek_drift",
     [](Parser& p) {
         // int_arg writes the field before the sign check, so a rejected negative value still sits
         // in the Fixture; the parse fails as a whole, though.
         if (!p.count(1) || !p.int_arg(0, p.fx_.seek_drift)) return false;
         return p.fx_.seek_drift >= 0 || p.fail("seek_drift: K must not be negative");
     }},
    {"frame_cost",
     [](Parser& p) {
         if (!p.count(1) || !p.int64_arg(0, p.fx_.frame_cost)) return false;
         return p.fx_.frame_cost >= 0 || p.fail("frame_cost: rounds must not be negative");
     }},
    {"plane_page_offset",
     [](Parser& p) {
         if (!p.count(1) || !p.int_arg(0, p.fx_.plane_page_offset)) return false;
         // The offset must be less than 4096, e.g. 4095 is accepted and 4096 is not.
         return (p.fx_.plane_page_offset >= 0 && p.fx_.plane_page_offset < 4096) ||
                p.fail("plane_page_offset: N must be 0 to 4095");
     }},
    // The audio.
    {"audio_rate",
     [](Parser& p) { return p.count(1) && p.int_arg(0, p.fx_.vi.audio_samples_per_second); }},
    {"sample_type", [](Parser& p) { return p.parse_sample_type(); }},
    {"channels", [](Parser& p) { return p.count(1) && p.int_arg(0, p.fx_.vi.nchannels); }},
    {"channel_mask", [](Parser& p) { return p.count(1) && p.unsigned_arg(0, p.fx_.channel_mask); }},
    {"channel_mask_known",
     [](Parser& p) { return p.count(1) && p.unsigned_arg(0, p.fx_.channel_mask_known); }},
    {"audio_samples",
     [](Parser& p) { return p.count(1) && p.int64_arg(0, p.fx_.vi.num_audio_samples); }},
    // Frame properties and failing fetches.
    {"prop", [](Parser& p) { return p.parse_prop(); }},
    {"prop_error", [](Parser& p) { return p.parse_prop(); }},
    {"no_props", [](Parser& p) { return p.parse_no_props(); }},
    {"fail_frame", [](Parser& p) { return p.parse_failure(p.fx_.frame_failures, true); }},
    {"fail_audio", [](Parser& p) { return p.parse_failure(p.fx_.audio_failures, false); }},
    // The script and its environment.
    {"import", [](Parser& p) { return p.parse_import(); }},
    {"create_env", [](Parser& p) { return p.parse_create_env(); }},
    {"interface_version",
     [](Parser& p) { return p.count(1) && p.int_arg(0, p.fx_.interface_version); }},
    {"set_var_result", [](Parser& p) { return p.count(1) && p.int_arg(0, p.fx_.set_var_result); }},
    {"set_global_var_result",
     [](Parser& p) {
         int result = 0;
         if (!p.count(1) || !p.int_arg(0, result)) return false;
         p.fx_.set_global_var_result = result;
         return true;
     }},
    {"teardown",
     [](Parser& p) { return p.count(1) && p.word_arg("hang", "return", p.fx_.hangs_in_teardown); }},
    {"commit_mib",
     [](Parser& p) {
         if (!p.count(1) || !p.int_arg(0, p.fx_.commit_mib)) return false;
         return p.fx_.commit_mib >= 0 || p.fail("commit_mib: must not be negative");
     }},
    {"utf8_argument",
     [](Parser& p) {
         // `refuses` ends up true for "refuse" and false for "accept".
         bool& refuses = p.fx_.refuses_utf8_argument;
         return p.count(1) && p.word_arg("refuse", "accept", refuses);
     }},
    // A frame server as rude as a real one and its plugins.
    {"stdout",
     [](Parser& p) { return p.count(1) && p.word_arg("print", "quiet", p.fx_.prints_to_stdout); }},
    {"process_end",
     [](Parser& p) {
         return p.count(1) && p.word_arg("hang", "return", p.fx_.hangs_at_process_end);
     }},
    {"crash", [](Parser& p) { return p.parse_crash(); }},
    {"stderr_lock",
     [](Parser& p) {
         // Reuses parse_place with nothing required after the place, then insists that nothing
         // follows it. For "frame 3", next is 2, which equals the argument count, so the line is
         // accepted.
         const char* const usage =
             "stderr_lock takes load, create_env, import, frame N, audio N or release N";
         std::size_t next = 0;
         return p.parse_place(usage, 0, p.fx_.stderr_lock, next) &&
                (next == p.args_.size() || p.fail(usage));
     }},
    {"exhaust_memory",
     [](Parser& p) {
         if (!p.count(1) || !p.int64_arg(0, p.fx_.exhausts_memory_at)) return false;
         return p.fx_.exhausts_memory_at >= 0 ||
                p.fail("exhaust_memory: the frame must not be negative");
     }},
    {"unreadable_planes",
     [](Parser& p) {
         Fixture::Unreadable rule;
         // FRAMES is required and the row is optional. The sign check below applies to the row
         // whether it was given or left at Unreadable's own value.
         if (p.args_.empty() || p.args_.size() > 2) {
             return p.fail("unreadable_planes takes FRAMES and optionally a row");
         }
         if (!p.frames_arg(0, rule.frames)) return false;
         if (p.args_.size() == 2 && !p.int_arg(1, rule.from_row)) return false;
         if (rule.from_row < 0) return p.fail("unreadable_planes: the row must not be negative");
         p.fx_.unreadable_planes.push_back(rule);
         return true;
     }},
    {"process_settings",
     [](Parser& p) {
         return p.count(1) && p.word_arg("report", "quiet", p.fx_.reports_process_settings);
     }},
    {"locale",
     [](Parser& p) {
         // Each locale line replaces the whole list and keeps the order of the names.
         if (p.args_.empty()) return p.fail("locale takes one or more locale names");
         p.fx_.locales.clear();
         for (const Token& name : p.args_) p.fx_.locales.push_back(name.text);
         return true;
     }},
};

// A place of the frame server's, from the first argument on, followed by at least `after` more
// arguments: `next` is then the argument after the place. Fails with `usage` where the words do
// not make one.
bool Parser::parse_place(const char* usage, std::size_t after, Place& out, std::size_t& next) {
    // The places shared by crash and stderr_lock. The numbered places take a frame or sample
    // number as their second word.
    static const struct {
        const char* name;
        CrashPlace place;
        bool numbered;
    } places[] = {
        {"load", CrashPlace::Load, false},     {"create_env", CrashPlace::CreateEnv, false},
        {"import", CrashPlace::Import, false}, {"frame", CrashPlace::Frame, true},
        {"audio", CrashPlace::Audio, true},    {"release", CrashPlace::Release, true},
    };
    out = Place{};
    bool numbered = false;
    // The loop does not stop at a match, but the names are distinct, so at most one entry matches.
    for (const auto& place : places) {
        if (!args_.empty() && args_[0].text == place.name) {
            out.place = place.place;
            numbered = place.numbered;
        }
    }
    next = numbered ? 2 : 1;
    // When no name matched, out.place keeps the value Place{} gave it, and this check compares
    // that with CrashPlace::None. `after` reserves the caller's own words: for crash, "frame 3
    // abort" needs next (2) plus 1, i.e. three arguments.
    if (out.place == CrashPlace::None || args_.size() < next + after) return fail(usage);
    if (numbered) {
        if (!int64_arg(1, out.at)) return false;
        if (out.at < 0) return fail(key_ + ": the frame or sample must not be negative");
    }
    return true;
}

// Reads PLACE KIND [MODIFIER]. For "frame 7 segfault on_thread", next is 2 and words is 3, so
// args_[3] is the modifier. Exactly one of on_thread or in_background may be given.
bool Parser::parse_crash() {
    static const struct {
        const char* name;
        CrashKind kind;
    } kinds[] = {
        {"abort", CrashKind::Abort},
        {"exit", CrashKind::Exit},
        {"throw", CrashKind::Throw},
        {"segfault", CrashKind::Segfault},
        {"stack_overflow", CrashKind::StackOverflow},
        {"ucrt_abort", CrashKind::UcrtAbort},
        {"ucrt_exit", CrashKind::UcrtExit},
    };
    const char* const usage =
        "crash takes load, create_env, import, frame N, audio N or release N, then abort, exit, "
        "throw, segfault, stack_overflow, ucrt_abort or ucrt_exit, then optionally on_thread or "
        "in_background";
    Place place;
    std::size_t next = 0;
    if (!parse_place(usage, 1, place, next)) return false;
    const std::size_t words = next + 1;
    if (args_.size() > words + 1) return fail(usage);
    Crash crash;
    crash.place = place.place;
    crash.at = place.at;
    if (args_.size() == words + 1) {
        crash.on_thread = args_[words].text == "on_thread";
        crash.in_background = args_[words].text == "in_background";
        if (!crash.on_thread && !crash.in_background) return fail(usage);
    }
    // The kind is matched last, and fx_.crash is written only when every word was valid, so a bad
    // line leaves any earlier crash setting in place.
    for (const auto& kind : kinds) {
        if (args_[next].text == kind.name) {
            crash.kind = kind.kind;
            fx_.crash = crash;
            return true;
        }
    }
    return fail(usage);
}

// A linear, case-sensitive search. prop and prop_error share parse_prop, which tells them apart by
// key_.
bool Parser::dispatch() {
    for (const Key& key : kKeys) {
        if (key_ == key.name) return key.read(*this);
    }
    return fail("unknown key '" + key_ + "'");
}

// Each no_props line adds a range; earlier ranges are kept.
bool Parser::parse_no_props() {
    FrameRange r;
    if (!count(1) || !frames_arg(0, r)) return false;
    fx_.no_props.push_back(r);
    return true;
}

// Only records the preset. The geometry and format answers are worked out in finish(), so any
// overrides given on other lines still win whatever the order.
bool Parser::parse_format() {
    if (!count(1)) return false;
    for (const Preset& p : kPresets) {
        if (args_[0].text == p.name) {
            preset_ = &p;
            return true;
        }
    }
    return fail("format: unknown format '" + args_[0].text + "'");
}

// The plane name comes first and is followed by field/value pairs, so the count is odd and at
// least 3; "plane U pitch 128 xor 255" has five arguments. When a pair repeats a field, the later
// one wins.
bool Parser::parse_plane() {
    if (args_.size() < 3 || args_.size() % 2 == 0) {
        return fail(
            "plane takes Y, U, V or A and then pairs of row_size/height/pitch/xor and a number");
    }
    const std::string& name = args_[0].text;
    const int index = name == "Y" ? 0 : name == "U" ? 1 : name == "V" ? 2 : name == "A" ? 3 : -1;
    if (index < 0) return fail("plane: expected Y, U, V or A, got '" + name + "'");
    for (std::size_t i = 1; i < args_.size(); i += 2) {
        const std::string& field = args_[i].text;
        const int f = field == "row_size" ? 0
                      : field == "height" ? 1
                      : field == "pitch"  ? 2
                      : field == "xor"    ? 3
                                          : -1;
        if (f < 0) {
            return fail("plane: expected row_size, height, pitch or xor, got '" + field + "'");
        }
        int v = 0;
        if (!int_arg(i + 1, v)) return false;
        if (f == 3 && (v < 0 || v > 255)) return fail("plane: xor takes 0 to 255");
        plane_fields_[index][f] = v;
    }
    return true;
}

// A known word sets the matching code; any other text must be a 32-bit integer and is stored as it
// stands.
bool Parser::parse_sample_type() {
    if (!count(1)) return false;
    for (const SampleTypeName& t : kSampleTypes) {
        if (args_[0].text == t.name) {
            fx_.vi.sample_type = t.code;
            return true;
        }
    }
    return int_arg(0, fx_.vi.sample_type);
}

bool Parser::parse_prop() {
    PropRule rule;
    if (key_ == "prop_error") {
        // prop_error takes exactly FRAMES KEY CODE, with the integer code in the third argument.
        if (!count(3) || !frames_arg(0, rule.frames) || !int_arg(2, rule.error)) return false;
        rule.key = args_[1].text;
        rule.kind = PropKind::Error;
        fx_.props.push_back(std::move(rule));
        return true;
    }
    // Three arguments are enough, so a prop with no values is accepted and gives a rule with empty
    // value lists.
    if (args_.size() < 3) return fail("prop takes FRAMES KEY int|float|data and the values");
    if (!frames_arg(0, rule.frames)) return false;
    rule.key = args_[1].text;
    const std::string& type = args_[2].text;
    // The values are parsed before the type is checked. With an unknown type the loop adds
    // nothing, and the failure comes after it.
    for (std::size_t i = 3; i < args_.size(); ++i) {
        if (type == "int") {
            int64_t v = 0;
            if (!int64_arg(i, v)) return false;
            rule.ints.push_back(v);
        } else if (type == "float") {
            double v = 0;
            if (!to_double(args_[i].text, v)) {
                return fail("prop: '" + args_[i].text + "' is not a number");
            }
            rule.floats.push_back(v);
        } else if (type == "data") {
            rule.data.push_back(args_[i].text);
        }
    }
    if (type == "int") {
        rule.kind = PropKind::Int;
    } else if (type == "float") {
        rule.kind = PropKind::Float;
    } else if (type == "data") {
        rule.kind = PropKind::Data;
    } else {
        return fail("prop: expected int, float or data, got '" + type + "'");
    }
    fx_.props.push_back(std::move(rule));
    return true;
}

// A fail_frame number must fit an int, while a fail_audio position may use 64 bits. has_text tells
// a given empty quoted text apart from no text at all.
bool Parser::parse_failure(std::vector<Failure>& list, bool frame_number) {
    if (args_.empty() || args_.size() > 2)
        return fail(key_ + " takes a number and an optional text");
    Failure f;
    if (frame_number) {
        int n = 0;
        if (!int_arg(0, n)) return false;
        f.at = n;
    } else if (!int64_arg(0, f.at)) {
        return false;
    }
    if (args_.size() == 2) {
        f.has_text = true;
        f.text = args_[1].text;
    }
    list.push_back(std::move(f));
    return true;
}

// clip and void take no second argument. error and string take a text. int takes a 32-bit integer,
// and bool takes 0 or 1, stored in import_int as well.
bool Parser::parse_import() {
    if (args_.empty()) return fail("import takes a result: clip, error, int, string, bool or void");
    const std::string& kind = args_[0].text;
    if (kind == "clip" || kind == "void") {
        if (!count(1)) return false;
        fx_.import_result = kind == "clip" ? ImportResult::Clip : ImportResult::Void;
        return true;
    }
    if (kind == "error" || kind == "string") {
        if (!count(2)) return false;
        fx_.import_result = kind == "error" ? ImportResult::Error : ImportResult::String;
        fx_.import_text = args_[1].text;
        return true;
    }
    if (kind == "int") {
        if (!count(2) || !int_arg(1, fx_.import_int)) return false;
        fx_.import_result = ImportResult::Int;
        return true;
    }
    if (kind == "bool") {
        if (!count(2) || !flag_arg(1, fx_.import_int)) return false;
        fx_.import_result = ImportResult::Bool;
        return true;
    }
    return fail("import: expected clip, error, int, string, bool or void, got '" + kind + "'");
}

bool Parser::parse_create_env() {
    if (!count(1)) return false;
    const std::string& word = args_[0].text;
    if (word == "ok" || word == "fail" || word == "throw") {
        fx_.create_env = word == "ok"     ? CreateEnv::Ok
                         : word == "fail" ? CreateEnv::Fail
                                          : CreateEnv::Throw;
        return true;
    }
    return fail("create_env: expected ok, fail or throw, got '" + word + "'");
}

// line_ goes to 0, so fail() leaves the line number out of the errors found here.
bool Parser::finish() {
    line_ = 0;
    const Preset& p = *preset_;
    // An override wins over the preset's value. A pixel_type override does not change preset_, so
    // the plane geometry still follows the chosen format.
    fx_.vi.pixel_type = pixel_type_.value_or(signed_pixel_type(p.pixel_type));
    fx_.bits_per_component = bits_.value_or(p.bits);
    fx_.is_420 = is_420_.value_or(p.family == 420);
    fx_.is_422 = is_422_.value_or(p.family == 422);
    fx_.is_444 = is_444_.value_or(p.family == 444);
    fx_.is_yv12 = is_yv12_.value_or(p.yv == 12);
    fx_.is_yv16 = is_yv16_.value_or(p.yv == 16);
    fx_.is_yv24 = is_yv24_.value_or(p.yv == 24);
    // has_alpha comes from the preset only; no key overrides it.
    fx_.has_alpha = p.alpha;
    // Any A-plane field given for a format without alpha is an error, even though that plane would
    // otherwise stay all zero.
    if (!p.alpha && (plane_fields_[3][0] || plane_fields_[3][1] || plane_fields_[3][2] ||
                     plane_fields_[3][3])) {
        return fail(std::string("plane A: format ") + p.name + " has no alpha plane");
    }

    const int bits = fx_.bits_per_component;
    // Packed formats use their own bytes per pixel whatever the bits say. Otherwise the bits
    // decide the size: a bits override of 10 gives 2 bytes, and 32 gives 4.
    const int64_t bytes = p.layout == Layout::Packed ? p.packed_bytes
                          : bits <= 8                ? 1
                          : bits <= 16               ? 2
                                                     : 4;
    const int64_t width = fx_.vi.width, height = fx_.vi.height;
    int64_t derived[4][3] = {};  // [plane][row_size, height, pitch]
    derived[0][0] = width * bytes;
    derived[0][1] = height;
    // Chroma sizes are shifted before they are scaled, so odd sizes round down. yv12 at 64x48
    // gives U and V rows of 32 bytes and a height of 24; yv411 at width 64 gives 16.
    if (p.layout == Layout::Planar) {
        for (int plane = 1; plane < 3; ++plane) {
            derived[plane][0] = (width >> p.width_shift) * bytes;
            derived[plane][1] = height >> p.height_shift;
        }
    }
    // Grey and Packed formats leave U, V and A at zero unless a plane line sets them.
    if (p.alpha) {
        derived[3][0] = width * bytes;
        derived[3][1] = height;
    }
    static const char* const names[] = {"Y", "U", "V", "A"};
    for (int plane = 0; plane < 4; ++plane) {
        const int64_t row = derived[plane][0];
        // Pitch is the row rounded up to a multiple of 64, and a row of 0 keeps a pitch of 0. A
        // row of 32 gives 64, and a row of 130 gives 192.
        derived[plane][2] = row > 0 ? (row + 63) / 64 * 64 : 0;
        int* fields[] = {&fx_.planes[plane].row_size, &fx_.planes[plane].height,
                         &fx_.planes[plane].pitch};
        for (int f = 0; f < 3; ++f) {
            // A value given on a plane line is used as it stands. Only a derived value that does
            // not fit an int fails: yuv420p16 at a width of 2^30 gives a Y row of 2^31 bytes.
            if (plane_fields_[plane][f]) {
                *fields[f] = *plane_fields_[plane][f];
            } else if (fits_int(derived[plane][f])) {
                *fields[f] = static_cast<int>(derived[plane][f]);
            } else {
                return fail(std::string("plane ") + names[plane] +
                            " is too large for 32-bit geometry; set it with a plane line");
            }
        }
        fx_.planes[plane].xor_mask = plane_fields_[plane][3].value_or(0);
    }
    return true;
}

}  // namespace

// Splits on '\n' and numbers lines from 1, stopping at the first bad line. Text that ends in '\n'
// yields one more, empty line, which is accepted. finish() runs only when every line was read.
bool parse_fixture(const std::string& text, const std::string& path, Fixture& out,
                   std::string& error) {
    Parser parser(path, out);
    int number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ++number;
        if (!parser.line(number, text.substr(start, end - start))) {
            error = parser.error();
            return false;
        }
        start = end + 1;
    }
    if (!parser.finish()) {
        error = parser.error();
        return false;
    }
    return true;
}

// Compares names without regard to ASCII case, using tolower on unsigned char so that bytes above
// 127 are safe to pass. The first match in the map's order is returned, and nullptr when none
// matches.
const std::string* find_variable(const Variables& variables, const std::string& name) {
    for (const auto& [known, value] : variables) {
        bool same = known.size() == name.size();
        for (std::size_t i = 0; same && i < name.size(); ++i) {
            same = std::tolower(static_cast<unsigned char>(known[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) return &value;
    }
    return nullptr;
}

// Replaces each ${NAME} with its value, one line at a time. The name runs to the first '}' after
// "${", so names cannot nest. Each value is appended without being scanned again, so a value that
// contains "${" stays as it is.
bool expand_variables(std::string& text, const Variables* variables, const std::string& path,
                      std::string& error) {
    std::string out;
    int number = 0;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        ++number;
        std::string expanded;
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t open = line.find("${", at);
            if (open == std::string::npos) {
                expanded += line.substr(at);
                break;
            }
            expanded += line.substr(at, open - at);
            const std::size_t close = line.find('}', open);
            const std::string where = "fixture " + path + ":" + std::to_string(number) + ": ";
            // An unclosed ${ is an error even when no variables are given, because this check
            // comes first.
            if (close == std::string::npos) {
                error = where + "${ without its }";
                return false;
            }
            // Without variables, the whole line is emptied, including any text before the "${".
            if (!variables) {
                expanded.clear();  // read at the import, where the variables are known
                break;
            }
            const std::string name = line.substr(open + 2, close - open - 2);
            const std::string* value = find_variable(*variables, name);
            if (!value) {
                error = where + "variable '" + name + "' is not set";
                return false;
            }
            expanded += *value;
            at = close + 1;
        }
        out += expanded;
        // A newline is written back only where the input had one, so line numbers after expansion
        // still match the file.
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    text = out;
    return true;
}

// Reads the whole file, expands its variables and parses it. errno is read straight after a failed
// open, so the message gives that failure's reason.
bool load_fixture(const char* path, bool utf8, const Variables* variables, Fixture& out,
                  std::string& error) {
    std::FILE* f = open_named_file(path, utf8);
    if (!f) {
        error = std::string("fixture ") + path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = std::string("fixture ") + path + ": read error";
        return false;
    }
    return expand_variables(text, variables, path, error) && parse_fixture(text, path, out, error);
}

// Gives the size of one sample for each known code. Any other code, including raw integers that
// sample_type accepts, gives 0.
int bytes_per_sample(int sample_type) {
    switch (sample_type) {
        case AVS_SAMPLE_INT8: return 1;
        case AVS_SAMPLE_INT16: return 2;
        case AVS_SAMPLE_INT24: return 3;
        case AVS_SAMPLE_INT32: return 4;
        case AVS_SAMPLE_FLOAT: return 4;
        default: return 0;
    }
}

}  // namespace fakeavs
