#include "hostile_generator.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

namespace {

// Frame-server planes and the memory the test frame server lays out for one of them stay
// small, so that a run costs milliseconds whatever the clip claims.
constexpr int64_t kMaxPlaneBytes = 256 * 1024;
// Audio bytes one run may fetch before an early fetch failure ends it.
constexpr int64_t kMaxAudioBytes = 2 * 1024 * 1024;
constexpr int64_t kChunk = 65536;  // sample frames per WAV fetch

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

// A CSV path that leads to the full device: a link in the case folder, so that the runner log
// beside it is written there too.
const char* const kFullCsv = "{dir}/full.csv";

constexpr int kModes = 7;
const char* const kModeOptions[kModes] = {"--validate", "--validate-real", "--check-source",
                                          "--y4m",      "--y4m-skip-drop", "--wav",
                                          "--w64"};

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

// The picture: format, size, planes, frame count and rate, fetch failures.
void video_lines(Random& r, SweepFacts& facts, std::ostream& fx) {
    // Either a small well-formed clip with derived planes, or hostile values throughout with
    // plane geometry of its own.
    const bool natural = r.percent(35);
    if (natural) {
        facts.width = r.between(1, 100);
        facts.height = r.between(1, 100);
        facts.frames = r.between(-3, 40);
        fx << "format " << r.pick(kPresets) << "\n";
    } else {
        facts.width = hostile_int(r);
        facts.height = hostile_int(r);
        facts.frames = hostile_int(r);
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
    fx << "width " << facts.width << "\nheight " << facts.height << "\nframes " << facts.frames
       << "\n";
    static const std::vector<uint32_t> rates = {0u,    1u,     2u,     24u,         25u,
                                                1001u, 30000u, 65536u, 2147483648u, 4294967295u};
    fx << "fps " << r.pick(rates) << " " << r.pick(rates) << "\n";
    if (facts.frames > 0) {
        // A fetch failure early in long clips ends the frame loop; elsewhere it is hostile too.
        const bool y4m = facts.mode == Mode::Y4m || facts.mode == Mode::Y4mSkipDrop;
        const int budget = y4m ? 8 : 1100;
        if (facts.frames > budget || r.percent(10)) {
            const int at = r.between(0, std::min(facts.frames - 1, budget));
            fx << "fail_frame " << at;
            if (r.percent(70))
                fx << " "
                   << quote(r.percent(20) ? ""
                                          : "frame server says \"no\"\nat " + std::to_string(at));
            fx << "\n";
        }
    }
    if (r.percent(20)) fx << "pattern static\n";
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
    if (r.percent(75)) {
        // A third of the tracks are ones a WAV stream can carry, so that the fetch loop runs; a
        // third sit at the edges of what its header can hold (block align near 32768 bytes,
        // byte rate near 2^32, data size near the RIFF limit); the rest is hostile throughout.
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
            const int64_t fastest =
                0xFFFFFFFFll / block;  // highest rate whose byte rate fits 32 bits
            facts.audio_rate = static_cast<int32_t>(
                r.percent(50) ? std::min<int64_t>(INT_MAX, fastest + r.between(-1, 1)) : 48000);
            const int64_t longest =
                (0xFFFFFFFFll - 36) / block;  // most sample frames under the limit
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
        // Bytes a sample frame takes in the test frame server, by its own rule.
        int bytes = 0;
        if (type == "int8") bytes = 1;
        if (type == "int16") bytes = 2;
        if (type == "int24") bytes = 3;
        if (type == "int32" || type == "float") bytes = 4;
        const int64_t block = static_cast<int64_t>(facts.channels > 0 ? facts.channels : 0) * bytes;
        if (block > 0 && facts.audio_samples > 0 &&
            (facts.audio_samples > kMaxAudioBytes / block || r.percent(10))) {
            // The fetch holding this sample fails: only whole chunks before it are fetched.
            const int64_t chunks = std::max<int64_t>(1, kMaxAudioBytes / (block * kChunk));
            const int64_t limit = std::min(facts.audio_samples, chunks * kChunk);
            const int64_t at = static_cast<int64_t>(r.bits() % static_cast<uint64_t>(limit));
            fx << "fail_audio " << at;
            if (r.percent(50)) fx << " " << quote("audio gone at " + std::to_string(at));
            fx << "\n";
        }
        // The static audio block is prepared for 65536 sample frames at once.
        if (block > 64) fx << "pattern frame\n";
        facts.sample_type = type;
        // The speaker layout, for --w64: the answer of avs_is_channel_mask_known is a C bool
        // returned in a whole register, of which only the low byte counts.
        if (r.percent(40)) {
            static const std::vector<uint32_t> known = {0, 1, 255, 256, 0x101, 0xFFFFFFFFu};
            static const std::vector<uint32_t> masks = {0,     3,           0x3F,
                                                        0x63F, 0x80000000u, 0xFFFFFFFFu};
            const uint32_t answer = r.pick(known);
            facts.channel_mask = r.pick(masks);
            facts.layout_known = (answer & 0xFF) != 0;
            fx << "channel_mask_known " << answer << "\nchannel_mask " << facts.channel_mask
               << "\n";
        }
    }
}

// Properties, some of them changing type from frame to frame.
void property_lines(Random& r, std::ostream& fx) {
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
}

// What the import gives and how the environment behaves. Gives whether the fixture is one the
// fixture reader refuses.
bool import_lines(Random& r, SweepFacts& facts, std::ostream& fx) {
    bool unreadable = false;
    // What the import gives and how the environment behaves. Later refusals are set over
    // earlier ones: the environment is made before the variable is set and the variable before
    // the import (and the command line, read first of all, overrides them below).
    if (r.percent(15)) {
        switch (r.below(6)) {
            case 0:
                fx << "import error " << quote(r.percent(20) ? "" : "script error \"x\"\nline 2")
                   << "\n";
                facts.early = SweepFacts::ImportError;
                break;
            case 1:
                fx << "import void\n";
                facts.early = SweepFacts::NotAClip;
                break;
            case 2:
                fx << "import string " << quote("a clip") << "\n";
                facts.early = SweepFacts::NotAClip;
                break;
            case 3:
                fx << "import int " << hostile_int(r) << "\n";
                facts.early = SweepFacts::NotAClip;
                break;
            case 4:
                fx << "import bool " << r.below(2) << "\n";
                facts.early = SweepFacts::NotAClip;
                break;
            default:
                // A line the fixture reader refuses comes back as an import error. The file is
                // then not named to the environment, which would refuse it as well.
                fx << "no_such_setting 1\n";
                facts.early = SweepFacts::ImportError;
                unreadable = true;
        }
    }
    const bool validation = facts.mode == Mode::Validate || facts.mode == Mode::ValidateReal;
    if (!unreadable && r.percent(5)) {
        static const std::vector<int> results = {0, -1, 2, INT_MIN};
        const int result = r.pick(results);
        fx << "set_var_result " << result << "\n";
        if (validation && result == 0) facts.early = SweepFacts::SetVarRefused;
    }
    // Asked before the variable is set and the script imported.
    if (!unreadable && r.percent(3)) {
        fx << "interface_version 8\n";
        facts.early = SweepFacts::OldInterface;
    }
    if (!unreadable && r.percent(3)) {
        fx << "create_env fail\n";
        facts.early = SweepFacts::EnvFails;
    }
    return unreadable;
}

// The command line after the runner's name.
std::vector<std::string> command_line(Random& r, SweepFacts& facts) {
    std::vector<std::string> args;
    args.push_back(kModeOptions[static_cast<int>(facts.mode)]);
    switch (facts.mode) {
        case Mode::Validate:
        case Mode::ValidateReal:
            args.push_back("{script}");
            if (r.percent(70)) {
                const int where = r.below(10);
                facts.csv = where < 8;
                facts.csv_full = where == 9;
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
            break;
        }
        case Mode::Y4mSkipDrop: {
            static const std::vector<std::string> rates_text = {
                "25", "1", "30000", "1001", "4294967295", "4294967296", "-1", " +7", "0", "abc"};
            const std::string num = r.pick(rates_text), den = r.pick(rates_text);
            args.push_back(num);
            args.push_back(den);
            args.push_back("{script}");
            // A rate that reads as 0 is refused before anything else.
            auto reads_zero = [](const std::string& t) { return t == "0" || t == "abc"; };
            if (reads_zero(num) || reads_zero(den)) facts.early = SweepFacts::BadRate;
            break;
        }
        default: args.push_back("{script}");
    }
    return args;
}

}  // namespace

SweepCase generate_sweep_case(uint64_t seed) {
    Random r(seed);
    SweepFacts facts;
    facts.mode = static_cast<Mode>(r.below(kModes));
    std::ostringstream fx;
    fx << "# hostile sweep clip\n";
    video_lines(r, facts, fx);
    audio_lines(r, facts, fx);
    property_lines(r, fx);
    const bool unreadable = import_lines(r, facts, fx);
    const std::string fixture = fx.str();
    facts.static_pattern = fixture.find("pattern static") != std::string::npos &&
                           fixture.find("pattern frame") == std::string::npos;
    const std::vector<std::string> args = command_line(r, facts);
    if (facts.mode == Mode::CheckSource) facts.expected_id = args[1];
    if (r.percent(8)) facts.output = r.percent(70) ? Output::FullDevice : Output::Closed;

    std::ostringstream d;
    d << "command line:";
    for (const std::string& a : args) d << " '" << a << "'";
    if (facts.output == Output::FullDevice) d << " >/dev/full";
    if (facts.output == Output::Closed) d << " >&-";
    if (facts.csv_full) d << "\n(" << kFullCsv << " leads to /dev/full)";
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
    if (facts.csv_full) {
        run = run.given([](const Scratch& scratch, const std::string&) {
            ASSERT_EQ(symlink("/dev/full", expand(kFullCsv, {"", "", scratch.dir()}).c_str()), 0);
        });
    }
    return {run, facts};
}

}  // namespace e2e
