#include "hostile_generator.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

const char* const kStaleSideFile = "a file of an earlier run\n";

bool is_validation(Mode mode) { return mode == Mode::Validate || mode == Mode::ValidateReal; }
bool is_y4m(Mode mode) { return mode == Mode::Y4m || mode == Mode::Y4mSkipDrop; }
bool is_mkv(Mode mode) { return mode == Mode::Mkv || mode == Mode::MkvSkipDrop; }
bool is_frame_form(Mode mode) { return is_validation(mode) || is_y4m(mode) || is_mkv(mode); }

namespace {

// Frame-server planes and the memory the test frame server lays out for one of them stay
// small, so that a run costs milliseconds whatever the clip claims.
constexpr int64_t kMaxPlaneBytes = 256 * 1024;
// Audio bytes one run may fetch before an early fetch failure ends it.
constexpr int64_t kMaxAudioBytes = 2 * 1024 * 1024;
constexpr int64_t kChunk = 65536;  // sample frames per WAV fetch, and at most per Matroska block

// The presets the sweep draws from: every layout the runner tells apart (planar YUV of each
// family and depth, float, 4:1:1, alpha at 4:2:0, 4:2:2 and 4:4:4, grey, planar RGB with and
// without alpha, packed RGB of each size, YUY2).
const Preset kPresetTable[] = {
    {"yv12", 0xA0000008, 8, 420, 12, false, 3, 1, 1, 0},
    {"yuv420p10", 0xA0050008, 10, 420, 0, false, 3, 1, 1, 0},
    {"yuv420p12", 0xA0060008, 12, 420, 0, false, 3, 1, 1, 0},
    {"yuv420p14", 0xA0070008, 14, 420, 0, false, 3, 1, 1, 0},
    {"yuv420p16", 0xA0010008, 16, 420, 0, false, 3, 1, 1, 0},
    {"yuv420ps", 0xA0020008, 32, 420, 0, false, 3, 1, 1, 0},
    {"yv16", 0xA0000308, 8, 422, 16, false, 3, 1, 0, 0},
    {"yuv422p10", 0xA0050308, 10, 422, 0, false, 3, 1, 0, 0},
    {"yuv422p16", 0xA0010308, 16, 422, 0, false, 3, 1, 0, 0},
    {"yv24", 0xA000030B, 8, 444, 24, false, 3, 0, 0, 0},
    {"yuv444p12", 0xA006030B, 12, 444, 0, false, 3, 0, 0, 0},
    {"yuv444p16", 0xA001030B, 16, 444, 0, false, 3, 0, 0, 0},
    {"yv411", 0xA0000309, 8, 0, 0, false, 3, 2, 0, 0},
    {"yuva420", 0x88000008, 8, 420, 0, true, 3, 1, 1, 0},
    {"yuva420p10", 0x88050008, 10, 420, 0, true, 3, 1, 1, 0},
    {"yuva420p16", 0x88010008, 16, 420, 0, true, 3, 1, 1, 0},
    {"yuva422", 0x88000308, 8, 422, 0, true, 3, 1, 0, 0},
    {"yuva422p12", 0x88060308, 12, 422, 0, true, 3, 1, 0, 0},
    {"yuva444", 0x8800030B, 8, 444, 0, true, 3, 0, 0, 0},
    {"yuva444p16", 0x8801030B, 16, 444, 0, true, 3, 0, 0, 0},
    {"y8", 0xE0000000, 8, 0, 0, false, 1, 0, 0, 0},
    {"y10", 0xE0050000, 10, 0, 0, false, 1, 0, 0, 0},
    {"rgbp", 0x90000001, 8, 0, 0, false, 3, 0, 0, 0},
    {"rgbp16", 0x90010001, 16, 0, 0, false, 3, 0, 0, 0},
    {"rgbap", 0x90000002, 8, 0, 0, true, 3, 0, 0, 0},
    {"rgbap10", 0x90050002, 10, 0, 0, true, 3, 0, 0, 0},
    {"bgr24", 0x50000001, 8, 0, 0, false, 1, 0, 0, 3},
    {"bgr32", 0x50000002, 8, 0, 0, false, 1, 0, 0, 4},
    {"bgr48", 0x50010001, 16, 0, 0, false, 1, 0, 0, 6},
    {"bgr64", 0x50010002, 16, 0, 0, false, 1, 0, 0, 8},
    {"yuy2", 0x60000004, 8, 0, 0, false, 1, 0, 0, 2},
};

}  // namespace

const Preset& preset_named(const std::string& name) {
    for (const Preset& p : kPresetTable) {
        if (name == p.name) return p;
    }
    std::abort();  // the generator names only presets of the table
}

int64_t nominal_sample(int64_t frame, uint32_t fps_num, uint32_t fps_den, int64_t rate,
                       int64_t samples) {
    if (fps_num == 0 || rate <= 0 || frame <= 0) return std::min<int64_t>(0, samples);
    const __int128 scaled = static_cast<__int128>(frame) * fps_den * rate;
    const __int128 at = (scaled + fps_num - 1) / fps_num;
    return at > samples ? samples : static_cast<int64_t>(at);
}

namespace {

class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    uint64_t bits() { return engine_(); }
    // 0 .. n - 1
    int below(int n) { return static_cast<int>(bits() % static_cast<uint64_t>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    // lo .. hi for 64-bit bounds, lo <= hi
    int64_t between64(int64_t lo, int64_t hi) {
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
        return span == 0 ? static_cast<int64_t>(bits())
                         : static_cast<int64_t>(static_cast<uint64_t>(lo) + bits() % span);
    }
    bool percent(int p) { return below(100) < p; }
    template <typename T>
    const T& pick(const std::vector<T>& values) {
        return values[static_cast<std::size_t>(below(static_cast<int>(values.size())))];
    }
    template <typename T>
    void shuffle(std::vector<T>& values) {
        for (std::size_t i = values.size(); i > 1; --i) {
            std::swap(values[i - 1], values[static_cast<std::size_t>(below(static_cast<int>(i)))]);
        }
    }
    int32_t any_int32() { return static_cast<int32_t>(static_cast<uint32_t>(bits())); }

private:
    std::mt19937_64 engine_;
};

const std::vector<int32_t> kHostileInts = {
    INT_MIN, INT_MIN + 1, -65536, -2,    -1,    0,     1,       2,           3,
    7,       8,           15,     16,    17,    63,    64,      255,         256,
    1000,    1001,        32767,  32768, 65535, 65536, 1 << 24, INT_MAX - 1, INT_MAX};

int32_t hostile_int(Random& r) { return r.percent(80) ? r.pick(kHostileInts) : r.any_int32(); }

// The keys the runner reads (the validation row's, the skip-drop flag, the frames' own
// durations and the Matroska track's colour and fields), and one it never reads.
const std::vector<std::string> kKeys = {
    "qlv_source_id", "qlv_source_frame", "qlv_drop_frame",  "_Matrix",
    "_Primaries",    "_Transfer",        "_ColorRange",     "qlv_absolute_timestretch",
    "_DurationNum",  "_DurationDen",     "_ChromaLocation", "_FieldBased",
    "other"};

// A CSV path that leads to the full device: a link in the case folder, so that the runner log
// beside it is written there too.
const char* const kFullCsv = "{dir}/full.csv";

// The globals a new environment of the frame server holds.
const std::vector<std::string> kPredefined = {"LOG_ERROR",     "LOG_WARNING",       "LOG_INFO",
                                              "LOG_DEBUG",     "MT_NICE_FILTER",    "MT_SERIALIZED",
                                              "MT_SPECIAL_MT", "MT_MULTI_INSTANCE", "DEV_TYPE_CPU"};

constexpr int kModes = 10;
const char* const kModeOptions[kModes] = {
    "--validate", "--validate-real", "--check-source", "--y4m", "--y4m-skip-drop",
    "--mkv",      "--mkv-skip-drop", "--wav",          "--w64", "--info"};

bool is_timed_form(Mode mode) { return is_y4m(mode) || is_mkv(mode); }

// Script names match without regard to case.
bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool is_identifier(const std::string& name) {
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (name.empty() || !letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Quotes a fixture text argument.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct Geometry {
    int row_size, height, pitch;
};

// Bytes the test frame server lays out for a plane: from the lowest to the highest row.
int64_t laid_out_bytes(const Geometry& g) {
    if (g.height <= 0) return 0;
    const int64_t last = static_cast<int64_t>(g.height - 1) * g.pitch;
    return (last < 0 ? -last : last) + (g.row_size > 0 ? g.row_size : 0);
}

Geometry hostile_geometry(Random& r) {
    static const std::vector<int> rows = {INT_MIN, -64, -1, 0, 1, 2, 3, 63, 64, 65, 1000, 4096};
    static const std::vector<int> heights = {INT_MIN, -1, 0, 1, 2, 3, 17, 100, 1000};
    Geometry g{r.pick(rows), r.pick(heights), 0};
    const int row = g.row_size > 0 ? g.row_size : 1;
    const std::vector<int> pitches = {INT_MIN, -row - 64, -row, -1, 0, 1, row, row + 64, INT_MAX};
    g.pitch = r.pick(pitches);
    // Keep the layout small: shrink the rows, then the pitch, until it fits.
    while (laid_out_bytes(g) > kMaxPlaneBytes) {
        if (g.height > 3) {
            g.height /= 7;
        } else {
            g.pitch = g.pitch < 0 ? -row : row;
            if (laid_out_bytes(g) > kMaxPlaneBytes) g.row_size = 64;
        }
    }
    return g;
}

// The planes of a small clip of its preset with the sizes the runner's stream headers announce,
// each laid out with a pitch of its own.
void shaped_planes(Random& r, const SweepFacts& facts, std::ostream& fx) {
    const Preset& p = preset_named(facts.preset);
    const int bytes = p.packed_bytes ? p.packed_bytes : p.bits <= 8 ? 1 : p.bits <= 16 ? 2 : 4;
    struct Shaped {
        const char* name;
        int shift_w, shift_h;
    };
    std::vector<Shaped> planes = {{"Y", 0, 0}};
    if (p.planes == 3) {
        planes.push_back({"U", p.shift_w, p.shift_h});
        planes.push_back({"V", p.shift_w, p.shift_h});
    }
    if (p.alpha) planes.push_back({"A", 0, 0});
    for (const Shaped& plane : planes) {
        const int across = 1 << plane.shift_w, down = 1 << plane.shift_h;
        const int row = (facts.width + across - 1) / across * bytes;
        const int rows = (facts.height + down - 1) / down;
        const std::vector<int> pitches = {row, row + 64, -row, -row - 64, row > 1 ? row - 1 : 0,
                                          0,   1,        -1};
        fx << "plane " << plane.name << " row_size " << row << " height " << rows << " pitch "
           << r.pick(pitches) << "\n";
    }
}

// Writes `key value`, or now and then `key ${name}` with the value in an --arg (NAME=VALUE,
// added to `variables`; left out now and then, so that the import finds the variable unset).
void value_line(Random& r, std::ostream& fx, const char* key, int64_t value,
                std::vector<std::string>& variables, SweepFacts& facts) {
    if (!r.percent(6)) {
        fx << key << " " << value << "\n";
        return;
    }
    static const std::vector<std::string> names = {"clip_", "Clip_", "CLIP_"};
    const std::string name = r.pick(names) + key;
    // Script names match without regard to case: the line may name it otherwise.
    std::string in_line = name;
    if (r.percent(30)) {
        for (char& c : in_line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    fx << key << " ${" << in_line << "}\n";
    if (r.percent(85)) {
        variables.push_back(name + "=" + std::to_string(value));
    } else {
        // The import finds the variable unset.
        facts.early = SweepFacts::ImportError;
    }
}

// The picture: format, size, planes, frame count and rate. Gives whether the clip is a small one
// (at most 100 x 100 and 40 frames).
bool video_lines(Random& r, SweepFacts& facts, std::ostream& fx,
                 std::vector<std::string>& variables) {
    static std::vector<std::string> presets;
    if (presets.empty()) {
        for (const Preset& p : kPresetTable) presets.push_back(p.name);
    }
    // A small well-formed clip with derived planes; one of the same kind whose planes have the
    // sizes a stream's header announces (chroma rounded up, as the runner computes them) laid
    // out with pitches of every kind (bottom-up, overlapping rows, one row for all); or hostile
    // values throughout with plane geometry of its own, alpha included.
    const int kind = r.below(100);
    std::optional<int32_t> pixel_type, bits;
    std::optional<int> queries[6];
    const bool small = kind < 60;
    if (small) {
        // Most clips of subsampled formats have even sizes.
        facts.width = r.percent(70) ? 2 * r.between(1, 50) : r.between(1, 100);
        facts.height = r.percent(70) ? 2 * r.between(1, 50) : r.between(1, 100);
        facts.frames = r.between(-3, 40);
        facts.preset = r.pick(presets);
        fx << "format " << facts.preset << "\n";
        if (kind >= 30) shaped_planes(r, facts, fx);
    } else {
        facts.width = hostile_int(r);
        facts.height = hostile_int(r);
        facts.frames = hostile_int(r);
        if (r.percent(70)) {
            facts.preset = r.pick(presets);
            fx << "format " << facts.preset << "\n";
        }
        if (r.percent(25)) {
            pixel_type = hostile_int(r);
            fx << "pixel_type " << *pixel_type << "\n";
        }
        if (r.percent(35)) {
            static const std::vector<int> bit_counts = {INT_MIN, -1, 0,  1,  7,  8,  9,
                                                        10,      12, 14, 16, 17, 32, INT_MAX};
            bits = r.pick(bit_counts);
            fx << "bits " << *bits << "\n";
        }
        static const char* const names[6] = {"is_420",  "is_422",  "is_444",
                                             "is_yv12", "is_yv16", "is_yv24"};
        for (int q = 0; q < 6; ++q) {
            if (r.percent(15)) {
                queries[q] = r.below(2);
                fx << names[q] << " " << *queries[q] << "\n";
            }
        }
        // Every plane the format has gets its own geometry: A only where the preset has one
        // (the test frame server refuses a plane line for a plane the format lacks, and
        // cannot derive a plane whose derived size leaves 32 bits).
        std::vector<const char*> planes = {"Y", "U", "V"};
        if (preset_named(facts.preset).alpha) planes.push_back("A");
        for (const char* plane : planes) {
            const Geometry g = hostile_geometry(r);
            fx << "plane " << plane << " row_size " << g.row_size << " height " << g.height
               << " pitch " << g.pitch << "\n";
        }
    }
    const Preset& p = preset_named(facts.preset);
    facts.pixel_type_given = pixel_type.has_value();
    facts.pixel_type = pixel_type.value_or(static_cast<int32_t>(p.pixel_type));
    facts.bits = bits.value_or(p.bits);
    const int defaults[6] = {p.family == 420, p.family == 422, p.family == 444,
                             p.yv == 12,      p.yv == 16,      p.yv == 24};
    int* answers[6] = {&facts.is_420,  &facts.is_422,  &facts.is_444,
                       &facts.is_yv12, &facts.is_yv16, &facts.is_yv24};
    for (int q = 0; q < 6; ++q) *answers[q] = queries[q].value_or(defaults[q]);

    value_line(r, fx, "width", facts.width, variables, facts);
    value_line(r, fx, "height", facts.height, variables, facts);
    value_line(r, fx, "frames", facts.frames, variables, facts);
    static const std::vector<uint32_t> rates = {0u,    1u,     2u,     24u,         25u,
                                                1001u, 30000u, 65536u, 2147483648u, 4294967295u};
    static const std::vector<std::pair<uint32_t, uint32_t>> common = {
        {25, 1}, {30000, 1001}, {24000, 1001}, {60, 1}, {1, 1}, {50, 2}};
    if (small && r.percent(85)) {
        std::tie(facts.fps_num, facts.fps_den) = r.pick(common);
    } else {
        facts.fps_num = r.pick(rates);
        facts.fps_den = r.pick(rates);
    }
    fx << "fps " << facts.fps_num << " " << facts.fps_den << "\n";
    return small;
}

// The command line's --range, for the frame forms: mostly one inside the clip, now and then
// one past its end or one the command line refuses. Gives the texts.
std::vector<std::string> range_option(Random& r, SweepFacts& facts, bool& refused) {
    auto text = [&r](int64_t n) {
        // Leading zeros are read.
        return (r.percent(10) ? "00" : "") + std::to_string(n);
    };
    const int64_t frames = facts.frames;
    int64_t first = 0, last = 0;
    switch (r.below(16)) {
        case 12:
            // Past the last frame (every range of a clip without frames is).
            first = std::max<int64_t>(0, frames - r.between(0, 2));
            last = std::max<int64_t>(first, frames + r.between(0, 1));
            break;
        case 13:
            facts.range = {INT64_MAX, INT64_MAX};
            return {"--range", "99999999999999999999", "99999999999999999999"};
        case 14: {
            static const std::vector<std::string> texts = {"-1", "+1",   " 1", "",
                                                           "1x", "0x10", "1.0"};
            refused = true;
            return r.percent(50) ? std::vector<std::string>{"--range", r.pick(texts), "3"}
                                 : std::vector<std::string>{"--range", "0", r.pick(texts)};
        }
        case 15:
            // The right shape, in the wrong order.
            facts.range = {5, 4};
            return {"--range", text(5), text(4)};
        default:
            if (frames <= 0) {
                first = 0;
                last = r.between(0, 3);
            } else {
                const int kind = r.below(4);
                first = kind == 0 ? 0 : kind == 1 ? frames - 1 : r.between64(0, frames - 1);
                last = r.percent(40) ? frames - 1
                                     : std::min<int64_t>(frames - 1, first + r.between(0, 20));
            }
    }
    facts.range = {first, last};
    return {"--range", text(first), text(last)};
}

// Fetch failures: one early in long runs ends the frame loop; elsewhere they are hostile too.
void frame_failure_lines(Random& r, SweepFacts& facts, bool small, std::ostream& fx) {
    int64_t first = 0, last = static_cast<int64_t>(facts.frames) - 1;
    if (facts.range) {
        first = facts.range->first;
        last = std::min<int64_t>(facts.range->second, last);
    }
    if (last < first) return;
    // A run that handles the bytes of large frames (a stream, their hashes) fetches a few only.
    const bool bytes = is_y4m(facts.mode) || is_mkv(facts.mode) || facts.hashes.given;
    const int64_t budget = bytes && !small ? 8 : 1100;
    if (last - first + 1 > budget || r.percent(10)) {
        const int64_t at = first + r.between64(0, std::min(last - first, budget));
        fx << "fail_frame " << at;
        if (r.percent(70))
            fx << " "
               << quote(r.percent(20) ? "" : "frame server says \"no\"\nat " + std::to_string(at));
        fx << "\n";
    }
}

// The audio track, with a fetch failure where a run would fetch too much.
void audio_lines(Random& r, SweepFacts& facts, std::ostream& fx) {
    static const std::vector<int32_t> audio_rates = {INT_MIN, -1,    0,     1,      8000,
                                                     44100,   48000, 96000, INT_MAX};
    static const std::vector<std::string> sample_types = {
        "int8", "int16", "int24", "int32", "float",      "0",
        "3",    "5",     "32",    "-1",    "2147483647", "-2147483648"};
    static const std::vector<int32_t> channel_counts = {
        INT_MIN, -1,   0,     1,     2,     3,     6,     8,     255,   4095,  4096,
        8191,    8192, 10922, 10923, 16383, 16384, 32767, 32768, 65535, 65536, INT_MAX};
    static const std::vector<int64_t> sample_counts = {INT64_MIN,
                                                       -1,
                                                       0,
                                                       1,
                                                       2,
                                                       100,
                                                       65535,
                                                       65536,
                                                       65537,
                                                       131073,
                                                       INT64_C(1) << 31,
                                                       INT64_C(1) << 32,
                                                       INT64_C(2147483630),
                                                       INT64_C(1073741815),
                                                       INT64_C(715827870),
                                                       INT64_MAX};
    facts.sample_code = 2;  // the default int16
    if (!r.percent(75)) return;
    // A third of the tracks are ones a WAV stream can carry, so that the fetch loop runs; a
    // third sit at the edges of what its header can hold (block align near 32768 bytes, byte
    // rate near 2^32, data size near the RIFF limit); the rest is hostile throughout.
    const int kind = r.below(3);
    static const std::vector<std::pair<std::string, int>> carried_types = {
        {"int16", 2}, {"int24", 3}, {"int32", 4}, {"float", 4}};
    std::string type;
    if (kind == 0) {
        facts.audio_rate = r.pick(std::vector<int32_t>{1, 8000, 44100, 48000});
        facts.channels = r.between(1, 8);
        facts.audio_samples = r.pick(
            std::vector<int64_t>{0, 1, 2, 1000, 65535, 65536, 65537, 131073, INT64_C(1) << 31});
        type = r.pick(carried_types).first;
    } else if (kind == 1) {
        const auto& [name, bytes] = r.pick(carried_types);
        type = name;
        const int widest = 32767 / bytes;  // most channels whose block align fits 16 bits
        facts.channels = r.percent(50) ? widest + r.between(-1, 1) : r.between(1, 8);
        const int64_t block = static_cast<int64_t>(facts.channels) * bytes;
        const int64_t fastest = 0xFFFFFFFFll / block;  // highest rate whose byte rate fits 32 bits
        facts.audio_rate = static_cast<int32_t>(
            r.percent(50) ? std::min<int64_t>(INT_MAX, fastest + r.between(-1, 1)) : 48000);
        const int64_t longest = (0xFFFFFFFFll - 36) / block;  // most sample frames under the limit
        facts.audio_samples = r.percent(60) ? longest + r.between(-1, 1) : r.between(0, 100);
    } else {
        facts.audio_rate = r.percent(85) ? r.pick(audio_rates) : r.any_int32();
        facts.channels = r.percent(85) ? r.pick(channel_counts) : r.any_int32();
        facts.audio_samples =
            r.percent(85) ? r.pick(sample_counts) : static_cast<int64_t>(r.bits());
        type = r.pick(sample_types);
    }
    fx << "audio_rate " << facts.audio_rate << "\nsample_type " << type << "\nchannels "
       << facts.channels << "\naudio_samples " << facts.audio_samples << "\n";
    // The sample type's code and the bytes a sample frame takes in the test frame server, by
    // its own rule.
    int bytes = 0;
    if (type == "int8") facts.sample_code = 1, bytes = 1;
    if (type == "int16") facts.sample_code = 2, bytes = 2;
    if (type == "int24") facts.sample_code = 4, bytes = 3;
    if (type == "int32") facts.sample_code = 8, bytes = 4;
    if (type == "float") facts.sample_code = 16, bytes = 4;
    if (bytes == 0) facts.sample_code = static_cast<int>(std::strtol(type.c_str(), nullptr, 10));
    const int64_t block = static_cast<int64_t>(facts.channels > 0 ? facts.channels : 0) * bytes;
    // The sound the run fetches: a Matroska range's, and the frame hashes' of a range, from its
    // first frame's place at the clip's rate to the place of the frame after its last; every
    // other run's from sample 0.
    const bool spans = is_mkv(facts.mode) || facts.hashes.given;
    int64_t first = 0, end = facts.audio_samples;
    if (spans && facts.range && facts.fps_num != 0 && facts.fps_den != 0) {
        first = nominal_sample(facts.range->first, facts.fps_num, facts.fps_den, facts.audio_rate,
                               facts.audio_samples);
        if (facts.range->second < static_cast<int64_t>(facts.frames) - 1) {
            end = nominal_sample(facts.range->second + 1, facts.fps_num, facts.fps_den,
                                 facts.audio_rate, facts.audio_samples);
        }
    }
    if (block > 0 && end > first && (end - first > kMaxAudioBytes / block || r.percent(10))) {
        // The fetch holding this sample fails. A WAV run fetches whole chunks before it; a
        // Matroska run and the frame hashes fetch blocks of at most 4 MiB, so their failure
        // comes within the budget.
        const int64_t chunks = std::max<int64_t>(1, kMaxAudioBytes / (block * kChunk));
        const int64_t limit =
            spans ? std::max<int64_t>(1, std::min(end - first, kMaxAudioBytes / block))
                  : std::min(end - first, chunks * kChunk);
        const int64_t at = first + static_cast<int64_t>(r.bits() % static_cast<uint64_t>(limit));
        fx << "fail_audio " << at;
        if (r.percent(50)) fx << " " << quote("audio gone at " + std::to_string(at));
        fx << "\n";
    }
    // The static audio block is prepared for 65536 sample frames at once.
    if (block > 64) fx << "pattern frame\n";
    facts.sample_type = type;
    // The speaker layout, for --w64 and --info: the answer of avs_is_channel_mask_known is a C
    // bool returned in a whole register, of which only the low byte counts.
    if (r.percent(40)) {
        static const std::vector<uint32_t> known = {0, 1, 255, 256, 0x101, 0xFFFFFFFFu};
        static const std::vector<uint32_t> masks = {0, 3, 0x3F, 0x63F, 0x80000000u, 0xFFFFFFFFu};
        const uint32_t answer = r.pick(known);
        facts.channel_mask = r.pick(masks);
        facts.layout_known = (answer & 0xFF) != 0;
        fx << "channel_mask_known " << answer << "\nchannel_mask " << facts.channel_mask << "\n";
    }
}

// Properties, some of them changing type from frame to frame; frames of their own duration and
// dropped frames for the forms that read them.
void property_lines(Random& r, const SweepFacts& facts, std::ostream& fx) {
    static const std::vector<std::string> int_values = {
        "-9223372036854775808", "-1", "0", "1", "2", "4294967296", "9223372036854775807"};
    static const std::vector<std::string> float_values = {
        "nan",      "-nan", "inf",    "-inf", "0", "-0", "1e308", "-1.7976931348623157e308",
        "4.9e-324", "0.1",  "1e-300", "2.5"};
    static const std::vector<std::string> data_values = {"", "x", "a,b\nc", "\"quoted\"", "12"};
    auto some_frames = [&r]() -> std::string {
        switch (r.below(3)) {
            case 0: return "*";
            case 1: return std::to_string(r.between(0, 12));
            default: {
                const int a = r.between(0, 12);
                return std::to_string(a) + "-" + std::to_string(a + r.between(0, 1500));
            }
        }
    };
    const int rules = r.between(0, 8);
    for (int i = 0; i < rules; ++i) {
        const std::string frames = some_frames();
        const std::string& key = r.pick(kKeys);
        switch (r.below(6)) {
            case 0:
            case 1: {
                fx << "prop " << frames << " " << key << " int";
                for (int n = r.between(0, 3); n > 0; --n) fx << " " << r.pick(int_values);
                break;
            }
            case 2: {
                fx << "prop " << frames << " " << key << " float";
                for (int n = r.between(0, 2); n > 0; --n) fx << " " << r.pick(float_values);
                break;
            }
            case 3: {
                fx << "prop " << frames << " " << key << " data";
                for (int n = r.between(0, 2); n > 0; --n) fx << " " << quote(r.pick(data_values));
                break;
            }
            case 4: {
                static const std::vector<int> codes = {0, 1, 2, 3, 4, -1, INT_MAX, INT_MIN};
                fx << "prop_error " << frames << " " << key << " " << r.pick(codes);
                break;
            }
            default: fx << "no_props " << frames;
        }
        fx << "\n";
    }
    if (r.percent(30)) {
        // One key held as int, float and data on consecutive frames.
        const std::string& key = r.pick(kKeys);
        const int first = r.between(0, 3);
        fx << "prop " << first << " " << key << " int " << r.pick(int_values) << "\n"
           << "prop " << first + 1 << " " << key << " float " << r.pick(float_values) << "\n"
           << "prop " << first + 2 << " " << key << " data " << quote(r.pick(data_values)) << "\n";
    }
    if (is_timed_form(facts.mode) && r.percent(40)) {
        // Stretches of frames of their own duration, as a variable-rate source gives them, and
        // now and then of one whose frames last for ages (292 billion years a frame).
        static const std::vector<int64_t> nums = {1, 1, 1001, 1001, 2, 0, -1, INT64_MAX};
        static const std::vector<int64_t> dens = {10, 25, 30000, 60000, 24000, 0, 1, 1};
        for (int n = r.between(1, 3); n > 0; --n) {
            const std::string frames = some_frames();
            fx << "prop " << frames << " _DurationNum int " << r.pick(nums) << "\nprop " << frames
               << " _DurationDen int " << r.pick(dens) << "\n";
        }
    }
    if ((facts.mode == Mode::Y4mSkipDrop || facts.mode == Mode::MkvSkipDrop) && r.percent(40)) {
        for (int n = r.between(1, 3); n > 0; --n) {
            fx << "prop " << some_frames() << " qlv_drop_frame int " << r.between(0, 1) << "\n";
        }
    }
}

// The --arg texts beside those the fixture's variables need: names of every kind the command
// line or the frame server refuses, now and then.
std::vector<std::string> argument_texts(Random& r, const std::vector<std::string>& variables) {
    std::vector<std::string> texts = variables;
    if (!r.percent(15)) return texts;
    static const std::vector<std::string> names = {"source", "start", "Chunk_2", "_x", "A"};
    static const std::vector<std::string> values = {
        "", "=", "a b", "/media/in/clip.mkv", "1200", "x=y=z", "\xc3\xbcn\xc3\xaf"};
    for (int n = r.between(1, 3); n > 0; --n) {
        std::string text;
        switch (r.below(30)) {
            case 0: text = "novalue"; break;
            case 1: {
                static const std::vector<std::string> invalid = {"1abc", "", "a-b", "a b", "a.b"};
                text = r.pick(invalid) + "=1";
                break;
            }
            case 2:
                text = r.percent(50) ? "qlv_validation_blank=1" : "QLV_Validation_Blank=x";
                break;
            case 3:
                // A name given before, in another case.
                if (!texts.empty()) {
                    std::string name = texts[0].substr(0, texts[0].find('='));
                    for (char& c : name)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    text = name + "=again";
                } else {
                    text = "twice=1";
                    texts.push_back("TWICE=2");
                }
                break;
            case 4: {
                std::string name = r.pick(kPredefined);
                if (r.percent(50)) {
                    for (char& c : name)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                text = name + "=1";
                break;
            }
            default: {
                // A name none of the others has.
                std::string name = r.pick(names) + std::to_string(texts.size());
                text = name + "=" + r.pick(values);
            }
        }
        texts.push_back(text);
    }
    r.shuffle(texts);
    return texts;
}

// The refusal the command line makes of its --arg texts, in their order: the first that is not
// NAME=VALUE, whose name is not an identifier, is the runner's own or was given before.
std::string argument_refusal(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t equals = texts[i].find('=');
        if (equals == std::string::npos) return "script argument is not NAME=VALUE: " + texts[i];
        const std::string name = texts[i].substr(0, equals);
        if (!is_identifier(name)) {
            return "script argument name is not a script identifier: \"" + name + "\"";
        }
        if (same_name(name, "qlv_validation_blank")) {
            return "script argument name is reserved for the runner: " + name;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (same_name(texts[j].substr(0, texts[j].find('=')), name)) {
                return "script argument given twice: " + name;
            }
        }
    }
    return "";
}

// What the import gives and how the environment behaves; the frame server's answers to the
// script arguments. Gives whether the fixture is one the fixture reader refuses.
bool import_lines(Random& r, SweepFacts& facts, const std::vector<std::string>& arguments,
                  std::ostream& fx) {
    bool unreadable = false;
    // A variable the fixture names and no --arg sets fails the import before its lines are
    // read, whatever they say.
    const bool variable_unset = facts.early == SweepFacts::ImportError;
    // Later refusals are set over earlier ones: the environment is made before the variables
    // are set and the variables before the import (and the command line, read first of all,
    // overrides them below).
    if (r.percent(10)) {
        switch (r.below(6)) {
            case 0: {
                const std::string text = r.percent(20) ? "" : "script error \"x\"\nline 2";
                fx << "import error " << quote(text) << "\n";
                facts.early = SweepFacts::ImportError;
                if (!variable_unset) facts.early_message = text;
                break;
            }
            case 1: fx << "import void\n"; break;
            case 2: fx << "import string " << quote("a clip") << "\n"; break;
            case 3: fx << "import int " << hostile_int(r) << "\n"; break;
            case 4: fx << "import bool " << r.below(2) << "\n"; break;
            default:
                // A line the fixture reader refuses comes back as an import error. The file is
                // then not named to the environment, which would refuse it as well.
                fx << "no_such_setting 1\n";
                facts.early = SweepFacts::ImportError;
                unreadable = true;
        }
        if (facts.early == SweepFacts::None) {
            facts.early = SweepFacts::NotAClip;
            facts.early_message = "script did not return a clip";
        }
    }
    // The script arguments, each set as a global variable before the import.
    std::optional<int> set_result;
    if (!unreadable && !arguments.empty() && r.percent(8)) {
        set_result = r.pick(std::vector<int>{0, 1, -1, 2});
        fx << "set_global_var_result " << *set_result << "\n";
    }
    // The frame server's own globals refuse a name whatever the fixture (one it cannot read is
    // not named to the environment, which then answers as it does for every name).
    if (!arguments.empty()) {
        for (const std::string& text : arguments) {
            const std::string name = text.substr(0, text.find('='));
            const bool predefined =
                std::any_of(kPredefined.begin(), kPredefined.end(),
                            [&](const std::string& known) { return same_name(known, name); });
            const int answer = set_result.value_or(predefined ? 0 : 1);
            if (answer == 1) continue;
            facts.early = SweepFacts::GlobalRefused;
            facts.early_message = answer == 0
                                      ? "script argument " + name +
                                            " is already a global variable of the frame server"
                                      : "failed to set script argument " + name;
            break;
        }
    }
    if (!unreadable && r.percent(5)) {
        static const std::vector<int> results = {0, -1, 2, INT_MIN};
        const int result = r.pick(results);
        fx << "set_var_result " << result << "\n";
        if (is_validation(facts.mode) && result == 0) {
            facts.early = SweepFacts::SetVarRefused;
            facts.early_message = "failed to set validation source mode";
        }
    }
    // Asked before the variable is set and the script imported.
    if (!unreadable && r.percent(2)) {
        fx << "interface_version 8\n";
        facts.early = SweepFacts::OldInterface;
        facts.early_message =
            "loaded AviSynth does not expose the frame property C API required by qelvane";
    }
    if (!unreadable && r.percent(2)) {
        fx << "create_env fail\n";
        facts.early = SweepFacts::EnvFails;
        facts.early_message = "failed to create Avisynth environment";
    }
    return unreadable;
}

// A file beside the output, in the case folder, in a folder that does not exist, or at a link
// to the full device.
SideFile side_file(Random& r, const std::string& name) {
    SideFile file;
    file.given = true;
    const int where = r.below(100);
    if (where < 8) {
        file.where = SideFile::MissingFolder;
        file.path = "{dir}/missing/" + name;
    } else if (where < 15) {
        file.where = SideFile::FullDevice;
        file.path = "{dir}/full_" + name;
    } else {
        file.path = "{dir}/" + name;
        file.stale = r.percent(30);
    }
    return file;
}

// The form's own arguments after its word.
std::vector<std::string> form_arguments(Random& r, SweepFacts& facts) {
    std::vector<std::string> args;
    switch (facts.mode) {
        case Mode::Validate:
        case Mode::ValidateReal:
            args.push_back("{script}");
            if (r.percent(70)) {
                const int where = r.below(10);
                facts.csv = where < 8;
                facts.csv_full = where == 9;
                facts.csv_missing = where == 8;
                args.push_back(facts.csv    ? "{csv}"
                               : where == 8 ? "{dir}/missing/frames.csv"
                                            : kFullCsv);
            }
            break;
        case Mode::CheckSource: {
            static const std::vector<std::string> ids = {"0",
                                                         "1",
                                                         "-1",
                                                         "4294967296",
                                                         "9223372036854775807",
                                                         "-9223372036854775808",
                                                         "99999999999999999999",
                                                         "abc",
                                                         " +7x",
                                                         ""};
            args.push_back(r.pick(ids));
            args.push_back("{script}");
            facts.expected_id = args[0];
            break;
        }
        case Mode::Y4mSkipDrop: {
            // The rates' texts and what a 32-bit strtoul makes of them.
            static const std::vector<std::pair<std::string, uint32_t>> rates = {
                {"25", 25},
                {"1", 1},
                {"30000", 30000},
                {"1001", 1001},
                {"4294967295", 4294967295u},
                {"4294967296", 4294967295u},
                {"-1", 4294967295u},
                {" +7", 7},
                {"0", 0},
                {"abc", 0}};
            const auto& num = r.pick(rates);
            const auto& den = r.pick(rates);
            args.push_back(num.first);
            args.push_back(den.first);
            args.push_back("{script}");
            facts.stream_fps_num = num.second;
            facts.stream_fps_den = den.second;
            break;
        }
        default: args.push_back("{script}");
    }
    return args;
}

// A command line of no form: an option before a form it does not go with, an option twice, a
// form with an argument too many or too few.
std::vector<std::string> refused_command_line(Random& r, const SweepFacts& facts,
                                              std::vector<std::string> form) {
    switch (r.below(5)) {
        case 0:
            if (!is_timed_form(facts.mode)) {
                form.insert(form.begin(), {"--timecodes", "{dir}/timecodes.txt"});
            } else {
                form.insert(form.begin(),
                            {"--timecodes", "{dir}/a.txt", "--timecodes", "{dir}/b.txt"});
            }
            break;
        case 1:
            if (!is_frame_form(facts.mode)) {
                form.insert(form.begin(), {"--frame-hashes", "{dir}/hashes.csv"});
            } else {
                form.insert(form.begin(), {"--range", "0", "0", "--range", "0", "0"});
            }
            break;
        case 2:
            // Past the form's last argument (the validation forms' CSV is optional).
            form.push_back("extra");
            if (is_validation(facts.mode) && form.size() < 4) form.push_back("more");
            break;
        case 3: form.resize(1); break;  // every form takes its script
        default:
            // An option's argument missing: the option takes the form's word for it.
            form.insert(form.begin(), r.percent(50) ? "--arg" : "--frame-hashes");
            if (r.percent(50)) form = {"--arg", "x=1", "--version"};
    }
    return form;
}

// The refusals of the command line, in the order the runner makes them once the line has the
// shape of a form: the --arg names, a zero rate of --y4m-skip-drop, a reversed range; then, before
// anything is loaded, outputs that are one file.
void command_line_refusals(SweepFacts& facts, const std::vector<std::string>& arguments) {
    if (facts.early == SweepFacts::Usage) return;
    const std::string refusal = argument_refusal(arguments);
    if (!refusal.empty()) {
        facts.early = SweepFacts::ArgumentRefused;
        facts.early_message = refusal;
    } else if (facts.mode == Mode::Y4mSkipDrop &&
               (facts.stream_fps_num == 0 || facts.stream_fps_den == 0)) {
        facts.early = SweepFacts::BadRate;
        facts.early_message = "Y4M fps numerator and denominator must be positive";
    } else if (facts.range && facts.range->first > facts.range->second) {
        facts.early = SweepFacts::RangeReversed;
        facts.early_message = "frame range " + std::to_string(facts.range->first) + "-" +
                              std::to_string(facts.range->second) + " starts after it ends";
    } else if (!facts.shared_outputs.empty()) {
        facts.early = SweepFacts::SharedOutputs;
        facts.early_message = facts.shared_outputs;
    }
}

// Now and then a file beside the output named as another one of the run (the validation CSV,
// its runner log, the other file beside it) or as the file standard output goes to: the run is
// refused before anything is loaded, naming the first such pair.
void shared_outputs(Random& r, SweepFacts& facts, std::vector<std::string>& args) {
    std::vector<SideFile*> files;
    for (SideFile* file : {&facts.timecodes, &facts.hashes}) {
        if (file->given && file->where == SideFile::InFolder) files.push_back(file);
    }
    if (files.empty() || !r.percent(8)) return;
    SideFile& file = *files[static_cast<std::size_t>(r.below(static_cast<int>(files.size())))];
    std::vector<std::string> others;
    if (facts.csv) {
        others.push_back("{dir}/frames.csv");
        others.push_back("{dir}/frames.csv.runner.log");
    }
    for (const SideFile* other : files) {
        if (other != &file) others.push_back(other->path);
    }
    const bool to_file = facts.output == Output::Captured || facts.output == Output::Appended;
    if (to_file) others.push_back("{dir}/.stdout");  // where the case's standard output goes
    if (others.empty()) return;
    const std::string path = r.pick(others);
    for (std::string& arg : args) {
        if (arg == file.path) arg = path;
    }
    file.path = path;
    // No earlier run's file at either name.
    facts.timecodes.stale = facts.hashes.stale = false;
    // The outputs in the runner's order, with the first pair of one file.
    std::vector<std::pair<std::string, std::string>> outputs;
    if (facts.csv) {
        outputs.push_back({"validation CSV", "{dir}/frames.csv"});
        outputs.push_back({"runner log", "{dir}/frames.csv.runner.log"});
    }
    if (facts.timecodes.given) outputs.push_back({"timecodes file", facts.timecodes.path});
    if (facts.hashes.given) outputs.push_back({"frame hashes file", facts.hashes.path});
    for (std::size_t i = 0; i < outputs.size() && facts.shared_outputs.empty(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size() && facts.shared_outputs.empty(); ++j) {
            if (outputs[i].second == outputs[j].second) {
                facts.shared_outputs = outputs[i].first + " " + outputs[i].second + " and " +
                                       outputs[j].first + " " + outputs[j].second +
                                       " are the same file";
            }
        }
    }
    for (std::size_t i = 0; i < outputs.size() && facts.shared_outputs.empty(); ++i) {
        if (to_file && outputs[i].second == "{dir}/.stdout") {
            facts.shared_outputs = outputs[i].first + " " + outputs[i].second +
                                   " and standard output are the same file";
        }
    }
}

}  // namespace

SweepCase generate_sweep_case(uint64_t seed) {
    Random r(seed);
    SweepFacts facts;
    facts.mode = static_cast<Mode>(r.below(kModes));
    // The files beside the output, where the form takes them.
    if (is_timed_form(facts.mode) && r.percent(45)) facts.timecodes = side_file(r, "timecodes.txt");
    if (is_frame_form(facts.mode) && r.percent(35)) facts.hashes = side_file(r, "hashes.csv");

    std::ostringstream fx;
    fx << "# hostile sweep clip\n";
    std::vector<std::string> variables;
    const bool small = video_lines(r, facts, fx, variables);
    std::vector<std::string> range;
    bool refused_range = false;
    // The timecodes file of a range also gives its stretches of one duration.
    if (is_frame_form(facts.mode) && r.percent(facts.timecodes.given ? 55 : 35)) {
        range = range_option(r, facts, refused_range);
    }
    frame_failure_lines(r, facts, small, fx);
    if (r.percent(20)) fx << "pattern static\n";
    audio_lines(r, facts, fx);
    property_lines(r, facts, fx);
    const std::vector<std::string> arguments = argument_texts(r, variables);
    const bool unreadable = import_lines(r, facts, arguments, fx);
    const std::string fixture = fx.str();
    facts.static_pattern = fixture.find("pattern static") != std::string::npos &&
                           fixture.find("pattern frame") == std::string::npos;

    // The options in any order (the --arg ones keep theirs), then the form.
    std::vector<std::vector<std::string>> options;
    for (const std::string& text : arguments) options.push_back({"--arg", text});
    std::vector<std::vector<std::string>> others;
    if (!range.empty()) others.push_back(range);
    if (facts.timecodes.given) others.push_back({"--timecodes", facts.timecodes.path});
    if (facts.hashes.given) others.push_back({"--frame-hashes", facts.hashes.path});
    for (auto& option : others) {
        const auto at = options.begin() + r.below(static_cast<int>(options.size()) + 1);
        options.insert(at, option);
    }
    std::vector<std::string> form = {kModeOptions[static_cast<int>(facts.mode)]};
    const std::vector<std::string> own = form_arguments(r, facts);
    form.insert(form.end(), own.begin(), own.end());
    // A command line of no form is refused before anything else.
    if (refused_range) {
        facts.early = SweepFacts::Usage;
    } else if (r.percent(2)) {
        form = refused_command_line(r, facts, form);
        facts.early = SweepFacts::Usage;
    }
    std::vector<std::string> args;
    for (const auto& option : options) args.insert(args.end(), option.begin(), option.end());
    args.insert(args.end(), form.begin(), form.end());

    if (facts.early == SweepFacts::Usage) facts.early_message.reset();
    // Where standard output goes: a file that can seek (now and then after a caller's own
    // bytes), a pipe, a file opened for appending, or nowhere the bytes can go.
    const int where = r.below(100);
    if (where < 5) {
        facts.output = Output::FullDevice;
    } else if (where < 7) {
        facts.output = Output::Closed;
    } else if (where < 15) {
        facts.output = Output::Piped;
    } else if (where < 20) {
        facts.output = Output::Appended;
    }
    if ((facts.output == Output::Captured || facts.output == Output::Appended) && r.percent(10)) {
        facts.stdout_prefix = "a caller's own bytes\n";
    }
    shared_outputs(r, facts, args);
    command_line_refusals(facts, arguments);

    std::ostringstream d;
    d << "command line:";
    for (const std::string& a : args) d << " '" << a << "'";
    if (facts.output == Output::FullDevice) d << " >/dev/full";
    if (facts.output == Output::Closed) d << " >&-";
    if (facts.output == Output::Piped) d << " | reader";
    if (facts.output == Output::Appended) d << " >>{dir}/.stdout";
    if (!facts.stdout_prefix.empty()) d << " (after " << facts.stdout_prefix.size() << " bytes)";
    if (facts.csv_full) d << "\n(" << kFullCsv << " leads to /dev/full)";
    for (const SideFile* file : {&facts.timecodes, &facts.hashes}) {
        if (file->where == SideFile::FullDevice) d << "\n(" << file->path << " leads to /dev/full)";
        if (file->stale) d << "\n(" << file->path << " holds a file of an earlier run)";
    }
    d << "\nfixture:\n" << fixture;
    facts.description = d.str();

    // Whatever the values, the oracle judges the run: nothing is expected here.
    Case run;
    run.name = "hostile sweep run";
    run.fixture = fixture;
    run.args = args;
    run.out = any_stdout();
    run.err = any_stderr();
    run.fixture_to_environment = !unreadable;
    run.output = facts.output;
    run.stdout_prefix = facts.stdout_prefix;
    if (facts.csv_full) {
        run = run.given([](const Scratch& scratch, const std::string&) {
            ASSERT_EQ(symlink("/dev/full", expand(kFullCsv, {"", "", scratch.dir()}).c_str()), 0);
        });
    }
    for (const SideFile* file : {&facts.timecodes, &facts.hashes}) {
        const std::string path = file->path;
        if (file->where == SideFile::FullDevice) {
            run = run.given([path](const Scratch& scratch, const std::string&) {
                ASSERT_EQ(symlink("/dev/full", expand(path, {"", "", scratch.dir()}).c_str()), 0);
            });
        }
        if (file->stale) {
            run = run.given([path](const Scratch& scratch, const std::string&) {
                scratch.write(path.substr(path.rfind('/') + 1), kStaleSideFile);
            });
        }
    }
    return {run, facts};
}

}  // namespace e2e
