#include "hostile_oracle.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakeavs/pattern.h"
#include "mkv_walk.h"
#include "status_messages.h"
#include "streams.h"
#include "xxh3_hex.h"

namespace e2e {

namespace {

constexpr int64_t kChunk = 65536;  // sample frames per WAV fetch, and at most per Matroska block

bool is_progress_line(const std::string& line) {
    return starts_with(line, "qlv_progress,") || starts_with(line, "qlv_render,");
}

// The message a failed run ends with: everything after the last progress line (the frame
// server's texts that some messages quote may hold line feeds), each line ending in "\n".
std::string final_message(const std::vector<std::string>& lines) {
    std::size_t first = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_progress_line(lines[i])) first = i + 1;
    }
    std::string message;
    for (std::size_t i = first; i < lines.size(); ++i) message += lines[i] + "\n";
    return message;
}

// ---------------------------------------------------------------------------------------------
// What the frame server's trace says the run asked for.

struct PlaneGeometry {
    bool queried = false;
    int row_size = 0, height = 0, pitch = 0;
};

struct IntRead {
    int64_t value = 0;
    int error = 0;
};

// One avs_get_frame call: the frame, whether it was handed out, what the runner asked of it.
struct TracedFrame {
    int number = 0;
    bool fetched = false;
    PlaneGeometry planes[4];  // codes 1, 2, 4 and 16
    std::map<std::string, IntRead> ints;

    const IntRead* int_prop(const std::string& key) const {
        const auto at = ints.find(key);
        return at == ints.end() ? nullptr : &at->second;
    }
    const PlaneGeometry* plane(int code) const;
};

int plane_index(int code) {
    switch (code) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        case 16: return 3;
        default: return -1;
    }
}

const PlaneGeometry* TracedFrame::plane(int code) const {
    const int index = plane_index(code);
    return index < 0 ? nullptr : &planes[index];
}

struct AudioCall {
    int64_t start = 0, count = 0;
    int result = 0;
};

struct Trace {
    std::vector<TracedFrame> fetches;  // in order, the failed ones included
    std::vector<AudioCall> audio;
    // The frames handed out, in order.
    std::vector<const TracedFrame*> fetched() const {
        std::vector<const TracedFrame*> out;
        for (const TracedFrame& f : fetches) {
            if (f.fetched) out.push_back(&f);
        }
        return out;
    }
    bool last_fetch_failed() const { return !fetches.empty() && !fetches.back().fetched; }
};

Trace read_trace(const RunResult& result) {
    Trace trace;
    for (const std::string& line : result.trace) {
        const char* text = line.c_str();
        int n = 0, plane = 0, value = 0, error = 0;
        int64_t start = 0, count = 0, read = 0;
        char word[128];
        if (std::sscanf(text, "avs_get_audio clip %" SCNd64 " %" SCNd64 " -> %d", &start, &count,
                        &value) == 3) {
            trace.audio.push_back({start, count, value});
            continue;
        }
        if (std::sscanf(text, "avs_get_frame clip %d -> %127s", &n, word) == 2) {
            TracedFrame f;
            f.number = n;
            f.fetched = std::strcmp(word, "null") != 0;
            trace.fetches.push_back(f);
            continue;
        }
        if (trace.fetches.empty()) continue;
        TracedFrame& f = trace.fetches.back();
        if (std::sscanf(text, "avs_prop_get_int env map%*d %127s %*d -> %" SCNd64 " error=%d", word,
                        &read, &error) == 3) {
            f.ints.emplace(word, IntRead{read, error});
            continue;
        }
        int PlaneGeometry::*field = nullptr;
        if (std::sscanf(text, "avs_get_row_size_p frame%*d %d -> %d", &plane, &value) == 2) {
            field = &PlaneGeometry::row_size;
        } else if (std::sscanf(text, "avs_get_height_p frame%*d %d -> %d", &plane, &value) == 2) {
            field = &PlaneGeometry::height;
        } else if (std::sscanf(text, "avs_get_pitch_p frame%*d %d -> %d", &plane, &value) == 2) {
            field = &PlaneGeometry::pitch;
        }
        const int index = plane_index(plane);
        if (field && index >= 0) {
            f.planes[index].queried = true;
            f.planes[index].*field = value;
        }
    }
    return trace;
}

// Under the skip-drop forms a frame whose qlv_drop_frame is present and not 0 is left out.
bool is_dropped(const SweepFacts& run, const TracedFrame& f) {
    if (run.mode != Mode::Y4mSkipDrop && run.mode != Mode::MkvSkipDrop) return false;
    const IntRead* drop = f.int_prop("qlv_drop_frame");
    return drop && drop->error == 0 && drop->value != 0;
}

// ---------------------------------------------------------------------------------------------
// Exact times.

struct Duration {
    uint64_t num = 0, den = 1;
    bool operator==(const Duration& o) const { return num == o.num && den == o.den; }
    bool operator!=(const Duration& o) const { return !(*this == o); }
};

template <typename T>
T gcd_of(T a, T b) {
    while (b != 0) {
        const T r = a % b;
        a = b;
        b = r;
    }
    return a;
}

Duration reduced(uint64_t num, uint64_t den) {
    const uint64_t g = gcd_of(num, den);
    return g == 0 ? Duration{num, den} : Duration{num / g, den / g};
}

// A frame's duration: its own _DurationNum/_DurationDen where both are integers above 0,
// else the fallback; in lowest terms.
Duration frame_duration(const TracedFrame& f, Duration fallback) {
    const IntRead* num = f.int_prop("_DurationNum");
    const IntRead* den = f.int_prop("_DurationDen");
    if (num && den && num->error == 0 && den->error == 0 && num->value > 0 && den->value > 0) {
        return reduced(static_cast<uint64_t>(num->value), static_cast<uint64_t>(den->value));
    }
    return reduced(fallback.num, fallback.den);
}

// The same where a fallback with a 0 term stands for none: nothing then for a frame without a
// duration of its own.
std::optional<Duration> own_or_fallback(const TracedFrame& f, Duration fallback) {
    const Duration d = frame_duration(f, fallback);
    if (d.num == 0 || d.den == 0) return std::nullopt;
    return d;
}

using U128 = unsigned __int128;

// A sum of durations as a fraction, for as long as its terms fit 128 bits.
class ExactSum {
public:
    void add(Duration d) {
        if (!exact_) return;
        const __int128 g = gcd_of<__int128>(den_, static_cast<__int128>(d.den));
        __int128 lcm = 0, a = 0, b = 0, num = 0;
        if (__builtin_mul_overflow(den_ / g, static_cast<__int128>(d.den), &lcm) ||
            __builtin_mul_overflow(num_, lcm / den_, &a) ||
            __builtin_mul_overflow(static_cast<__int128>(d.num), lcm / static_cast<__int128>(d.den),
                                   &b) ||
            __builtin_add_overflow(a, b, &num)) {
            exact_ = false;
            return;
        }
        const __int128 h = gcd_of(num, lcm);
        num_ = h == 0 ? num : num / h;
        den_ = h == 0 ? lcm : lcm / h;
    }
    // In nanoseconds, rounded half up; nothing once the sum left 128 bits.
    std::optional<U128> ns() const {
        __int128 scaled = 0, twice = 0;
        if (!exact_ || __builtin_mul_overflow(num_, static_cast<__int128>(2000000000), &scaled) ||
            __builtin_add_overflow(scaled, den_, &scaled) ||
            __builtin_mul_overflow(den_, static_cast<__int128>(2), &twice)) {
            return std::nullopt;
        }
        return static_cast<U128>(scaled / twice);
    }
    // The first tick of a clock of `rate` ticks a second at or after the sum: ceil(sum * rate).
    std::optional<U128> first_tick(int64_t rate) const {
        __int128 scaled = 0;
        if (!exact_ || __builtin_mul_overflow(num_, static_cast<__int128>(rate), &scaled) ||
            __builtin_add_overflow(scaled, den_ - 1, &scaled)) {
            return std::nullopt;
        }
        return static_cast<U128>(scaled / den_);
    }

private:
    __int128 num_ = 0, den_ = 1;
    bool exact_ = true;
};

std::string decimal(U128 value) {
    std::string out;
    do {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return out;
}

// A time as the timecodes file writes it: milliseconds with six decimals.
std::string milliseconds(U128 ns) {
    std::string fraction = decimal(ns % 1000000);
    fraction.insert(0, 6 - fraction.size(), '0');
    return decimal(ns / 1000000) + "." + fraction;
}

// Compares two times of the file's form by their value.
bool time_text_less(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

bool is_time_text(const std::string& t) {
    const std::size_t point = t.find('.');
    if (point == std::string::npos || point == 0 || t.size() - point - 1 != 6) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i != point && !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// What the contract makes of the clip's values.

// The YUV4MPEG2 token of the clip: the first family query that answers yes, at the depth
// avs_bits_per_component gives (8 at 8 bits or less); without one, the 8-bit YVnn queries.
std::string y4m_tag(const SweepFacts& f) {
    int depth = f.bits > 0 ? f.bits : 8;
    int family = f.is_420 ? 420 : f.is_422 ? 422 : f.is_444 ? 444 : 0;
    if (family == 0) {
        depth = 8;
        family = f.is_yv12 ? 420 : f.is_yv16 ? 422 : f.is_yv24 ? 444 : 0;
    }
    if (family == 0) return "";
    const std::string base = "C" + std::to_string(family);
    if (depth <= 8) return family == 420 ? "C420jpeg" : base;
    if (depth == 10 || depth == 12 || depth == 14 || depth == 16) {
        return base + "p" + std::to_string(depth);
    }
    return "";
}

// An outcome a stage can have: a refusal with its status and message, or 0 for none.
struct Outcome {
    int status = 0;
    std::string message;  // without its line feed
    // The message is a start, followed by a format's name or a pixel type's number.
    bool then_format = false;

    bool matches(int got_status, const std::string& got) const {
        if (got_status != status) return false;
        if (!then_format) return got == message + "\n";
        if (got.compare(0, message.size(), message) != 0 || got.size() < message.size() + 2 ||
            got.back() != '\n') {
            return false;
        }
        const std::string word = got.substr(message.size(), got.size() - message.size() - 1);
        return std::all_of(word.begin(), word.end(), [](char c) {
            return std::isupper(static_cast<unsigned char>(c)) ||
                   std::isdigit(static_cast<unsigned char>(c)) || c == '-';
        });
    }
};

// The sample bytes of the types a stream carries (16, 24 and 32-bit integers, float); 0 else.
int carried_bytes(int code) {
    switch (code) {
        case 2: return 2;
        case 4: return 3;
        case 8:
        case 16: return 4;
        default: return 0;
    }
}

// --wav and --w64 of the clip's track.
Outcome audio_outcome(const SweepFacts& f, bool w64) {
    if (f.audio_rate == 0) return {6, "script has no audio"};
    const int bytes = carried_bytes(f.sample_code);
    if (bytes == 0) {
        return {7, "unsupported Avisynth audio sample type for WAV output: " +
                       std::to_string(f.sample_code)};
    }
    const int64_t block = static_cast<int64_t>(f.channels) * bytes;
    if (f.channels < 1 || block >= 32768) {
        return {7, "unsupported Avisynth audio channel count for WAV output: " +
                       std::to_string(f.channels)};
    }
    if (f.audio_rate < 0 || static_cast<int64_t>(f.audio_rate) * block > 0xFFFFFFFFll) {
        return {7, "unsupported Avisynth audio sample rate for WAV output: " +
                       std::to_string(f.audio_rate)};
    }
    if (f.audio_samples < 0) {
        return {7, "unsupported Avisynth audio sample count for WAV output: " +
                       std::to_string(f.audio_samples)};
    }
    const bool extensible = f.layout_known && f.sample_code != 16;
    const int64_t limit = w64 ? INT64_MAX - (extensible ? 128 : 104) : 0xFFFFFFFFll - 36;
    if (f.audio_samples > limit / block) {
        return {8, w64 ? "W64 output would exceed 64-bit size limit"
                       : "WAV output would exceed RIFF size limit"};
    }
    return {};
}

const MkvFormat* mkv_format_of_preset(const std::string& preset) {
    for (const MkvFormat& f : kMkvFormats) {
        if (f.preset == preset) return &f;
    }
    return nullptr;
}

const MkvFormat* mkv_format_of_fourcc(const std::string& fourcc) {
    for (const MkvFormat& f : kMkvFormats) {
        if (fourcc_of(f) == fourcc) return &f;
    }
    return nullptr;
}

// The largest frame a Matroska block holds: with its Cluster around it, the largest size EBML
// can say.
constexpr uint64_t kMaxFrameBytes = 72057594037927870u;
constexpr uint64_t kLatestNs = 9223372036854775807u;

// --mkv of the clip: the refusals it may end with, in the order the runner checks, and 0 where
// it may be carried. A pixel type of the fixture's own may or may not name a format with a
// FourCC (the message names it by the frame server's name, or by its number where it has none).
std::vector<Outcome> mkv_outcomes(const SweepFacts& f) {
    const bool video = f.width != 0, audio = f.audio_rate != 0;
    if (!video && !audio) return {{4, "script has neither video nor audio for Matroska output"}};
    std::vector<Outcome> out;
    if (video) {
        const std::string pixel = "unsupported Avisynth pixel format for Matroska output: ";
        const MkvFormat* format = f.pixel_type_given ? nullptr : mkv_format_of_preset(f.preset);
        if (f.pixel_type_given) {
            out.push_back({4, pixel, true});
        } else if (!format) {
            // The one preset without a FourCC: 32-bit float 4:2:0.
            return {{4, pixel + "YUV420PS"}};
        }
        const Outcome size{4, "unsupported Avisynth frame size for Matroska output: " +
                                  std::to_string(f.width) + "x" + std::to_string(f.height)};
        if (f.width <= 0 || f.height <= 0) {
            out.push_back(size);
            return out;
        }
        if (format) {
            U128 bytes = 0;
            for (int i = 0; i < format->plane_count; ++i) {
                const MkvPlane& p = format->planes[i];
                const int64_t across = int64_t{1} << p.shift_w, down = int64_t{1} << p.shift_h;
                bytes += static_cast<U128>((f.width + across - 1) / across * format->bytes) *
                         static_cast<U128>((f.height + down - 1) / down);
            }
            if (bytes > kMaxFrameBytes) {
                out.push_back(size);
                return out;
            }
        } else if (static_cast<U128>(f.width) * static_cast<U128>(f.height) * 8 > kMaxFrameBytes) {
            out.push_back(size);  // a format of its own may be that large
        }
        if (f.fps_num == 0 || f.fps_den == 0) {
            out.push_back({4, "unsupported Avisynth frame rate for Matroska output: " +
                                  std::to_string(f.fps_num) + "/" + std::to_string(f.fps_den)});
            return out;
        }
    }
    if (audio) {
        std::string refusal;
        if (carried_bytes(f.sample_code) == 0) {
            refusal = "sample type for Matroska output: " + std::to_string(f.sample_code);
        } else if (f.channels < 1 || f.channels > 65535) {
            refusal = "channel count for Matroska output: " + std::to_string(f.channels);
        } else if (f.audio_rate < 0) {
            refusal = "sample rate for Matroska output: " + std::to_string(f.audio_rate);
        } else if (f.audio_samples < 0 || static_cast<U128>(f.audio_samples) * 1000000000u /
                                                  static_cast<U128>(f.audio_rate) >
                                              kLatestNs) {
            // Every block starts at its first sample's time, which must be a time the stream
            // holds.
            refusal = "sample count for Matroska output: " + std::to_string(f.audio_samples);
        }
        if (!refusal.empty()) {
            out.push_back({7, "unsupported Avisynth audio " + refusal});
            return out;
        }
    }
    out.push_back({});
    return out;
}

// --y4m and --y4m-skip-drop of the clip.
Outcome y4m_outcome(const SweepFacts& f) {
    const uint32_t num = f.mode == Mode::Y4m ? f.fps_num : f.stream_fps_num;
    const uint32_t den = f.mode == Mode::Y4m ? f.fps_den : f.stream_fps_den;
    if (y4m_tag(f).empty()) {
        return {
            4, "unsupported Avisynth pixel format for Y4M output: " + std::to_string(f.pixel_type)};
    }
    if (f.width <= 0 || f.height <= 0) {
        return {4, "unsupported Avisynth frame size for Y4M output: " + std::to_string(f.width) +
                       "x" + std::to_string(f.height)};
    }
    if (num == 0 || den == 0) {
        return {4, "unsupported Avisynth frame rate for Y4M output: " + std::to_string(num) + "/" +
                       std::to_string(den)};
    }
    return {};
}

// The clip_info line (without its line feed).
std::string clip_info_line(const SweepFacts& f) {
    const std::string tag = y4m_tag(f);
    return "clip_info,width=" + std::to_string(f.width) + ",height=" + std::to_string(f.height) +
           ",chroma=" + (tag.empty() ? "unknown" : tag) +
           ",bit_depth=" + std::to_string(f.bits > 0 ? f.bits : 8) +
           ",frames=" + std::to_string(f.frames) + ",fps_num=" + std::to_string(f.fps_num) +
           ",fps_den=" + std::to_string(f.fps_den) +
           ",has_audio=" + (f.audio_rate != 0 ? "1" : "0") +
           ",audio_rate=" + std::to_string(f.audio_rate) +
           ",audio_channels=" + std::to_string(f.channels) +
           ",audio_samples=" + std::to_string(f.audio_samples);
}

// The audio_info line of a clip with audio (without its line feed).
std::string audio_info_line(const SweepFacts& f) {
    static const std::map<int, std::pair<const char*, int>> types = {{1, {"int8", 1}},
                                                                     {2, {"int16", 2}},
                                                                     {4, {"int24", 3}},
                                                                     {8, {"int32", 4}},
                                                                     {16, {"float", 4}}};
    const auto type = types.find(f.sample_code);
    const char* name = type == types.end() ? "unknown" : type->second.first;
    const int bytes = type == types.end() ? 0 : type->second.second;
    const int64_t block = static_cast<int64_t>(f.channels) * bytes;
    std::string data;
    if (f.audio_samples >= 0 && block > 0 && f.audio_samples <= INT64_MAX / block) {
        data = std::to_string(f.audio_samples * block);
    }
    return std::string("audio_info,sample_type=") + name +
           ",bytes_per_sample=" + std::to_string(bytes) +
           ",channel_mask=" + (f.layout_known ? std::to_string(f.channel_mask) : "") +
           ",data_bytes=" + data + ",wav=" + (audio_outcome(f, false).status == 0 ? "1" : "0") +
           ",w64=" + (audio_outcome(f, true).status == 0 ? "1" : "0");
}

// The frames a frame form goes through: the range, or the whole clip.
std::pair<int64_t, int64_t> frames_of_run(const SweepFacts& f) {
    return f.range ? *f.range : std::pair<int64_t, int64_t>{0, static_cast<int64_t>(f.frames) - 1};
}

// Whether the bytes on standard output reach a reader (a file, appended to or not, or a pipe).
bool reaches_reader(const SweepFacts& f) {
    return f.output == Output::Captured || f.output == Output::Appended ||
           f.output == Output::Piped;
}

std::string expanded(const std::string& path, const Scratch& scratch) {
    return replace_all(path, "{dir}", scratch.dir());
}

// The sample type a fixture names, as a stream carries it; null for the others.
const SampleType* carried_type(int code) {
    for (const SampleType* t : {&kInt16, &kInt24, &kInt32, &kFloat}) {
        if (t->code == code) return t;
    }
    return nullptr;
}

// The samples the test frame server gives for sample frames [from, to): under `pattern static`
// sample frame s repeats sample frame s % 65536.
std::string samples_of(const SweepFacts& run, const SampleType& type, int64_t from, int64_t to) {
    if (!run.static_pattern) return audio_samples(type, run.channels, from, to);
    std::string out;
    for (int64_t s = from; s < to;) {
        const int64_t at = s % kChunk;
        const int64_t n = std::min(kChunk - at, to - s);
        out += audio_samples(type, run.channels, at, at + n);
        s += n;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The files of a run.

struct Created {
    std::optional<Outcome> failure;  // the first file that could not be made
    bool csv = false, timecodes = false, hashes = false;
};

// The files a run that got as far as creating them makes, in the runner's order: the
// validation CSV (after the clip_info line), then the timecodes file and the frame hashes file.
// The first that cannot be opened (a folder that is not there, status 11) or written (the full
// device, status 16: each header line goes out at once) ends the run.
Created create_files(const SweepFacts& f, const Scratch& scratch) {
    Created c;
    auto file = [&](bool given, SideFile::Where where, const std::string& path, const char* open,
                    const char* write, bool& made) {
        if (c.failure || !given) return;
        if (where == SideFile::MissingFolder) {
            c.failure = Outcome{11, std::string(open) + expanded(path, scratch)};
        } else if (where == SideFile::FullDevice) {
            c.failure = Outcome{16, std::string(write) + expanded(path, scratch)};
        } else {
            made = true;
        }
    };
    if (is_validation(f.mode)) {
        const SideFile::Where where = f.csv_missing ? SideFile::MissingFolder
                                      : f.csv_full  ? SideFile::FullDevice
                                                    : SideFile::InFolder;
        const std::string path = f.csv_missing ? "{dir}/missing/frames.csv"
                                 : f.csv_full  ? "{dir}/full.csv"
                                               : "{dir}/frames.csv";
        file(f.csv || f.csv_full || f.csv_missing, where, path,
             "failed to open validation CSV for writing: ", "failed to write validation CSV: ",
             c.csv);
    }
    file(f.timecodes.given, f.timecodes.where, f.timecodes.path,
         "failed to open timecodes file for writing: ", "failed to write timecodes file: ",
         c.timecodes);
    file(f.hashes.given, f.hashes.where, f.hashes.path,
         "failed to open frame hashes file for writing: ", "failed to write frame hashes file: ",
         c.hashes);
    return c;
}

std::string side_path(const SideFile& file, const Scratch& scratch) {
    return expanded(file.path, scratch);
}

// A side file the run did not create: absent, or the earlier run's file as it was.
void expect_not_created(const SideFile& file, const Scratch& scratch, const char* what) {
    // The file standard output goes to is there whatever the run does.
    if (!file.given || file.where != SideFile::InFolder || file.path == "{dir}/.stdout") return;
    const std::string path = side_path(file, scratch);
    if (file.stale) {
        EXPECT_EQ(read_file(path), kStaleSideFile) << what << " of an earlier run was changed";
    } else {
        EXPECT_FALSE(file_exists(path)) << what << " was created";
    }
}

// What the fallback duration of a frame is in the run's form: one frame at the clip's rate;
// for --y4m-skip-drop at the command line's where the clip's has a 0 term.
Duration fallback_duration(const SweepFacts& f) {
    if (f.mode == Mode::Y4mSkipDrop && (f.fps_num == 0 || f.fps_den == 0)) {
        return {f.stream_fps_den, f.stream_fps_num};
    }
    return {f.fps_den, f.fps_num};
}

// The timecodes file: its header, then a time for each kept frame that reached it, from the
// run's first frame; under --range also the stretches of one duration, all kept or all
// dropped, each written once the next frame shows it complete (the last at the close of a run
// that completes).
// The lines after the timecodes file's header for the frames that reached it: a time for each
// kept frame, and under --range the stretches' comment lines.
struct TimecodesLine {
    bool comment;
    std::string text;  // the comment, or the time where it is known
};

std::vector<TimecodesLine> timecodes_lines(const SweepFacts& run,
                                           const std::vector<const TracedFrame*>& reached,
                                           bool complete) {
    std::vector<TimecodesLine> want;
    const Duration fallback = fallback_duration(run);
    ExactSum time;
    std::optional<std::pair<Duration, bool>> stretch;
    int64_t count = 0;
    auto stretch_line = [&]() {
        return "# qlv_frames " + std::to_string(count) + " " + std::to_string(stretch->first.num) +
               "/" + std::to_string(stretch->first.den) + (stretch->second ? " kept" : " dropped");
    };
    for (const TracedFrame* f : reached) {
        const Duration d = frame_duration(*f, fallback);
        const bool kept = !is_dropped(run, *f);
        if (run.range && stretch && (stretch->first != d || stretch->second != kept)) {
            want.push_back({true, stretch_line()});
            count = 0;
        }
        stretch = std::make_pair(d, kept);
        ++count;
        if (kept) {
            const std::optional<U128> ns = time.ns();
            want.push_back({false, ns ? milliseconds(*ns) : ""});
        }
        time.add(d);
    }
    if (run.range && stretch && complete) want.push_back({true, stretch_line()});
    return want;
}

void expect_timecodes(const SweepFacts& run, const Scratch& scratch,
                      const std::vector<const TracedFrame*>& reached, bool complete) {
    const std::string text = read_file(side_path(run.timecodes, scratch));
    EXPECT_EQ(text.find('\r'), std::string::npos) << "timecodes file holds CR bytes";
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "timecodes file ends mid-line";
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_FALSE(lines.empty()) << "timecodes file without its header";
    EXPECT_EQ(lines[0], "# timecode format v2");
    const std::vector<TimecodesLine> want = timecodes_lines(run, reached, complete);
    ASSERT_EQ(lines.size(), want.size() + 1) << "timecodes file:\n" << text;
    std::string previous;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string& got = lines[i + 1];
        if (want[i].comment) {
            EXPECT_EQ(got, want[i].text) << "timecodes line " << i + 2;
            continue;
        }
        EXPECT_TRUE(is_time_text(got)) << "timecodes line " << i + 2 << ": " << got;
        if (!want[i].text.empty()) {
            EXPECT_EQ(got, want[i].text) << "timecodes line " << i + 2;
        }
        EXPECT_FALSE(time_text_less(got, previous)) << "time went back at line " << i + 2;
        previous = got;
    }
}

// The planes a frame's picture hash covers, with the order of their rows: the frame server's
// planes in the order of the Matroska table (alpha last, packed RGB top-down), for the preset's
// pixel type. Unknown for a pixel type of the fixture's own, which may name a format or none.
std::optional<std::pair<std::vector<int>, bool>> hashed_planes(const SweepFacts& f) {
    if (f.pixel_type_given) return std::nullopt;
    if (f.preset == "yuv420ps") return std::make_pair(std::vector<int>{1, 2, 4}, false);
    const MkvFormat* format = mkv_format_of_preset(f.preset);
    if (!format) return std::nullopt;
    std::vector<int> codes;
    for (int i = 0; i < format->plane_count; ++i) codes.push_back(format->planes[i].code);
    return std::make_pair(codes, format->bottom_up);
}

// The bytes a reader finds in row `row` of a plane the test frame server filled: it writes rows
// 0 .. height - 1 in order at read pointer + row * pitch, so where rows overlap (a pitch smaller
// than the row) a later row's bytes are what an earlier row shows. Rows top-down, or in
// reverse for a plane the frame server keeps bottom-up.
std::string plane_bytes(int frame, int code, const PlaneGeometry& g, bool reversed) {
    if (g.height < 1 || g.row_size < 1) return "";
    const int64_t last = static_cast<int64_t>(g.height - 1) * g.pitch;
    const int64_t low = last < 0 ? last : 0;
    std::string memory(static_cast<std::size_t>((last < 0 ? -last : last) + g.row_size), '\0');
    for (int r = 0; r < g.height; ++r) {
        for (int b = 0; b < g.row_size; ++b) {
            memory[static_cast<std::size_t>(static_cast<int64_t>(r) * g.pitch - low + b)] =
                static_cast<char>(fake_plane_byte(frame, code, r, b));
        }
    }
    std::string rows;
    rows.reserve(static_cast<std::size_t>(g.row_size) * static_cast<std::size_t>(g.height));
    for (int i = 0; i < g.height; ++i) {
        const int r = reversed ? g.height - 1 - i : i;
        rows.append(memory, static_cast<std::size_t>(static_cast<int64_t>(r) * g.pitch - low),
                    static_cast<std::size_t>(g.row_size));
    }
    return rows;
}

// A sample type as the test frame server fills it, the 8-bit one included; null for a code
// that names none.
const SampleType* filled_type(int code) {
    static constexpr SampleType kInt8{1, "", "", 1, 1, "", 0};
    return code == kInt8.code ? &kInt8 : carried_type(code);
}

// The span of the clip's sound a frame's hash line gives it: from its place at the clip's rate
// to the next frame's (the clip's last frame to the end of the sound); none where the clip has
// no sound, no place for it or no size for its samples.
std::optional<std::pair<int64_t, int64_t>> hashed_span(const SweepFacts& f, int64_t n) {
    if (f.audio_rate <= 0 || f.fps_num == 0 || f.fps_den == 0 || f.audio_samples < 0 ||
        f.channels < 1 || !filled_type(f.sample_code)) {
        return std::nullopt;
    }
    const int64_t start = nominal_sample(n, f.fps_num, f.fps_den, f.audio_rate, f.audio_samples);
    const int64_t end =
        n >= static_cast<int64_t>(f.frames) - 1
            ? f.audio_samples
            : nominal_sample(n + 1, f.fps_num, f.fps_den, f.audio_rate, f.audio_samples);
    return std::make_pair(start, end);
}

// The frame hashes file: a header naming its fields, then a line of that many fields for each
// frame that reached it, in order: the frame's number, the XXH3-128 of the planes its picture
// hash covers, where the header has them the frame's span of sound with the hash of its
// samples, and its duration.
void expect_frame_hashes(const SweepFacts& run, const Scratch& scratch,
                         const std::vector<const TracedFrame*>& reached) {
    const std::string text = read_file(side_path(run.hashes, scratch));
    EXPECT_EQ(text.find('\r'), std::string::npos) << "frame hashes file holds CR bytes";
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << "frame hashes file ends mid-line";
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_FALSE(lines.empty()) << "frame hashes file without its header";
    auto fields = [](const std::string& line) {
        std::vector<std::string> out(1);
        for (char c : line) {
            if (c == ',') {
                out.emplace_back();
            } else {
                out.back() += c;
            }
        }
        return out;
    };
    const std::vector<std::string> header = fields(lines[0]);
    ASSERT_GE(header.size(), 2u) << lines[0];
    EXPECT_EQ(header[0], "frame") << lines[0];
    auto column = [&header](std::initializer_list<const char*> names) -> std::size_t {
        for (std::size_t i = 1; i < header.size(); ++i) {
            for (const char* name : names) {
                if (header[i] == name) return i;
            }
        }
        return 0;
    };
    const std::size_t picture = column({"xxh3_128", "picture_xxh3_128"});
    const std::size_t audio_start = column({"audio_start"}), audio_end = column({"audio_end"});
    const std::size_t audio_hash = column({"audio_xxh3_128"}), duration = column({"duration"});
    EXPECT_NE(picture, 0u) << "no picture hash in " << lines[0];
    ASSERT_EQ(lines.size(), reached.size() + 1) << "frame hashes file:\n" << text;
    const auto planes = hashed_planes(run);
    const SampleType* type = filled_type(run.sample_code);
    const Duration fallback = fallback_duration(run);
    auto is_hash = [](const std::string& hash) {
        return hash.size() == 32 && std::all_of(hash.begin(), hash.end(), [](char c) {
                   return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
               });
    };
    for (std::size_t i = 0; i < reached.size(); ++i) {
        const TracedFrame& f = *reached[i];
        SCOPED_TRACE("frame hashes line " + std::to_string(i + 2) + ": " + lines[i + 1]);
        const std::vector<std::string> got = fields(lines[i + 1]);
        ASSERT_EQ(got.size(), header.size());
        EXPECT_EQ(got[0], std::to_string(f.number));
        if (picture != 0) {
            EXPECT_TRUE(is_hash(got[picture]));
            if (planes) {
                std::string bytes;
                const int pattern = run.static_pattern ? 0 : f.number;
                for (int code : planes->first) {
                    bytes += plane_bytes(pattern, code, *f.plane(code), planes->second);
                }
                EXPECT_EQ(got[picture], xxh3_128_hex(bytes)) << "the picture hash";
            }
        }
        if (audio_start != 0 && audio_end != 0 && audio_hash != 0) {
            const auto span = hashed_span(run, f.number);
            if (!span) {
                EXPECT_EQ(got[audio_start] + got[audio_end] + got[audio_hash], "")
                    << "a span of sound for a clip without one";
            } else {
                EXPECT_EQ(got[audio_start], std::to_string(span->first));
                EXPECT_EQ(got[audio_end], std::to_string(span->second));
                EXPECT_EQ(got[audio_hash],
                          xxh3_128_hex(span->first < span->second
                                           ? samples_of(run, *type, span->first, span->second)
                                           : std::string()))
                    << "the sound's hash";
            }
        }
        if (duration != 0) {
            const std::optional<Duration> d = own_or_fallback(f, fallback);
            EXPECT_EQ(got[duration],
                      d ? std::to_string(d->num) + "/" + std::to_string(d->den) : std::string());
        }
    }
}

// The frames that reached the files beside the output: every frame handed out, but the last
// where the run failed after fetching it (in the stream, the validation row or the sound after
// it, which come first).
std::vector<const TracedFrame*> frames_beside(const Trace& trace, int status) {
    std::vector<const TracedFrame*> frames = trace.fetched();
    if (status != 0 && !trace.last_fetch_failed() && !frames.empty()) frames.pop_back();
    return frames;
}

// The runner log beside the CSV ends with `last` (a line starting with it).
void expect_log_ends(const SweepFacts& run, const Scratch& scratch, const std::string& last) {
    if (!run.csv && !run.csv_full) return;
    const std::string path =
        scratch.path(run.csv ? "frames.csv.runner.log" : "full.csv.runner.log");
    if (last.empty()) {
        EXPECT_FALSE(file_exists(path)) << "runner log of a run refused before anything";
        return;
    }
    ASSERT_TRUE(file_exists(path)) << "no runner log";
    const std::vector<std::string> lines = split_lines(read_file(path));
    ASSERT_FALSE(lines.empty()) << "empty runner log";
    EXPECT_TRUE(starts_with(lines.back(), last)) << "runner log ends with " << lines.back();
}

// Frames are fetched in order from the run's first, none after a failed one.
void expect_fetch_order(const SweepFacts& run, const Trace& trace) {
    const int64_t first = frames_of_run(run).first;
    for (std::size_t i = 0; i < trace.fetches.size(); ++i) {
        EXPECT_EQ(trace.fetches[i].number, first + static_cast<int64_t>(i)) << "fetch " << i;
        if (!trace.fetches[i].fetched) {
            EXPECT_EQ(i + 1, trace.fetches.size()) << "a fetch after a failed one";
        }
    }
    EXPECT_LE(static_cast<int64_t>(trace.fetches.size()),
              std::max<int64_t>(0, frames_of_run(run).second - first + 1));
}

// A failed fetch's message: "failed to get frame N", with the frame server's text after ": "
// where it gave one.
void expect_fetch_failure(const TracedFrame& f, const std::string& message) {
    const std::string start = "failed to get frame " + std::to_string(f.number);
    EXPECT_TRUE(message == start + "\n" || starts_with(message, start + ": ")) << message;
}

// The plane size check of a stream: the first of the planes whose row size or height is not
// the header's, with the message of the failed fetch it makes; nothing where all fit.
std::optional<std::string> plane_refusal(const TracedFrame& f, const std::vector<int>& codes,
                                         const std::vector<std::pair<int64_t, int64_t>>& sizes,
                                         const char* names) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const PlaneGeometry& g = *f.plane(codes[i]);
        if (g.row_size == sizes[i].first && g.height == sizes[i].second) continue;
        return "failed to get frame " + std::to_string(f.number) + ": plane " +
               std::string(1, names[i]) + " has " + std::to_string(g.row_size) +
               " bytes a row and " + std::to_string(g.height) +
               " rows, the stream header announces " + std::to_string(sizes[i].first) + " and " +
               std::to_string(sizes[i].second) + "\n";
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The streams.

// The bytes a row and the rows of each plane of a record, as readers of YUV4MPEG2 compute them
// from the header: chroma halved and rounded up across for 4:2:0 and 4:2:2, down for 4:2:0,
// two bytes a sample for the tags with a depth.
std::vector<std::pair<int64_t, int64_t>> record_plane_sizes(int64_t width, int64_t height,
                                                            const std::string& tag) {
    const int64_t bytes = tag.size() > 5 && tag[4] == 'p' ? 2 : 1;
    const bool half_across = tag.compare(0, 4, "C444") != 0;
    const bool half_down = tag.compare(0, 4, "C420") == 0;
    const int64_t chroma_row = (half_across ? (width + 1) / 2 : width) * bytes;
    const int64_t chroma_rows = half_down ? (height + 1) / 2 : height;
    return {{width * bytes, height}, {chroma_row, chroma_rows}, {chroma_row, chroma_rows}};
}

// A YUV4MPEG2 stream: the header for the clip, then one record per kept frame, each holding
// exactly the rows the frame server described, byte for byte. A frame whose planes differ
// from the header's sizes has no record and ends the run (status 5).
void expect_y4m_stream(const SweepFacts& run, const RunResult& result, const Trace& trace,
                       const std::string& message, bool last_refused) {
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
    EXPECT_EQ(out.substr(0, header_end), "YUV4MPEG2 W" + std::to_string(w) + " H" +
                                             std::to_string(h) + " F" + std::to_string(num) + ":" +
                                             std::to_string(den) + " Ip A0:0 " + tag);
    EXPECT_EQ(w, run.width);
    EXPECT_EQ(h, run.height);
    EXPECT_EQ(tag, y4m_tag(run));
    EXPECT_EQ(num, run.mode == Mode::Y4m ? run.fps_num : run.stream_fps_num);
    EXPECT_EQ(den, run.mode == Mode::Y4m ? run.fps_den : run.stream_fps_den);
    const auto sizes = record_plane_sizes(w, h, tag);
    static const std::vector<int> codes = {1, 2, 4};
    std::size_t at = header_end + 1;
    bool refused = false;
    for (const TracedFrame& f : trace.fetches) {
        ASSERT_FALSE(refused) << "frame " << f.number << " fetched after a refused frame";
        if (!f.fetched) {
            EXPECT_EQ(result.status, 5) << "after the failed fetch of frame " << f.number;
            expect_fetch_failure(f, message);
            break;
        }
        // A frame whose time cannot be written has nothing of it in the stream.
        if (last_refused && &f == &trace.fetches.back()) break;
        if (is_dropped(run, f)) continue;
        if (const auto refusal = plane_refusal(f, codes, sizes, "YUV")) {
            refused = true;
            EXPECT_EQ(result.status, 5) << "frame " << f.number << " does not fit the header";
            EXPECT_EQ(message, *refusal);
            continue;
        }
        ASSERT_EQ(out.compare(at, 6, "FRAME\n"), 0)
            << "no record of frame " << f.number << " at byte " << at;
        at += 6;
        for (int code : codes) {
            const std::string rows =
                plane_bytes(run.static_pattern ? 0 : f.number, code, *f.plane(code), false);
            ASSERT_LE(at + rows.size(), out.size())
                << "stream ends inside frame " << f.number << " plane " << code;
            if (out.compare(at, rows.size(), rows) != 0) {
                expect_same_bytes(
                    out.substr(at, rows.size()), rows,
                    "frame " + std::to_string(f.number) + " plane " + std::to_string(code));
                return;
            }
            at += rows.size();
        }
    }
    EXPECT_EQ(at, out.size()) << "bytes after the last record";
}

// A WAV or W64 stream whose header describes the clip exactly; complete (status 0) or cut after
// whole fetched chunks (status 9).
void expect_audio_stream(const SweepFacts& run, const RunResult& result) {
    const SampleType* type = carried_type(run.sample_code);
    ASSERT_NE(type, nullptr) << "a stream of sample type '" << run.sample_type << "'";
    const uint64_t block = static_cast<uint64_t>(run.channels) * type->bytes;
    const uint64_t data_size = static_cast<uint64_t>(run.audio_samples) * block;
    const std::string header =
        run.mode == Mode::Wav
            ? wav_header(type->wav_tag, run.channels, run.audio_rate, type->bytes, data_size)
            : w64_header(type->wav_tag, run.channels, run.audio_rate, type->bytes, data_size,
                         // Only integer tracks carry the layout.
                         run.layout_known && type->wav_tag == 1
                             ? std::optional<uint32_t>(run.channel_mask)
                             : std::nullopt);
    const std::string& out = result.out;
    ASSERT_GE(out.size(), header.size()) << "the stream ends inside its header";
    expect_same_bytes(out.substr(0, header.size()), header, "header");
    const uint64_t written = out.size() - header.size();
    if (result.status == 0) {
        EXPECT_EQ(written, data_size);
    } else {
        EXPECT_LT(written, data_size);
        EXPECT_EQ(written % (block * kChunk), 0u) << "a fetch failure cut a chunk";
    }
    if (block == 0) return;
    // The samples, as the test frame server makes them.
    const int64_t frames = static_cast<int64_t>(written / block);
    for (int64_t s = 0; s < frames; s += kChunk) {
        const int64_t end = std::min(frames, s + kChunk);
        const std::string want = samples_of(run, *type, s, end);
        const std::size_t at = header.size() + static_cast<std::size_t>(s) * block;
        if (out.compare(at, want.size(), want) != 0) {
            expect_same_bytes(out.substr(at, want.size()), want,
                              "samples from sample frame " + std::to_string(s));
            return;
        }
    }
}

// The first sample of a Matroska run's sound and the one after its last: a range's from the
// place of its first frame at the clip's rate to that of the frame after its last (to the end
// where it ends with the clip), every other run's all of it.
std::pair<int64_t, int64_t> mkv_sound(const SweepFacts& run) {
    if (!run.range || run.fps_num == 0 || run.fps_den == 0) return {0, run.audio_samples};
    const int64_t first = nominal_sample(run.range->first, run.fps_num, run.fps_den, run.audio_rate,
                                         run.audio_samples);
    const int64_t end = run.range->second + 1 < run.frames
                            ? nominal_sample(run.range->second + 1, run.fps_num, run.fps_den,
                                             run.audio_rate, run.audio_samples)
                            : run.audio_samples;
    return {first, end};
}

// What the header of a Matroska stream keeps for what only the end knows, by where it goes:
// into a file that takes writes in place, room in Voids (in place of a SeekHead first in the
// Segment, of Info's Duration, of the video track's DefaultDuration), which a run that completes
// fills, with the Segment's size and Cues after the last Cluster; into a file opened for
// appending the same room, unfilled, and an empty Void after Tracks where the runner saw its
// write in place land at the end (the Windows builds, which cannot tell such a file from another
// before); into a pipe, and the Linux build into a file opened for appending, none of it.
constexpr uint64_t kSeekHeadRoom = 68, kDurationRoom = 11, kDefaultDurationRoom = 12;

void expect_mkv_layout(const SweepFacts& run, const RunResult& result, const MkvWalk& walk,
                       const std::vector<const MkvClusterBlock*>& pictures,
                       const std::vector<const MkvClusterBlock*>& sounds,
                       const std::optional<Duration>& one_duration, bool any_kept,
                       const std::vector<U128>& sound_ends) {
    const bool video = run.width != 0;
    const MkvTrackEntry* picture_track = video ? walk.track(1) : nullptr;
    const std::vector<MkvSegmentChild> infos = walk.children_of(kMkvInfo);
    const std::vector<MkvSegmentChild> tracks = walk.children_of(kMkvTracks);
    ASSERT_EQ(infos.size(), 1u);
    ASSERT_EQ(tracks.size(), 1u);
    const std::vector<MkvSegmentChild> cues = walk.children_of(kMkvCues);
    // The Linux runner sees a file opened for appending for what it is; a Windows build under
    // Wine sees a file, and learns otherwise from where its write in place lands.
    const bool appended = run.output == Output::Appended;
    if (run.output == Output::Piped || (appended && !target().windows)) {
        EXPECT_FALSE(walk.segment_size) << "a Segment of known size into a pipe";
        EXPECT_TRUE(walk.children_of(kMkvVoid).empty()) << "Voids in a stream into a pipe";
        EXPECT_TRUE(walk.children_of(kMkvSeekHead).empty() && cues.empty())
            << "an index in a stream into a pipe";
        EXPECT_FALSE(walk.duration);
        EXPECT_TRUE(walk.info_voids.empty());
        if (picture_track) {
            EXPECT_FALSE(picture_track->default_duration);
            EXPECT_TRUE(picture_track->voids.empty());
        }
        return;
    }
    const bool filled = run.output == Output::Captured && result.status == 0;
    if (!filled) {
        // The room as the header kept it.
        EXPECT_FALSE(walk.segment_size) << "a Segment of known size in a file not completed";
        ASSERT_FALSE(walk.children.empty());
        EXPECT_EQ(walk.children[0].id, kMkvVoid) << "no room for the SeekHead";
        EXPECT_EQ(walk.children[0].size, kSeekHeadRoom);
        EXPECT_TRUE(cues.empty()) << "Cues in a file not completed";
        EXPECT_FALSE(walk.duration);
        EXPECT_EQ(walk.info_voids, std::vector<uint64_t>{kDurationRoom});
        if (picture_track) {
            EXPECT_FALSE(picture_track->default_duration);
            EXPECT_EQ(picture_track->voids, std::vector<uint64_t>{kDefaultDurationRoom});
        }
        // Where the write in place went to the end, an empty Void right after Tracks.
        std::size_t after_tracks = 0;
        while (after_tracks < walk.children.size() &&
               walk.children[after_tracks].id != kMkvTracks) {
            ++after_tracks;
        }
        ++after_tracks;
        const bool empty_void = after_tracks < walk.children.size() &&
                                walk.children[after_tracks].id == kMkvVoid &&
                                walk.children[after_tracks].size == 2;
        EXPECT_EQ(empty_void, appended) << "the empty Void after Tracks";
        return;
    }
    // A completed file: its size, its index, its duration.
    EXPECT_EQ(walk.segment_size, result.out.size() - walk.segment_body) << "the Segment's size";
    // Cues on the video blocks, or, without one, on the sound's.
    const bool on_video = !pictures.empty();
    const std::vector<const MkvClusterBlock*>& cued = on_video ? pictures : sounds;
    if (cued.empty()) {
        EXPECT_TRUE(cues.empty()) << "Cues without a block";
    } else {
        ASSERT_EQ(cues.size(), 1u) << "no Cues";
        EXPECT_EQ(walk.children.back().id, kMkvCues) << "the Cues are not last";
        ASSERT_EQ(walk.cues.size(), cued.size()) << "cue points";
        for (std::size_t i = 0; i < cued.size(); ++i) {
            EXPECT_EQ(walk.cues[i].time, cued[i]->timestamp) << "cue point " << i;
            EXPECT_EQ(walk.cues[i].track, cued[i]->track) << "cue point " << i;
            EXPECT_EQ(walk.cues[i].cluster, cued[i]->cluster) << "cue point " << i;
        }
    }
    // The SeekHead, first, and where it points; the Void after it fills the room.
    const std::vector<MkvSegmentChild> heads = walk.children_of(kMkvSeekHead);
    ASSERT_EQ(heads.size(), 1u) << "no SeekHead";
    ASSERT_GE(walk.children.size(), 2u);
    EXPECT_EQ(walk.children[0].id, kMkvSeekHead) << "the SeekHead is not first";
    uint64_t room = walk.children[0].size;
    if (walk.children[1].id == kMkvVoid) room += walk.children[1].size;
    EXPECT_EQ(room, kSeekHeadRoom) << "the SeekHead and its Void";
    std::vector<std::pair<uint32_t, uint64_t>> want = {{kMkvInfo, infos[0].at},
                                                       {kMkvTracks, tracks[0].at}};
    if (!cues.empty()) want.push_back({kMkvCues, cues[0].at});
    ASSERT_EQ(walk.seeks.size(), want.size()) << "Seeks";
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(walk.seeks[i].id, want[i].first) << "Seek " << i;
        EXPECT_EQ(walk.seeks[i].position, want[i].second) << "Seek " << i;
    }
    // Where the last block of either track ends.
    U128 end = 0;
    for (const MkvClusterBlock* b : pictures)
        end = std::max<U128>(end, U128{b->timestamp} + b->duration.value_or(0));
    for (const U128 e : sound_ends) end = std::max(end, e);
    EXPECT_EQ(walk.duration, static_cast<double>(static_cast<uint64_t>(end))) << "Info's Duration";
    EXPECT_TRUE(walk.info_voids.empty());
    // A DefaultDuration where every frame in the file lasted as long.
    if (picture_track) {
        if (any_kept && one_duration) {
            const U128 ns =
                (static_cast<U128>(one_duration->num) * 1000000000u + one_duration->den / 2) /
                one_duration->den;
            EXPECT_EQ(picture_track->default_duration, static_cast<uint64_t>(ns))
                << "the DefaultDuration";
            EXPECT_TRUE(picture_track->voids.empty());
        } else {
            EXPECT_FALSE(picture_track->default_duration) << "a DefaultDuration of frames of "
                                                             "several durations";
            EXPECT_EQ(picture_track->voids, std::vector<uint64_t>{kDefaultDurationRoom});
        }
    }
}

// A Matroska stream, walked strictly: its header describes the clip; then a Cluster for each
// kept frame that fits the track (its block the frame's planes, at the frame's exact time, for
// its duration, after the sound up to its time) and Clusters of the sound, every sample of the
// run's span once, in order; the room and index a file gets. `last_refused`: the run's last
// fetched frame failed the time check, before any of its output.
void expect_mkv_stream(const SweepFacts& run, const RunResult& result, const Trace& trace,
                       const std::string& message, bool last_refused) {
    const std::string& out = result.out;
    const bool video = run.width != 0, audio = run.audio_rate != 0;
    std::vector<const TracedFrame*> written = trace.fetched();
    if (last_refused && !written.empty()) written.pop_back();
    if (out.empty()) {
        // The header waits for the first frame (or, without frames, for the end).
        EXPECT_NE(result.status, 0) << "an empty stream";
        EXPECT_TRUE(written.empty()) << "a frame fetched and no header written";
        return;
    }
    MkvWalk walk;
    const std::string error = walk_matroska(out, walk);
    EXPECT_EQ(error, "") << "the Matroska stream does not hold";
    EXPECT_EQ(walk.doc_type, "matroska");
    EXPECT_EQ(walk.timestamp_scale, 1u);
    EXPECT_EQ(walk.muxing_app, std::string("qlv_avs_runner ") + QLV_VERSION);
    EXPECT_EQ(walk.writing_app, walk.muxing_app);
    EXPECT_EQ(walk.tracks.size(), (video ? 1u : 0u) + (audio ? 1u : 0u));

    const MkvFormat* format = nullptr;
    if (video) {
        const MkvTrackEntry* track = walk.track(1);
        ASSERT_NE(track, nullptr) << "no video track";
        EXPECT_EQ(track->type, 1u);
        EXPECT_EQ(track->codec, "V_UNCOMPRESSED");
        EXPECT_EQ(track->language, "und");
        EXPECT_EQ(track->pixel_width, static_cast<uint64_t>(run.width));
        EXPECT_EQ(track->pixel_height, static_cast<uint64_t>(run.height));
        format = mkv_format_of_fourcc(track->colour_space);
        ASSERT_NE(format, nullptr) << "a ColourSpace no format has";
        if (!run.pixel_type_given) {
            EXPECT_EQ(track->colour_space, fourcc_of(*mkv_format_of_preset(run.preset)))
                << "the FourCC of " << run.preset;
        }
    }
    const SampleType* type = nullptr;
    const uint64_t audio_track = video ? 2 : 1;
    if (audio) {
        const MkvTrackEntry* track = walk.track(audio_track);
        ASSERT_NE(track, nullptr) << "no audio track";
        type = carried_type(run.sample_code);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(track->type, 2u);
        EXPECT_EQ(track->codec, type->wav_tag == 3 ? "A_PCM/FLOAT/IEEE" : "A_PCM/INT/LIT");
        EXPECT_EQ(track->language, "und");
        EXPECT_EQ(track->sampling_frequency, static_cast<double>(run.audio_rate));
        EXPECT_EQ(track->channels, static_cast<uint64_t>(run.channels));
        EXPECT_EQ(track->bit_depth, static_cast<uint64_t>(type->bytes * 8));
    }
    if (!error.empty()) return;

    // The blocks of each track in order, and for each picture the sample frames of sound the
    // stream holds before it.
    std::vector<const MkvClusterBlock*> pictures, sounds;
    std::vector<int64_t> sound_before;
    const int64_t align = audio ? static_cast<int64_t>(run.channels) * type->bytes : 1;
    int64_t sound_so_far = 0;
    for (const MkvClusterBlock& b : walk.blocks) {
        if (b.track == 1 && video) {
            pictures.push_back(&b);
            sound_before.push_back(sound_so_far);
        } else {
            sounds.push_back(&b);
            sound_so_far += static_cast<int64_t>(b.data_size) / align;
        }
    }
    const auto [sound_first, sound_end] = mkv_sound(run);
    if (!audio) {
        EXPECT_TRUE(sounds.empty()) << "blocks of no track the clip has";
    }
    if (!video) {
        EXPECT_TRUE(trace.fetches.empty()) << "a frame fetched for a clip without video";
    }

    std::optional<Duration> one_duration;  // of every kept frame, where they are all alike
    bool any_kept = false, several = false;
    if (video) {
        std::vector<int> codes;
        std::vector<std::pair<int64_t, int64_t>> sizes;
        for (int i = 0; i < format->plane_count; ++i) {
            const MkvPlane& p = format->planes[i];
            codes.push_back(p.code);
            const int64_t across = int64_t{1} << p.shift_w, down = int64_t{1} << p.shift_h;
            sizes.push_back({(run.width + across - 1) / across * format->bytes,
                             (run.height + down - 1) / down});
        }
        const bool rgb = format->fourcc[0] == 'G';
        const Duration fallback{run.fps_den, run.fps_num};
        ExactSum time;
        // The sound's clock: the frames' durations from the range's first frame at the clip's
        // rate. After each frame's block comes the sound up to the first sample at or after the
        // next frame's time on it (after the range's last frame, the rest).
        ExactSum clock;
        if (run.range) {
            clock.add(reduced(static_cast<uint64_t>(run.range->first) * run.fps_den, run.fps_num));
        }
        std::optional<int64_t> sound_until = sound_first;
        const int64_t last = frames_of_run(run).second;
        std::size_t next = 0;
        bool refused = false;
        for (const TracedFrame* fp : written) {
            const TracedFrame& f = *fp;
            ASSERT_FALSE(refused) << "frame " << f.number << " fetched after a refused frame";
            const Duration d = frame_duration(f, fallback);
            const std::optional<U128> start = time.ns();
            time.add(d);
            const std::optional<int64_t> sound_before_frame = sound_until;
            clock.add(d);
            if (f.number == last) {
                sound_until = sound_end;
            } else if (const std::optional<U128> tick = clock.first_tick(run.audio_rate)) {
                sound_until =
                    static_cast<int64_t>(std::min<U128>(*tick, static_cast<U128>(sound_end)));
            } else {
                sound_until.reset();
            }
            if (is_dropped(run, f)) continue;
            if (const auto refusal = plane_refusal(f, codes, sizes, rgb ? "GBRA" : "YUVA")) {
                refused = true;
                EXPECT_EQ(result.status, 5) << "frame " << f.number << " does not fit the track";
                // Either name for planar RGB's planes.
                EXPECT_TRUE(message == *refusal ||
                            (rgb && message == *plane_refusal(f, codes, sizes, "YUVA")))
                    << message;
                continue;
            }
            if (any_kept && *one_duration != d) several = true;
            if (!any_kept) one_duration = d;
            any_kept = true;
            ASSERT_LT(next, pictures.size()) << "no block of frame " << f.number;
            if (audio && sound_before_frame) {
                EXPECT_EQ(sound_before[next], *sound_before_frame - sound_first)
                    << "sample frames of sound before the block of frame " << f.number;
            }
            const MkvClusterBlock& b = *pictures[next++];
            EXPECT_FALSE(b.simple) << "frame " << f.number << " in a SimpleBlock";
            std::string want;
            for (int code : codes) {
                want += plane_bytes(run.static_pattern ? 0 : f.number, code, *f.plane(code),
                                    format->bottom_up);
            }
            if (b.data_size != want.size() || out.compare(b.data_at, b.data_size, want) != 0) {
                expect_same_bytes(out.substr(b.data_at, b.data_size), want,
                                  "the block of frame " + std::to_string(f.number));
            }
            // Its exact time and duration, where the sum of the durations stays within 128 bits
            // (the time check before it kept the end within the stream's nanoseconds).
            const std::optional<U128> end = time.ns();
            if (start) {
                EXPECT_EQ(U128{b.timestamp}, *start) << "the time of frame " << f.number;
            }
            if (start && end) {
                EXPECT_EQ(b.duration, static_cast<uint64_t>(*end - *start))
                    << "the duration of frame " << f.number;
            }
        }
        EXPECT_EQ(next, pictures.size()) << "more blocks than frames";
    }
    if (several) one_duration.reset();

    std::vector<U128> sound_ends;
    if (audio) {
        const int64_t first = sound_first, end = sound_end;
        const int64_t most =
            std::min<int64_t>(kChunk, std::max<int64_t>(1, (int64_t{4} << 20) / align));
        // A sample's time from the run's first sample, rounded half up.
        auto time_of = [&](int64_t sample) {
            return (static_cast<U128>(sample - first) * 1000000000u +
                    static_cast<U128>(run.audio_rate / 2)) /
                   static_cast<U128>(run.audio_rate);
        };
        int64_t next = first;
        for (const MkvClusterBlock* b : sounds) {
            EXPECT_TRUE(b->simple && b->key) << "sound in a block that is not a key SimpleBlock";
            ASSERT_EQ(static_cast<int64_t>(b->data_size) % align, 0)
                << "a block of part of a sample frame";
            const int64_t count = static_cast<int64_t>(b->data_size) / align;
            EXPECT_GE(count, 1);
            EXPECT_LE(count, most) << "an audio block of " << count << " sample frames";
            EXPECT_EQ(U128{b->timestamp}, time_of(next)) << "the sound at sample frame " << next;
            const std::string want = samples_of(run, *type, next, next + count);
            if (out.compare(b->data_at, b->data_size, want) != 0) {
                expect_same_bytes(out.substr(b->data_at, b->data_size), want,
                                  "samples from sample frame " + std::to_string(next));
                return;
            }
            next += count;
            sound_ends.push_back(time_of(next));
        }
        EXPECT_LE(next, end) << "sound past the run's";
        if (result.status == 0) {
            EXPECT_EQ(next, end) << "the run's sound is not all there";
        }
    }
    expect_mkv_layout(run, result, walk, pictures, sounds, one_duration, any_kept, sound_ends);
}

// ---------------------------------------------------------------------------------------------
// The forms.

// A refusal or failure the oracle knows exactly: the status and its message.
void expect_outcome(const RunResult& result, const std::string& message, const Outcome& want) {
    EXPECT_EQ(result.status, want.status) << result.err;
    EXPECT_EQ(message, want.message + "\n");
}

// A run refused before any frame: nothing on standard output, no fetch, no file beside it.
void expect_refused_before_frames(const SweepFacts& run, const RunResult& result,
                                  const Scratch& scratch, const Trace& trace) {
    if (reaches_reader(run)) {
        EXPECT_TRUE(result.out.empty()) << "bytes on standard output before a refusal";
    }
    EXPECT_TRUE(trace.fetches.empty()) << "a frame fetched by a refused run";
    EXPECT_TRUE(trace.audio.empty()) << "audio fetched by a refused run";
    expect_not_created(run.timecodes, scratch, "timecodes file");
    expect_not_created(run.hashes, scratch, "frame hashes file");
}

void check_early(const SweepFacts& run, const RunResult& result, const Scratch& scratch,
                 const Trace& trace, const std::string& message) {
    switch (run.early) {
        case SweepFacts::ImportError: EXPECT_EQ(result.status, 1) << result.err; break;
        case SweepFacts::NotAClip: EXPECT_EQ(result.status, 3) << result.err; break;
        default: EXPECT_EQ(result.status, 2) << result.err;
    }
    if (run.early_message) {
        EXPECT_EQ(message, expanded(*run.early_message, scratch) + "\n");
    } else if (result.status != 0) {
        EXPECT_TRUE(is_message_of(result.status, message, Fill::Printed))
            << "status " << result.status << " with the message:\n"
            << message;
    }
    expect_refused_before_frames(run, result, scratch, trace);
    if (run.csv) {
        EXPECT_FALSE(file_exists(scratch.path("frames.csv"))) << "CSV created";
    }
    switch (run.early) {
        case SweepFacts::Usage: {
            // The usage text: the fifteen lines of the forms and options.
            EXPECT_TRUE(
                starts_with(message, "usage: qlv_avs_runner --validate script.avs [frames.csv]\n"))
                << message;
            EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 15) << message;
            [[fallthrough]];
        }
        case SweepFacts::ArgumentRefused:
        case SweepFacts::BadRate:
        case SweepFacts::RangeReversed:
        case SweepFacts::SharedOutputs:
            // Refused before anything is loaded.
            EXPECT_TRUE(result.trace.empty()) << "the library was loaded: " << result.trace[0];
            expect_log_ends(run, scratch, "");
            break;
        case SweepFacts::EnvFails:
            expect_log_ends(run, scratch, "failed: script environment");
            break;
        case SweepFacts::OldInterface:
            expect_log_ends(run, scratch, "failed: frame property API unavailable");
            break;
        case SweepFacts::SetVarRefused:
            expect_log_ends(run, scratch, "create: script environment v");
            break;
        case SweepFacts::GlobalRefused:
            expect_log_ends(run, scratch, "failed: script argument ");
            break;
        case SweepFacts::ImportError: expect_log_ends(run, scratch, "failed: import"); break;
        case SweepFacts::NotAClip:
            expect_log_ends(run, scratch, "failed: script did not return clip");
            break;
        case SweepFacts::None: break;
    }
}

// Success: standard error holds the progress lines of the run's frames alone.
void expect_progress(const RunResult& result, const char* label, int64_t frames) {
    expect_stderr(result, std::string(frames > 0 ? "~progress " : "~progress-open ") + label + " " +
                              std::to_string(frames) + "\n");
}

void check_info(const SweepFacts& run, const RunResult& result, const Trace& trace,
                const std::string& message) {
    const Target& t = target();
    EXPECT_TRUE(trace.fetches.empty()) << "--info fetched a frame";
    EXPECT_TRUE(trace.audio.empty()) << "--info fetched audio";
    if (!reaches_reader(run)) {
        expect_outcome(result, message, {16, "failed to write to standard output"});
        return;
    }
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.err.empty()) << result.err;
    std::string lines = clip_info_line(run) + "\n";
    if (run.audio_rate != 0) lines += audio_info_line(run) + "\n";
    EXPECT_EQ(result.out, t.text(lines));
}

void check_source(const SweepFacts& run, const RunResult& result) {
    if (result.status != 0) {
        if (reaches_reader(run)) {
            EXPECT_TRUE(result.out.empty()) << result.out;
        }
        return;
    }
    EXPECT_TRUE(result.err.empty()) << result.err;
    EXPECT_EQ(
        result.out,
        target().text("source_id=" +
                      std::to_string(std::strtoll(run.expected_id.c_str(), nullptr, 10)) + "\n"));
}

void check_audio(const SweepFacts& run, const RunResult& result, const Trace& trace,
                 const std::string& message) {
    const Outcome refusal = audio_outcome(run, run.mode == Mode::W64);
    if (refusal.status != 0) {
        expect_outcome(result, message, refusal);
        if (reaches_reader(run)) {
            EXPECT_TRUE(result.out.empty()) << "bytes before a refused header";
        }
        EXPECT_TRUE(trace.audio.empty()) << "audio fetched for a refused track";
        return;
    }
    if (!reaches_reader(run)) {
        expect_outcome(result, message, {16, "failed to write to standard output"});
        return;
    }
    if (result.status == 0) {
        EXPECT_TRUE(result.err.empty()) << result.err;
    }
    if (result.status == 0 || result.status == 9) {
        expect_audio_stream(run, result);
    } else {
        EXPECT_EQ(result.status, 10) << "a WAV run ended with " << result.status;
    }
    if (result.status == 9) {
        ASSERT_FALSE(trace.audio.empty());
        const std::string start =
            "failed to get audio at sample " + std::to_string(trace.audio.back().start);
        EXPECT_NE(trace.audio.back().result, 0);
        EXPECT_TRUE(message == start + "\n" || starts_with(message, start + ": ")) << message;
    }
}

// A failed fetch of sound: the message names the first sample of the block asked for, the last
// fetch of the trace, which failed.
void expect_audio_failure(const Trace& trace, const std::string& message) {
    ASSERT_FALSE(trace.audio.empty()) << "status 9 without a fetch of sound";
    const AudioCall& call = trace.audio.back();
    EXPECT_NE(call.result, 0) << "status 9 after a fetch of sound that succeeded";
    const std::string start = "failed to get audio at sample " + std::to_string(call.start);
    EXPECT_TRUE(message == start + "\n" || starts_with(message, start + ": ")) << message;
}

// The fallback's check of a run whose times are written in nanoseconds (a Matroska stream, a
// timecodes file), before anything is written: a frame of the fallback's duration must last a
// nanosecond, and the run's last frame, every frame that long, end by 2^63 - 1 ns.
std::optional<Outcome> fallback_time_refusal(const SweepFacts& run, Duration fallback,
                                             int64_t count) {
    if (fallback.num == 0 || fallback.den == 0 || count <= 0) return std::nullopt;
    // The rate as the clip or the command line gives it: the duration's terms the other way.
    const std::string rate = std::to_string(fallback.den) + "/" + std::to_string(fallback.num);
    if (static_cast<U128>(fallback.num) * 1000000000u < fallback.den) {
        return Outcome{4, "unsupported frame rate for nanosecond times: " + rate +
                              ", a frame lasts less than 1 ns"};
    }
    const U128 end =
        (static_cast<U128>(count) * fallback.num * 1000000000u + fallback.den / 2) / fallback.den;
    if (end > kLatestNs) {
        return Outcome{4, "unsupported frame rate for nanosecond times: " + rate + ", frame " +
                              std::to_string(frames_of_run(run).second) + " ends past " +
                              std::to_string(kLatestNs) + " ns"};
    }
    return std::nullopt;
}

// The check of each frame of such a run, before any of its output: its duration a nanosecond or
// more, its end by 2^63 - 1 ns. The first fetched frame that fails it, with the message; no
// message where the sum of the durations before it left 128 bits (the refusal may come at any
// frame from there on).
struct TimeRefusal {
    std::size_t index = 0;
    std::optional<std::string> message;
};

std::optional<TimeRefusal> frame_time_refusal(const std::vector<const TracedFrame*>& frames,
                                              Duration fallback) {
    ExactSum time;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Duration d = frame_duration(*frames[i], fallback);
        const std::string n = std::to_string(frames[i]->number);
        if (static_cast<U128>(d.num) * 1000000000u < d.den) {
            return TimeRefusal{i, "unsupported frame duration at frame " + n + ": " +
                                      std::to_string(d.num) + "/" + std::to_string(d.den) +
                                      " s is less than 1 ns"};
        }
        time.add(d);
        const std::optional<U128> end = time.ns();
        if (!end) return TimeRefusal{i, std::nullopt};
        if (*end > kLatestNs) {
            return TimeRefusal{i, "unsupported frame time at frame " + n +
                                      ": the frame ends past " + std::to_string(kLatestNs) + " ns"};
        }
    }
    return std::nullopt;
}

// Whether the run ended with the time check of its last fetched frame, as the prediction allows;
// a refusal predicted at a frame the run fetched must be how it ended.
bool ended_by_time_check(const std::optional<TimeRefusal>& refusal,
                         const std::vector<const TracedFrame*>& fetched, const Trace& trace,
                         const RunResult& result, const std::string& message) {
    if (!refusal || fetched.size() <= refusal->index || trace.last_fetch_failed()) return false;
    const TracedFrame& last = *fetched.back();
    const std::string n = std::to_string(last.number);
    if (refusal->message) {
        EXPECT_EQ(fetched.size(), refusal->index + 1)
            << "frames fetched after frame " << fetched[refusal->index]->number;
        EXPECT_EQ(result.status, 4) << result.err;
        EXPECT_EQ(message, *refusal->message + "\n");
        return fetched.size() == refusal->index + 1;
    }
    return result.status == 4 &&
           (starts_with(message, "unsupported frame duration at frame " + n + ": ") ||
            message == "unsupported frame time at frame " + n + ": the frame ends past " +
                           std::to_string(kLatestNs) + " ns\n");
}

// Which sink a failed fetch of sound (status 9) came from: the stream's own (Matroska), the
// frame hashes' (the only one of the other forms), either (Matroska with frame hashes).
enum class SoundFailure { Stream, Hashes, Either };

// The files a frame form's run made, with the frames that reached each: the timecodes file
// comes after the stream and before the frame hashes. A run that failed after fetching a frame
// gave it to the sinks before the one that failed.
void expect_stream_files(const SweepFacts& run, const Scratch& scratch, const Created& created,
                         const Trace& trace, int status, SoundFailure sound) {
    const std::vector<const TracedFrame*> hashed = frames_beside(trace, status);
    std::vector<const TracedFrame*> timed = hashed;
    if (status == 9 && !trace.last_fetch_failed() && sound == SoundFailure::Hashes) {
        timed = trace.fetched();
    }
    if (created.timecodes) {
        if (status == 9 && sound == SoundFailure::Either && !trace.fetched().empty()) {
            // The line of the last frame is there where the hashes' fetch failed.
            const std::size_t lines =
                split_lines(read_file(side_path(run.timecodes, scratch))).size();
            if (lines == timecodes_lines(run, trace.fetched(), false).size() + 1) {
                timed = trace.fetched();
            }
        }
        expect_timecodes(run, scratch, timed, status == 0);
    } else {
        expect_not_created(run.timecodes, scratch, "timecodes file");
    }
    if (created.hashes) {
        expect_frame_hashes(run, scratch, hashed);
    } else {
        expect_not_created(run.hashes, scratch, "frame hashes file");
    }
}

void check_validation(const SweepFacts& run, const RunResult& result, const Scratch& scratch,
                      const Trace& trace, const std::string& message) {
    const Target& t = target();
    // A pixel type of the fixture's own that names neither a format nor a YUV4MPEG2 family
    // leaves the frames nothing to hash.
    const bool maybe_unhashed =
        run.hashes.given && run.width != 0 && y4m_tag(run).empty() && run.pixel_type_given;
    const Outcome unhashed{4, "unsupported Avisynth pixel format for frame hashes: ", true};
    if (maybe_unhashed && unhashed.matches(result.status, message)) {
        expect_refused_before_frames(run, result, scratch, trace);
        return;
    }
    EXPECT_NE(result.status, 4) << result.err;
    const std::string clip_info = t.text(clip_info_line(run) + "\n");
    if (!reaches_reader(run)) {
        expect_outcome(result, message, {16, "failed to write to standard output"});
        expect_refused_before_frames(run, result, scratch, trace);
        return;
    }
    const Created created = create_files(run, scratch);
    if (created.failure) {
        expect_outcome(result, message, *created.failure);
        EXPECT_EQ(result.out, clip_info);
        EXPECT_TRUE(trace.fetches.empty()) << "a frame fetched after a failed file";
        expect_stream_files(run, scratch, created, trace, result.status, SoundFailure::Hashes);
        return;
    }
    expect_fetch_order(run, trace);
    const auto [first, last] = frames_of_run(run);
    const int64_t count = last - first + 1;
    if (result.status == 0) {
        expect_progress(result, "qlv_progress", count);
        EXPECT_EQ(result.out, clip_info + t.text("rendered=" + std::to_string(count) + "\n"));
        EXPECT_EQ(static_cast<int64_t>(trace.fetches.size()), std::max<int64_t>(count, 0));
    } else {
        EXPECT_EQ(result.out, clip_info) << "a rendered line after a failure";
        if (result.status == 5) {
            ASSERT_TRUE(trace.last_fetch_failed()) << "status 5 without a failed fetch";
            expect_fetch_failure(trace.fetches.back(), message);
        } else if (result.status == 9 && run.hashes.given) {
            // The sound of a frame's hash line.
            expect_audio_failure(trace, message);
        } else if (result.status == 10 && run.hashes.given) {
            // The sound's buffer of the hash lines (the message is one of status 10's, above).
        } else {
            EXPECT_EQ(result.status, 12) << result.err;
            ASSERT_FALSE(trace.fetches.empty());
            EXPECT_EQ(message, "failed to read qelvane frame properties at frame " +
                                   std::to_string(trace.fetches.back().number) + "\n");
        }
    }
    // The CSV: a row for each frame the report took (every frame fetched, but one whose
    // properties it could not read), numbered as in the clip.
    if (run.csv) {
        std::vector<const TracedFrame*> rows_of = trace.fetched();
        if (result.status == 12 && !rows_of.empty()) rows_of.pop_back();
        const std::vector<std::string> rows = split_lines(read_file(scratch.path("frames.csv")));
        ASSERT_EQ(rows.size(), 1 + rows_of.size()) << "CSV rows";
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 8) << rows[i];
            EXPECT_TRUE(starts_with(rows[i], std::to_string(rows_of[i - 1]->number) + ","))
                << rows[i];
        }
    }
    expect_log_ends(run, scratch, "exit: " + std::to_string(result.status));
    expect_stream_files(run, scratch, created, trace, result.status, SoundFailure::Hashes);
}

void check_y4m(const SweepFacts& run, const RunResult& result, const Scratch& scratch,
               const Trace& trace, const std::string& message) {
    const Outcome refusal = y4m_outcome(run);
    if (refusal.status != 0) {
        expect_outcome(result, message, refusal);
        expect_refused_before_frames(run, result, scratch, trace);
        return;
    }
    const auto [first, last] = frames_of_run(run);
    // A timecodes file gives the times in nanoseconds.
    const Duration fallback = fallback_duration(run);
    if (run.timecodes.given) {
        if (const auto refused = fallback_time_refusal(run, fallback, last - first + 1)) {
            expect_outcome(result, message, *refused);
            expect_refused_before_frames(run, result, scratch, trace);
            return;
        }
    }
    const Created created = create_files(run, scratch);
    if (created.failure) {
        // Before the stream's header.
        expect_outcome(result, message, *created.failure);
        if (reaches_reader(run)) {
            EXPECT_TRUE(result.out.empty());
        }
        EXPECT_TRUE(trace.fetches.empty()) << "a frame fetched after a failed file";
        expect_stream_files(run, scratch, created, trace, result.status, SoundFailure::Hashes);
        return;
    }
    if (!reaches_reader(run)) {
        // The header is on the pipe before the first frame is fetched.
        expect_outcome(result, message, {16, "failed to write to standard output"});
        EXPECT_TRUE(trace.fetches.empty()) << "a frame fetched after the header failed";
        expect_stream_files(run, scratch, created, trace, result.status, SoundFailure::Hashes);
        return;
    }
    expect_fetch_order(run, trace);
    const std::vector<const TracedFrame*> fetched = trace.fetched();
    const bool time_refused =
        run.timecodes.given &&
        ended_by_time_check(frame_time_refusal(fetched, fallback), fetched, trace, result, message);
    if (result.status == 0) {
        expect_progress(result, "qlv_render", last - first + 1);
        EXPECT_EQ(static_cast<int64_t>(trace.fetches.size()),
                  std::max<int64_t>(last - first + 1, 0));
    } else if (result.status == 9 && run.hashes.given) {
        expect_audio_failure(trace, message);
    } else if (!time_refused) {
        EXPECT_EQ(result.status, 5) << result.err;
    }
    expect_y4m_stream(run, result, trace, message, time_refused);
    expect_stream_files(run, scratch, created, trace, result.status, SoundFailure::Hashes);
}

void check_mkv(const SweepFacts& run, const RunResult& result, const Scratch& scratch,
               const Trace& trace, const std::string& message) {
    const std::vector<Outcome> outcomes = mkv_outcomes(run);
    bool carried = false;
    for (const Outcome& o : outcomes) {
        if (o.status == 0) {
            carried = true;
        } else if (o.matches(result.status, message)) {
            expect_refused_before_frames(run, result, scratch, trace);
            return;
        }
    }
    ASSERT_TRUE(carried) << "not refused with " << outcomes.front().status << " and "
                         << outcomes.front().message;
    const bool video = run.width != 0;
    const auto [first, last] = frames_of_run(run);
    const Duration fallback{run.fps_den, run.fps_num};
    if (const auto refused = fallback_time_refusal(run, fallback, video ? last - first + 1 : 0)) {
        expect_outcome(result, message, *refused);
        expect_refused_before_frames(run, result, scratch, trace);
        return;
    }
    const Created created = create_files(run, scratch);
    if (created.failure) {
        expect_outcome(result, message, *created.failure);
        if (reaches_reader(run)) {
            EXPECT_TRUE(result.out.empty());
        }
        EXPECT_TRUE(trace.fetches.empty()) << "a frame fetched after a failed file";
        expect_stream_files(run, scratch, created, trace, result.status, SoundFailure::Hashes);
        return;
    }
    if (video) {
        expect_fetch_order(run, trace);
    } else {
        EXPECT_TRUE(trace.fetches.empty()) << "a frame fetched for a clip without video";
    }
    const std::vector<const TracedFrame*> fetched = trace.fetched();
    const bool time_refused =
        ended_by_time_check(frame_time_refusal(fetched, fallback), fetched, trace, result, message);
    if (!reaches_reader(run)) {
        // The header goes out with the first frame's block (at the end without frames): only
        // a failed first fetch, or the time check of the first frame, comes before it.
        if (result.status == 5) {
            ASSERT_TRUE(trace.last_fetch_failed() && trace.fetches.size() == 1) << result.err;
            expect_fetch_failure(trace.fetches.back(), message);
        } else if (!(time_refused && fetched.size() == 1)) {
            expect_outcome(result, message, {16, "failed to write to standard output"});
        }
        expect_stream_files(run, scratch, created, trace, result.status, SoundFailure::Hashes);
        return;
    }
    if (result.status == 0) {
        const int64_t count = video ? last - first + 1 : 0;
        expect_progress(result, "qlv_render", count);
        EXPECT_EQ(static_cast<int64_t>(trace.fetches.size()), std::max<int64_t>(count, 0));
    } else if (result.status == 9) {
        expect_audio_failure(trace, message);
    } else if (!time_refused) {
        EXPECT_TRUE(result.status == 5 || result.status == 10)
            << "a Matroska run ended with " << result.status;
    }
    expect_mkv_stream(run, result, trace, message, time_refused);
    expect_stream_files(run, scratch, created, trace, result.status,
                        run.hashes.given ? SoundFailure::Either : SoundFailure::Stream);
}

}  // namespace

void check_sweep_run(const SweepFacts& run, const RunResult& raw, const Scratch& scratch) {
    const Target& t = target();
    // What the run wrote on standard output comes after what the file held before, which stays.
    RunResult result = raw;
    if (!run.stdout_prefix.empty()) {
        ASSERT_EQ(raw.out.compare(0, run.stdout_prefix.size(), run.stdout_prefix), 0)
            << "the bytes the file held before the run were changed";
        result.out = raw.out.substr(run.stdout_prefix.size());
    }
    // A status outside the runner's table is a crash, a sanitizer's exit code or a wrapper's.
    const std::vector<int> statuses = exit_status_numbers();
    ASSERT_NE(std::find(statuses.begin(), statuses.end(), result.status), statuses.end())
        << "status " << result.status << " is not one of the runner's; stderr:\n"
        << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;

    if (!result.err.empty()) {
        EXPECT_EQ(result.err.back(), '\n') << "standard error ends mid-line:\n" << result.err;
        if (t.windows) {
            EXPECT_EQ(result.err.compare(result.err.size() - 2, 2, "\r\n"), 0) << result.err;
        }
    }
    const std::vector<std::string> err = text_lines(result.err);
    const std::string message = final_message(err);
    const Trace trace = read_trace(result);

    if (run.early != SweepFacts::None) {
        check_early(run, result, scratch, trace, message);
        return;
    }
    // Every other run took a clip.
    EXPECT_NE(result.status, 1) << result.err;
    EXPECT_NE(result.status, 3) << result.err;

    // A range the clip does not hold ends the run as soon as the clip is taken.
    if (run.range && run.range->second >= run.frames) {
        expect_outcome(result, message,
                       {2, "frame range " + std::to_string(run.range->first) + "-" +
                               std::to_string(run.range->second) +
                               " reaches past the clip's last frame; the clip has " +
                               std::to_string(run.frames) + " frames"});
        expect_refused_before_frames(run, result, scratch, trace);
        if (run.csv) {
            EXPECT_FALSE(file_exists(scratch.path("frames.csv"))) << "CSV created";
        }
        expect_log_ends(run, scratch, "exit: 2");
        return;
    }

    // Nothing reaches the reader of an output that is not captured: no run that writes to
    // standard output succeeds.
    if (!reaches_reader(run)) {
        EXPECT_NE(result.status, 0) << result.err;
    }
    if (result.status != 0) {
        // Every failure says why, after any progress line.
        ASSERT_FALSE(err.empty()) << "status " << result.status << " without a message";
        EXPECT_FALSE(is_progress_line(err.back()))
            << "status " << result.status << " after a progress line:\n"
            << result.err;
        EXPECT_TRUE(is_message_of(result.status, message, Fill::Printed))
            << "status " << result.status << " with the message:\n"
            << message;
    }
    // Every byte reaches a captured standard output and the files in the case folder.
    const bool full = run.csv_full || run.timecodes.where == SideFile::FullDevice ||
                      run.hashes.where == SideFile::FullDevice;
    if (reaches_reader(run) && !full) {
        EXPECT_NE(result.status, 16) << result.err;
    }

    switch (run.mode) {
        case Mode::Info: check_info(run, result, trace, message); break;
        case Mode::CheckSource: check_source(run, result); break;
        case Mode::Wav:
        case Mode::W64: check_audio(run, result, trace, message); break;
        case Mode::Validate:
        case Mode::ValidateReal: check_validation(run, result, scratch, trace, message); break;
        case Mode::Y4m:
        case Mode::Y4mSkipDrop: check_y4m(run, result, scratch, trace, message); break;
        case Mode::Mkv:
        case Mode::MkvSkipDrop: check_mkv(run, result, scratch, trace, message); break;
    }
}

}  // namespace e2e
