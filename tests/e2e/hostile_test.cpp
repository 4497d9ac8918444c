// A randomized sweep of hostile clips: frame counts, sizes, plane geometry, audio fields, sample
// types, property types and import results that a misbehaving frame server could hand over,
// across all six modes. Whatever the values, every run must end with a status of the table,
// with the message that status stands for, without a caller error in the frame server's trace
// and (in the sanitizer build) without a sanitizer report; a run that succeeds must have
// written exactly what the frame server described.
//
// The seed is fixed, so that a failure in the test suite repeats; QLV_SWEEP_SEED sets another
// one, or "fresh" for one taken from the clock (tools/sweep runs it so, for longer). The seed is
// printed on every run together with the command that repeats it. QLV_SWEEP_RUNS overrides the
// number of runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cases.h"
#include "fakeavs/pattern.h"

namespace e2e {
namespace {

// Frame-server planes and the memory the test frame server lays out for one of them stay
// small, so that a run costs milliseconds whatever the clip claims.
constexpr int64_t kMaxPlaneBytes = 256 * 1024;
// Audio bytes one run may fetch before an early fetch failure ends it.
constexpr int64_t kMaxAudioBytes = 2 * 1024 * 1024;
constexpr int64_t kChunk = 65536;  // sample frames per WAV fetch

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 10);
}

class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}
    uint64_t bits() { return engine_(); }
    // 0 .. n - 1
    int below(int n) { return static_cast<int>(bits() % static_cast<uint64_t>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool percent(int p) { return below(100) < p; }
    template <typename T>
    const T& pick(const std::vector<T>& values) {
        return values[static_cast<std::size_t>(below(static_cast<int>(values.size())))];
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

const std::vector<std::string> kPresets = {
    "yv12",      "yuv420p10", "yuv420p12", "yuv420p14", "yuv420p16", "yuv420ps",
    "yuva420",   "yv16",      "yuv422p10", "yuv422p16", "yv24",      "yuv444p12",
    "yuv444p16", "yv411",     "rgbp",      "y8",        "bgr24",     "yuy2"};

// The eight keys the runner reads, and one it never reads.
const std::vector<std::string> kKeys = {
    "qlv_source_id", "qlv_source_frame", "qlv_drop_frame",           "_Matrix", "_Primaries",
    "_Transfer",     "_ColorRange",      "qlv_absolute_timestretch", "other"};

enum Mode { VALIDATE, VALIDATE_REAL, CHECK_SOURCE, Y4M, Y4M_SKIP_DROP, WAV, MODE_COUNT };
const char* const kModeOptions[] = {"--validate", "--validate-real", "--check-source",
                                    "--y4m",      "--y4m-skip-drop", "--wav"};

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

// One generated run: the fixture, the command line and what the checks need to know of them.
struct SweepRun {
    Mode mode = VALIDATE;
    std::string fixture;
    std::vector<std::string> args;  // {script}, {csv}, {dir} placeholders
    bool csv = false;
    bool csv_full = false;    // the CSV path is /dev/full
    bool unreadable = false;  // the fixture reader refuses the file
    // Standard output: captured, a full device or closed.
    enum Output { CAPTURED, FULL_DEVICE, CLOSED } output = CAPTURED;
    // Outcomes decided before any clip value matters.
    enum Early {
        NONE,
        BAD_RATE,
        ENV_FAILS,
        SET_VAR_REFUSED,
        IMPORT_ERROR,
        NOT_A_CLIP
    } early = NONE;
    int width = 0, height = 0, frames = 0;
    int audio_rate = 0, channels = 0;
    int64_t audio_samples = 0;
    bool static_pattern = false;
    std::string description;  // for failure messages
};

SweepRun generate(Random& r) {
    SweepRun run;
    run.mode = static_cast<Mode>(r.below(MODE_COUNT));
    std::ostringstream fx;
    fx << "# hostile sweep clip\n";

    // Either a small well-formed clip with derived planes, or hostile values throughout with
    // plane geometry of its own.
    const bool natural = r.percent(35);
    if (natural) {
        run.width = r.between(1, 100);
        run.height = r.between(1, 100);
        run.frames = r.between(-3, 40);
        fx << "format " << r.pick(kPresets) << "\n";
    } else {
        run.width = hostile_int(r);
        run.height = hostile_int(r);
        run.frames = hostile_int(r);
        if (r.percent(70)) fx << "format " << r.pick(kPresets) << "\n";
        if (r.percent(25)) fx << "pixel_type " << hostile_int(r) << "\n";
        if (r.percent(35)) {
            static const std::vector<int> bits = {INT_MIN, -1, 0,  1,  7,  8,  9,
                                                  10,      12, 14, 16, 17, 32, INT_MAX};
            fx << "bits " << r.pick(bits) << "\n";
        }
        for (const char* query : {"is_420", "is_422", "is_444", "is_yv12", "is_yv16", "is_yv24"}) {
            if (r.percent(15)) fx << query << " " << r.below(2) << "\n";
        }
        for (const char* plane : {"Y", "U", "V"}) {
            const Geometry g = hostile_geometry(r);
            fx << "plane " << plane << " row_size " << g.row_size << " height " << g.height
               << " pitch " << g.pitch << "\n";
        }
    }
    fx << "width " << run.width << "\nheight " << run.height << "\nframes " << run.frames << "\n";
    static const std::vector<uint32_t> rates = {0u,    1u,     2u,     24u,         25u,
                                                1001u, 30000u, 65536u, 2147483648u, 4294967295u};
    fx << "fps " << r.pick(rates) << " " << r.pick(rates) << "\n";
    if (run.frames > 0) {
        // A fetch failure early in long clips ends the frame loop; elsewhere it is hostile too.
        const bool y4m = run.mode == Y4M || run.mode == Y4M_SKIP_DROP;
        const int budget = y4m ? 8 : 1100;
        if (run.frames > budget || r.percent(10)) {
            const int at = r.between(0, std::min(run.frames - 1, budget));
            fx << "fail_frame " << at;
            if (r.percent(70))
                fx << " "
                   << quote(r.percent(20) ? ""
                                          : "frame server says \"no\"\nat " + std::to_string(at));
            fx << "\n";
        }
    }
    if (r.percent(20)) fx << "pattern static\n";

    // Audio.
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
    if (r.percent(75)) {
        // A third of the tracks are ones a WAV stream can carry, so that the fetch loop runs; a
        // third sit at the edges of what its header can hold (block align near 32768 bytes,
        // byte rate near 2^32, data size near the RIFF limit); the rest is hostile throughout.
        const int kind = r.below(3);
        static const std::vector<std::pair<std::string, int>> carried_types = {
            {"int16", 2}, {"int24", 3}, {"int32", 4}, {"float", 4}};
        std::string type;
        if (kind == 0) {
            run.audio_rate = r.pick(std::vector<int32_t>{1, 8000, 44100, 48000});
            run.channels = r.between(1, 8);
            run.audio_samples = r.pick(
                std::vector<int64_t>{0, 1, 2, 1000, 65535, 65536, 65537, 131073, INT64_C(1) << 31});
            type = r.pick(carried_types).first;
        } else if (kind == 1) {
            const auto& [name, bytes] = r.pick(carried_types);
            type = name;
            const int widest = 32767 / bytes;  // most channels whose block align fits 16 bits
            run.channels = r.percent(50) ? widest + r.between(-1, 1) : r.between(1, 8);
            const int64_t block = static_cast<int64_t>(run.channels) * bytes;
            const int64_t fastest =
                0xFFFFFFFFll / block;  // highest rate whose byte rate fits 32 bits
            run.audio_rate = static_cast<int32_t>(
                r.percent(50) ? std::min<int64_t>(INT_MAX, fastest + r.between(-1, 1)) : 48000);
            const int64_t longest =
                (0xFFFFFFFFll - 36) / block;  // most sample frames under the limit
            run.audio_samples = r.percent(60) ? longest + r.between(-1, 1) : r.between(0, 100);
        } else {
            run.audio_rate = r.percent(85) ? r.pick(audio_rates) : r.any_int32();
            run.channels = r.percent(85) ? r.pick(channel_counts) : r.any_int32();
            run.audio_samples =
                r.percent(85) ? r.pick(sample_counts) : static_cast<int64_t>(r.bits());
            type = r.pick(sample_types);
        }
        fx << "audio_rate " << run.audio_rate << "\nsample_type " << type << "\nchannels "
           << run.channels << "\naudio_samples " << run.audio_samples << "\n";
        // Bytes a sample frame takes in the test frame server, by its own rule.
        int bytes = 0;
        if (type == "int8") bytes = 1;
        if (type == "int16") bytes = 2;
        if (type == "int24") bytes = 3;
        if (type == "int32" || type == "float") bytes = 4;
        const int64_t block = static_cast<int64_t>(run.channels > 0 ? run.channels : 0) * bytes;
        if (block > 0 && run.audio_samples > 0 &&
            (run.audio_samples > kMaxAudioBytes / block || r.percent(10))) {
            // The fetch holding this sample fails: only whole chunks before it are fetched.
            const int64_t chunks = std::max<int64_t>(1, kMaxAudioBytes / (block * kChunk));
            const int64_t limit = std::min(run.audio_samples, chunks * kChunk);
            const int64_t at = static_cast<int64_t>(r.bits() % static_cast<uint64_t>(limit));
            fx << "fail_audio " << at;
            if (r.percent(50)) fx << " " << quote("audio gone at " + std::to_string(at));
            fx << "\n";
        }
        // The static audio block is prepared for 65536 sample frames at once.
        if (block > 64) fx << "pattern frame\n";
    }

    // Properties, some of them changing type from frame to frame.
    static const std::vector<std::string> int_values = {
        "-9223372036854775808", "-1", "0", "1", "2", "4294967296", "9223372036854775807"};
    static const std::vector<std::string> float_values = {
        "nan",      "-nan", "inf",    "-inf", "0", "-0", "1e308", "-1.7976931348623157e308",
        "4.9e-324", "0.1",  "1e-300", "2.5"};
    static const std::vector<std::string> data_values = {"", "x", "a,b\nc", "\"quoted\"", "12"};
    const int rules = r.between(0, 8);
    for (int i = 0; i < rules; ++i) {
        std::string frames;
        switch (r.below(3)) {
            case 0: frames = "*"; break;
            case 1: frames = std::to_string(r.between(0, 12)); break;
            default: {
                const int a = r.between(0, 12);
                frames = std::to_string(a) + "-" + std::to_string(a + r.between(0, 1500));
            }
        }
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

    // What the import gives and how the environment behaves. Later refusals are set over
    // earlier ones: the environment is made before the variable is set and the variable before
    // the import (and the command line, read first of all, overrides them below).
    if (r.percent(15)) {
        switch (r.below(6)) {
            case 0:
                fx << "import error " << quote(r.percent(20) ? "" : "script error \"x\"\nline 2")
                   << "\n";
                run.early = SweepRun::IMPORT_ERROR;
                break;
            case 1:
                fx << "import void\n";
                run.early = SweepRun::NOT_A_CLIP;
                break;
            case 2:
                fx << "import string " << quote("a clip") << "\n";
                run.early = SweepRun::NOT_A_CLIP;
                break;
            case 3:
                fx << "import int " << hostile_int(r) << "\n";
                run.early = SweepRun::NOT_A_CLIP;
                break;
            case 4:
                fx << "import bool " << r.below(2) << "\n";
                run.early = SweepRun::NOT_A_CLIP;
                break;
            default:
                // A line the fixture reader refuses comes back as an import error. The file is
                // then not named to the environment, which would refuse it as well.
                fx << "no_such_setting 1\n";
                run.early = SweepRun::IMPORT_ERROR;
                run.unreadable = true;
        }
    }
    const bool validation = run.mode == VALIDATE || run.mode == VALIDATE_REAL;
    if (!run.unreadable && r.percent(5)) {
        static const std::vector<int> results = {0, -1, 2, INT_MIN};
        const int result = r.pick(results);
        fx << "set_var_result " << result << "\n";
        if (validation && result == 0) run.early = SweepRun::SET_VAR_REFUSED;
    }
    if (!run.unreadable && r.percent(3)) {
        fx << "create_env fail\n";
        run.early = SweepRun::ENV_FAILS;
    }
    run.fixture = fx.str();
    run.static_pattern = run.fixture.find("pattern static") != std::string::npos &&
                         run.fixture.find("pattern frame") == std::string::npos;

    // The command line.
    run.args.push_back(kModeOptions[run.mode]);
    switch (run.mode) {
        case VALIDATE:
        case VALIDATE_REAL:
            run.args.push_back("{script}");
            if (r.percent(70)) {
                const int where = r.below(10);
                run.csv = where < 8;
                run.csv_full = where == 9;
                run.args.push_back(run.csv      ? "{csv}"
                                   : where == 8 ? "{dir}/missing/frames.csv"
                                                : "/dev/full");
            }
            break;
        case CHECK_SOURCE: {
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
            run.args.push_back(r.pick(ids));
            run.args.push_back("{script}");
            break;
        }
        case Y4M_SKIP_DROP: {
            static const std::vector<std::string> rates_text = {
                "25", "1", "30000", "1001", "4294967295", "4294967296", "-1", " +7", "0", "abc"};
            const std::string num = r.pick(rates_text), den = r.pick(rates_text);
            run.args.push_back(num);
            run.args.push_back(den);
            run.args.push_back("{script}");
            // A rate that reads as 0 is refused before anything else.
            auto reads_zero = [](const std::string& t) { return t == "0" || t == "abc"; };
            if (reads_zero(num) || reads_zero(den)) run.early = SweepRun::BAD_RATE;
            break;
        }
        default: run.args.push_back("{script}");
    }
    if (r.percent(8)) run.output = r.percent(70) ? SweepRun::FULL_DEVICE : SweepRun::CLOSED;

    std::ostringstream d;
    d << "command line:";
    for (const std::string& a : run.args) d << " '" << a << "'";
    if (run.output == SweepRun::FULL_DEVICE) d << " >/dev/full";
    if (run.output == SweepRun::CLOSED) d << " >&-";
    d << "\nfixture:\n" << run.fixture;
    run.description = d.str();
    return run;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines = split_lines(text);
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The message each status comes with (README's table), on a line after the progress lines: the
// frame server's texts that some messages quote may hold line feeds. Status 1 gives the frame
// server's own text, which may be anything.
void expect_message_of_status(int status, const std::vector<std::string>& lines) {
    static const std::map<int, std::vector<std::string>> messages = {
        {2,
         {"usage: ", "       qlv_avs_runner", "Y4M fps numerator and denominator must be positive",
          "failed to create Avisynth environment", "failed to set validation source mode"}},
        {3, {"script did not return a clip"}},
        {4,
         {"unsupported Avisynth pixel format for Y4M output: ",
          "unsupported Avisynth frame size for Y4M output: ",
          "unsupported Avisynth frame rate for Y4M output: "}},
        {5, {"failed to get frame "}},
        {6, {"script has no audio"}},
        {7, {"unsupported Avisynth audio "}},
        {8, {"WAV output would exceed RIFF size limit"}},
        {9, {"failed to get audio at sample "}},
        {10, {"failed to allocate audio buffer"}},
        {11, {"failed to open validation CSV for writing: "}},
        {12,
         {"failed to read qelvane frame properties at frame ",
          "failed to read qlv_source_id at frame 0"}},
        {13, {"script has no video frames"}},
        {14, {"frame 0 is missing qlv_source_id"}},
        {15, {"frame 0 has qlv_source_id "}},
        {16, {"failed to write to standard output", "failed to write validation CSV: "}},
    };
    const auto found = messages.find(status);
    if (found == messages.end()) return;
    std::size_t first = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (starts_with(lines[i], "qlv_progress,") || starts_with(lines[i], "qlv_render,"))
            first = i + 1;
    }
    bool matched = false;
    std::string said;
    for (std::size_t i = first; i < lines.size(); ++i) {
        for (const std::string& prefix : found->second) matched |= starts_with(lines[i], prefix);
        said += lines[i] + "\n";
    }
    EXPECT_TRUE(matched) << "status " << status << " with the message:\n" << said;
}

// Reads the trace for the planes each fetched frame answered and returns, frame by frame in
// fetch order, the frames whose planes the runner asked for.
struct TracedFrame {
    int number = 0;
    bool queried = false;
    int row_size[3] = {0, 0, 0};
    int height[3] = {0, 0, 0};
    int pitch[3] = {0, 0, 0};
};

std::vector<TracedFrame> traced_frames(const RunResult& result) {
    std::vector<TracedFrame> frames;
    for (const std::string& line : result.trace) {
        int n = 0, plane = 0, value = 0;
        char handle[32];
        if (std::sscanf(line.c_str(), "avs_get_frame clip %d -> %31s", &n, handle) == 2) {
            if (std::strcmp(handle, "null") != 0) frames.push_back(TracedFrame{n});
            continue;
        }
        int* field = nullptr;
        if (frames.empty()) continue;
        TracedFrame& f = frames.back();
        if (std::sscanf(line.c_str(), "avs_get_row_size_p frame%*d %d -> %d", &plane, &value) ==
            2) {
            field = f.row_size;
        } else if (std::sscanf(line.c_str(), "avs_get_height_p frame%*d %d -> %d", &plane,
                               &value) == 2) {
            field = f.height;
        } else if (std::sscanf(line.c_str(), "avs_get_pitch_p frame%*d %d -> %d", &plane, &value) ==
                   2) {
            field = f.pitch;
        }
        const int index = plane == 1 ? 0 : plane == 2 ? 1 : plane == 4 ? 2 : -1;
        if (field && index >= 0) {
            f.queried = true;
            field[index] = value;
        }
    }
    return frames;
}

// The bytes a reader finds in row `row` of a plane the test frame server filled: it writes rows
// 0 .. height - 1 in order at read pointer + row * pitch, so where rows overlap (a pitch smaller
// than the row) a later row's bytes are what an earlier row shows.
std::vector<uint8_t> plane_rows(int frame, int code, int row_size, int height, int pitch) {
    const int64_t last = static_cast<int64_t>(height - 1) * pitch;
    const int64_t low = last < 0 ? last : 0;
    std::vector<uint8_t> memory(static_cast<std::size_t>((last < 0 ? -last : last) + row_size));
    for (int r = 0; r < height; ++r) {
        for (int b = 0; b < row_size; ++b) {
            memory[static_cast<std::size_t>(static_cast<int64_t>(r) * pitch - low + b)] =
                fake_plane_byte(frame, code, r, b);
        }
    }
    std::vector<uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(row_size) * static_cast<std::size_t>(height));
    for (int r = 0; r < height; ++r) {
        const auto start = memory.begin() + (static_cast<int64_t>(r) * pitch - low);
        rows.insert(rows.end(), start, start + row_size);
    }
    return rows;
}

// Walks a YUV4MPEG2 stream: the header for the clip, then one record per frame whose planes
// were asked for, each holding exactly the rows the frame server described, byte for byte.
void expect_y4m_stream(const SweepRun& run, const RunResult& result) {
    const std::string& out = result.out;
    const std::size_t header_end = out.find('\n');
    ASSERT_NE(header_end, std::string::npos) << "no header line";
    int w = 0, h = 0;
    unsigned num = 0, den = 0;
    char tag[32];
    ASSERT_EQ(
        std::sscanf(out.c_str(), "YUV4MPEG2 W%d H%d F%u:%u Ip A0:0 %31s", &w, &h, &num, &den, tag),
        5)
        << out.substr(0, header_end);
    EXPECT_EQ(w, run.width);
    EXPECT_EQ(h, run.height);
    EXPECT_NE(num, 0u);
    EXPECT_NE(den, 0u);
    std::size_t at = header_end + 1;
    for (const TracedFrame& f : traced_frames(result)) {
        if (!f.queried) continue;
        ASSERT_EQ(out.compare(at, 6, "FRAME\n"), 0)
            << "no record of frame " << f.number << " at byte " << at;
        at += 6;
        static const int codes[3] = {1, 2, 4};
        for (int p = 0; p < 3; ++p) {
            if (f.row_size[p] < 1 || f.height[p] < 1) continue;
            const int pattern_frame = run.static_pattern ? 0 : f.number;
            const std::vector<uint8_t> rows =
                plane_rows(pattern_frame, codes[p], f.row_size[p], f.height[p], f.pitch[p]);
            ASSERT_LE(at + rows.size(), out.size())
                << "stream ends inside frame " << f.number << " plane " << codes[p];
            for (std::size_t i = 0; i < rows.size(); ++i, ++at) {
                ASSERT_EQ(static_cast<uint8_t>(out[at]), rows[i])
                    << "frame " << f.number << " plane " << codes[p] << " row "
                    << i / static_cast<std::size_t>(f.row_size[p]) << " byte "
                    << i % static_cast<std::size_t>(f.row_size[p]);
            }
        }
    }
    EXPECT_EQ(at, out.size()) << "bytes after the last record";
}

uint32_t le32(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
unsigned le16(const std::string& s, std::size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<unsigned>(static_cast<uint8_t>(s[at + 1]))
                                             << 8;
}

// A RIFF/WAVE stream whose header describes the clip; complete (status 0) or cut after whole
// fetched chunks (status 9).
void expect_wav_stream(const SweepRun& run, const RunResult& result) {
    const std::string& out = result.out;
    ASSERT_GE(out.size(), 44u);
    EXPECT_EQ(out.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(out.compare(8, 8, "WAVEfmt "), 0);
    EXPECT_EQ(out.compare(36, 4, "data"), 0);
    const unsigned channels = le16(out, 22);
    const unsigned block = le16(out, 32);
    const unsigned bits = le16(out, 34);
    EXPECT_EQ(static_cast<int>(channels), run.channels);
    EXPECT_EQ(static_cast<int64_t>(le32(out, 24)), run.audio_rate);
    EXPECT_EQ(block, channels * (bits / 8));
    EXPECT_EQ(static_cast<uint64_t>(le32(out, 28)), static_cast<uint64_t>(le32(out, 24)) * block);
    const uint64_t data_size = le32(out, 40);
    EXPECT_EQ(le32(out, 4), data_size + 36);
    EXPECT_EQ(data_size, static_cast<uint64_t>(run.audio_samples) * block);
    const uint64_t written = out.size() - 44;
    if (result.status == 0) {
        EXPECT_EQ(written, data_size);
    } else {
        EXPECT_LT(written, data_size);
        EXPECT_EQ(written % (static_cast<uint64_t>(block) * kChunk), 0u)
            << "a fetch failure cut a chunk";
    }
    if (block == 0) return;
    // The samples, as the test frame server makes them.
    const bool is_float = le16(out, 20) == 3;
    for (uint64_t s = 0; s < written / block; ++s) {
        const int64_t frame =
            run.static_pattern ? static_cast<int64_t>(s % kChunk) : static_cast<int64_t>(s);
        const std::size_t base = 44 + static_cast<std::size_t>(s * block);
        if (is_float) {
            for (unsigned c = 0; c < channels; ++c) {
                const float want = fake_audio_float(frame, static_cast<int>(c));
                ASSERT_EQ(std::memcmp(out.data() + base + c * 4, &want, 4), 0)
                    << "sample frame " << s;
            }
        } else {
            for (unsigned b = 0; b < block; ++b) {
                ASSERT_EQ(static_cast<uint8_t>(out[base + b]),
                          fake_audio_byte(frame, static_cast<int>(b)))
                    << "sample frame " << s << " byte " << b;
            }
        }
    }
}

void check_run(const SweepRun& run, const RunResult& result, const Scratch& scratch) {
    const Target& t = target();
    // A status outside the table is a crash, a sanitizer's exit code or a wrapper's.
    EXPECT_GE(result.status, 0);
    ASSERT_LE(result.status, 16) << "stderr:\n" << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;
    expect_clean_trace(result);

    if (!result.err.empty()) {
        EXPECT_EQ(result.err.back(), '\n') << "standard error ends mid-line:\n" << result.err;
        if (t.windows) {
            EXPECT_EQ(result.err.compare(result.err.size() - 2, 2, "\r\n"), 0) << result.err;
        }
    }
    const std::vector<std::string> err = text_lines(result.err);

    switch (run.early) {
        case SweepRun::BAD_RATE:
        case SweepRun::ENV_FAILS:
        case SweepRun::SET_VAR_REFUSED: EXPECT_EQ(result.status, 2) << result.err; break;
        case SweepRun::IMPORT_ERROR: EXPECT_EQ(result.status, 1) << result.err; break;
        case SweepRun::NOT_A_CLIP: EXPECT_EQ(result.status, 3) << result.err; break;
        case SweepRun::NONE: EXPECT_NE(result.status, 1) << result.err; break;
    }

    const bool y4m = run.mode == Y4M || run.mode == Y4M_SKIP_DROP;
    const bool validation = run.mode == VALIDATE || run.mode == VALIDATE_REAL;
    if (run.output != SweepRun::CAPTURED) {
        // Nothing reaches the reader: no run that writes to standard output succeeds.
        EXPECT_NE(result.status, 0) << result.err;
        if (result.status != 0) expect_message_of_status(result.status, err);
        return;
    }
    // Every byte reaches a captured standard output and a CSV in the scratch folder.
    if (!run.csv_full) {
        EXPECT_NE(result.status, 16) << result.err;
    }
    if (result.status != 0) {
        // Every failure says why, after any progress line.
        ASSERT_FALSE(err.empty()) << "status " << result.status << " without a message";
        EXPECT_FALSE(starts_with(err.back(), "qlv_progress,") ||
                     starts_with(err.back(), "qlv_render,"))
            << "status " << result.status << " after a progress line:\n"
            << result.err;
        expect_message_of_status(result.status, err);
        if (y4m && result.status == 5) expect_y4m_stream(run, result);
        if (y4m && result.status == 4) {
            EXPECT_TRUE(result.out.empty()) << "bytes before a refused header";
        }
        if (run.mode == WAV && result.status == 9) expect_wav_stream(run, result);
        if (run.mode == WAV && result.status >= 6 && result.status <= 8) {
            EXPECT_TRUE(result.out.empty()) << "bytes before a refused WAV header";
        }
        return;
    }

    // Success: standard error holds the progress lines alone and standard output what the
    // clip describes.
    const std::string progress = run.frames > 0 ? "~progress " : "~progress-open ";
    if (validation) {
        expect_stderr(result, progress + "qlv_progress " + std::to_string(run.frames) + "\n");
        const std::vector<std::string> out = text_lines(result.out);
        ASSERT_EQ(out.size(), 2u) << result.out;
        EXPECT_TRUE(starts_with(out[0], "clip_info,width=" + std::to_string(run.width) +
                                            ",height=" + std::to_string(run.height) + ","))
            << out[0];
        EXPECT_EQ(out[1], "rendered=" + std::to_string(run.frames));
        if (run.csv) {
            const std::vector<std::string> rows =
                split_lines(read_file(scratch.path("frames.csv")));
            ASSERT_EQ(static_cast<int64_t>(rows.size()), 1 + std::max(run.frames, 0));
            for (std::size_t i = 1; i < rows.size(); ++i) {
                EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 8) << rows[i];
                EXPECT_TRUE(starts_with(rows[i], std::to_string(i - 1) + ",")) << rows[i];
            }
        }
    } else if (y4m) {
        expect_stderr(result, progress + "qlv_render " + std::to_string(run.frames) + "\n");
        expect_y4m_stream(run, result);
    } else if (run.mode == WAV) {
        EXPECT_TRUE(result.err.empty()) << result.err;
        expect_wav_stream(run, result);
    } else {
        EXPECT_TRUE(result.err.empty()) << result.err;
        EXPECT_EQ(result.out,
                  t.text("source_id=" +
                         std::to_string(std::strtoll(run.args[1].c_str(), nullptr, 10)) + "\n"));
    }
}

constexpr uint64_t kFixedSweepSeed = 20261216;

uint64_t sweep_seed() {
    const char* text = std::getenv("QLV_SWEEP_SEED");
    if (!text || !*text) return kFixedSweepSeed;
    if (std::strcmp(text, "fresh") == 0) {
        return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
               1000000000000ull;
    }
    return std::strtoull(text, nullptr, 10);
}

// Each run has its own generator, so a run's clip does not depend on how many draws the runs
// before it made.
uint64_t run_seed(uint64_t seed, uint64_t index) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

TEST(HostileSweep, EveryRunEndsWithAStatusOfTheTable) {
    const Target& t = target();
    // A few seconds natively, about half a minute under Wine or with the sanitizers.
    const uint64_t runs = env_number("QLV_SWEEP_RUNS", 150);
    const uint64_t seed = sweep_seed();
    std::printf("hostile sweep on %s: %" PRIu64 " runs with seed %" PRIu64
                "; repeat with QLV_SWEEP_SEED=%" PRIu64 " QLV_SWEEP_RUNS=%" PRIu64 "\n",
                t.name.c_str(), runs, seed, seed, runs);
    std::fflush(stdout);

    const ::testing::TestResult& recorded =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed_runs = 0;
    std::map<int, int> statuses;
    for (uint64_t i = 0; i < runs; ++i) {
        Random random(run_seed(seed, i));
        const SweepRun run = generate(random);
        SCOPED_TRACE("hostile sweep seed " + std::to_string(seed) + ", run " + std::to_string(i) +
                     "\n" + run.description);
        Scratch scratch;
        const std::string script = scratch.write("clip.fixture", run.fixture);
        RunRequest request;
        if (!run.unreadable) request.fixture_env = script;
        if (run.output == SweepRun::FULL_DEVICE) request.stdout_path = "/dev/full";
        request.stdout_closed = run.output == SweepRun::CLOSED;
        for (const std::string& a : run.args) {
            std::string arg = replace_all(a, "{script}", script);
            arg = replace_all(arg, "{csv}", scratch.path("frames.csv"));
            request.args.push_back(replace_all(arg, "{dir}", scratch.dir()));
        }
        const RunResult result = run_runner(scratch, request);
        ++statuses[result.status];
        const int failures_before = recorded.total_part_count();
        check_run(run, result, scratch);
        // A few failed runs tell enough; the seed repeats them.
        if (recorded.total_part_count() > failures_before && ++failed_runs == 3) {
            std::printf("hostile sweep: stopped after %d failed runs\n", failed_runs);
            break;
        }
    }
    std::string summary;
    for (const auto& [status, count] : statuses) {
        summary += " " + std::to_string(status) + ":" + std::to_string(count);
    }
    std::printf("hostile sweep on %s: statuses (status:runs)%s\n", t.name.c_str(), summary.c_str());
}

}  // namespace
}  // namespace e2e
