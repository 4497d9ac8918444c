/*
 * Builds the exact bytes and text that the end-to-end tests expect: raw planar frames and Y4M
 * streams, frame-hash CSV text, interleaved PCM with WAV and Wave64 headers, fixture text for the
 * test frame server, and whole Matroska streams. Picture and sound bytes come from
 * fake_plane_byte, fake_audio_byte and fake_audio_float, so expected output is recomputed from
 * frame and sample numbers. For Matroska, MkvClip describes the source and MkvRun the run. place
 * and mkv_times turn them into exact frame times and an audio sample span, and clusters_of
 * interleaves video and sound Clusters. mkv_stream writes a file's header twice: first with
 * fixed-size room, then at the same length with sizes, duration and cue positions filled in.
 */
#include "streams.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "fakeavs/pattern.h"
#include "xxh3_hex.h"

namespace e2e {

const VideoFormat& video_format(const std::string& preset) {
    for (const VideoFormat& f : kVideoFormats) {
        if (preset == f.preset) return f;
    }
    std::abort();  // a case names a format the table does not have
}

// Planes come in the order Y, U, V, with codes 1, 2 and 4 handed on to fake_plane_byte, and both
// chroma planes are shifted by the format's shifts. For example, 16x8 with shifts of 1 and one
// byte per sample gives 16x8, then 8x4 twice.
std::vector<Plane> planes_of(int width, int height, const VideoFormat& f) {
    return {{1, width * f.bytes, height},
            {2, (width >> f.shift_w) * f.bytes, height >> f.shift_h},
            {4, (width >> f.shift_w) * f.bytes, height >> f.shift_h}};
}

// Concatenates every plane row by row with no padding between rows. Each byte is chosen by frame,
// plane code, row and byte offset.
std::string frame_planes(int frame, const std::vector<Plane>& planes) {
    std::string bytes;
    for (const Plane& p : planes) {
        for (int row = 0; row < p.height; ++row) {
            for (int b = 0; b < p.row_size; ++b) {
                bytes += static_cast<char>(fake_plane_byte(frame, p.code, row, b));
            }
        }
    }
    return bytes;
}

// The rate goes in verbatim after F, frames are marked progressive with an unknown pixel aspect,
// and the tag comes last before the line feed.
std::string y4m_header(int width, int height, const std::string& rate, const std::string& tag) {
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" + rate +
           " Ip A0:0 " + tag + "\n";
}

// Each listed frame becomes a record of "FRAME", a line feed and its raw planes. The numbers in
// `frames` choose the content, so {0, 2} gives two records.
std::string y4m_records(const std::vector<int>& frames, const std::vector<Plane>& planes) {
    std::string out;
    for (int n : frames) out += "FRAME\n" + frame_planes(n, planes);
    return out;
}

// The half-open range [from, to); it is empty when to <= from.
std::vector<int> frame_range(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n < to; ++n) numbers.push_back(n);
    return numbers;
}

const char* const kExhaustedUnderWine =
    "under Wine a 32-bit process whose address space is all taken ends in Wine's own heap (a "
    "stack overflow in ntdll's create_subheap, 0xC00000FD) at the next allocation, which never "
    "comes back to fail";

const char* const kFrameHashesHeader =
    "frame,picture_xxh3_128,audio_start,audio_end,audio_xxh3_128,duration\n";

// The planes are captured by value, so the returned function stays usable after the caller's
// vector is gone.
FrameBytes planar(std::vector<Plane> planes) {
    return [planes](int n) { return frame_planes(n, planes); };
}

// For a frame without sound the tail holds the three empty audio columns and then the duration
// column, in the order of kFrameHashesHeader.
LineTail silent(const std::string& duration) {
    return [duration](int) { return ",,,," + duration; };
}

// Writes one CSV line per listed frame: its number, the 128-bit XXH3 of the bytes that bytes_of
// gives for it, and tail(n), which must begin with the comma before audio_start.
std::string hashes_file(const std::vector<int>& frames, const FrameBytes& bytes_of,
                        const LineTail& tail) {
    std::string text = kFrameHashesHeader;
    for (int n : frames) {
        text += std::to_string(n) + "," + xxh3_128_hex(bytes_of(n)) + tail(n) + "\n";
    }
    return text;
}

// The fixture of a clip with no frames and only sound, in the same "key value" lines that
// MkvClip::fixture writes.
std::string audio_fixture(int rate, int sample_type, int channels, int64_t samples) {
    return "frames 0\naudio_rate " + std::to_string(rate) + "\nsample_type " +
           std::to_string(sample_type) + "\nchannels " + std::to_string(channels) +
           "\naudio_samples " + std::to_string(samples) + "\n";
}

// Samples in [from, to) are interleaved, every channel in turn for each sample. Float samples are
// the IEEE bits of fake_audio_float, written little-endian. Other types take each byte of the
// channels*bytes block from fake_audio_byte, so 16-bit stereo gives four bytes per sample, with b
// running from 0 to 3.
std::string audio_samples(const SampleType& type, int channels, int64_t from, int64_t to) {
    std::string data;
    const int block = channels * type.bytes;
    data.reserve(static_cast<std::size_t>((to - from) * block));
    for (int64_t s = from; s < to; ++s) {
        if (type.code == kFloat.code) {
            for (int ch = 0; ch < channels; ++ch) {
                const float value = fake_audio_float(s, ch);
                uint32_t bits;
                std::memcpy(&bits, &value, 4);
                for (int i = 0; i < 4; ++i) data += static_cast<char>((bits >> (8 * i)) & 0xFF);
            }
        } else {
            for (int b = 0; b < block; ++b) data += static_cast<char>(fake_audio_byte(s, b));
        }
    }
    return data;
}

namespace {

// The low `bytes` bytes of value, least significant first; le(0x1234, 2) gives 0x34 then 0x12.
std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// WAVEFORMAT with the bits per sample, as both containers hold it.
std::string format_record(int tag, int channels, int rate, int bytes) {
    // Sixteen bytes: tag, channels, rate, bytes per second (rate times block), block align and
    // bits per sample. For 48000 Hz stereo 16-bit the byte rate is 192000 and the block is 4.
    const int block = channels * bytes;
    return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(static_cast<uint64_t>(rate) * block, 4) +
           le(block, 2) + le(bytes * 8, 2);
}

// A GUID as Wave64 stores it: the first three fields little-endian, the last eight bytes as
// written.
std::string guid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
    std::string out = le(a, 4) + le(b, 2) + le(c, 2);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((d >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

// RIFF's size counts everything after it. That is "WAVE" (4), the fmt chunk's head (8) and record
// (16), and the data chunk's head (8), which make the 36, plus the samples.
std::string wav_header(int tag, int channels, int rate, int bytes, uint64_t data_size) {
    return "RIFF" + le(data_size + 36, 4) + "WAVEfmt " + le(16, 4) +
           format_record(tag, channels, rate, bytes) + "data" + le(data_size, 4);
}

std::string w64_header(int tag, int channels, int rate, int bytes, uint64_t data_size,
                       std::optional<uint32_t> mask) {
    // The chunk GUIDs of Sony Wave64, and the sub-format GUID of WAVE_FORMAT_EXTENSIBLE whose
    // first field is the plain format tag.
    const std::string riff = guid(0x66666972, 0x912E, 0x11CF, 0xA5D628DB04C10000ull);
    const std::string wave = guid(0x65766177, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8Aull);
    const std::string fmt = guid(0x20746D66, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8Aull);
    const std::string data = guid(0x61746164, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8Aull);
    // With a mask, the tag field holds 0xFFFE. It is followed by a 22-byte extension: the valid
    // bits, the channel mask and the 16-byte sub-format GUID that carries the real tag.
    std::string record = format_record(mask ? 0xFFFE : tag, channels, rate, bytes);
    if (mask) {
        record += le(22, 2) + le(bytes * 8, 2) + le(*mask, 4) +
                  guid(static_cast<uint32_t>(tag), 0x0000, 0x0010, 0x800000AA00389B71ull);
    }
    // Wave64 sizes are eight bytes and count their own 24-byte GUID-and-size head. The 40 is the
    // RIFF head plus the WAVE GUID, followed by the fmt head, its record and the data head. A
    // plain 16-byte record gives 104 bytes before the samples; an extensible 40-byte record gives
    // 128.
    const uint64_t header = 40 + 24 + record.size() + 24;
    return riff + le(header + data_size, 8) + wave + fmt + le(24 + record.size(), 8) + record +
           data + le(24 + data_size, 8);
}

// ---------------------------------------------------------------------------------------------
// Matroska

std::string ebml_id(uint32_t id) {
    // The ID's bytes are written big-endian with leading zero bytes dropped, since an EBML ID
    // carries its length marker in its first byte. So 0xE7 takes one byte and 0x1A45DFA3 takes
    // four.
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if ((id >> shift) != 0 || shift == 0) out += static_cast<char>((id >> shift) & 0xFF);
    }
    return out;
}

std::string ebml_size(uint64_t size) {
    // Picks the shortest length whose value bits hold size without being all ones, a pattern EBML
    // reserves for an unknown size. The length's marker bit is then set in the first byte. So 126
    // takes one byte (0xFE) and 127 takes two (0x40 0x7F).
    int length = 1;
    while (length < 8 && size + 1 >= (uint64_t{1} << (7 * length))) ++length;
    std::string out;
    for (int i = length - 1; i >= 0; --i) out += static_cast<char>((size >> (8 * i)) & 0xFF);
    out[0] = static_cast<char>(static_cast<unsigned char>(out[0]) | (0x80u >> (length - 1)));
    return out;
}

std::string ebml_element(uint32_t id, const std::string& body) {
    return ebml_id(id) + ebml_size(body.size()) + body;
}

std::string ebml_uint(uint32_t id, uint64_t value) {
    std::string body;
    // Uses the fewest big-endian bytes, but at least one: 0 is a single zero byte and 256 is 0x01
    // 0x00.
    do {
        body.insert(body.begin(), static_cast<char>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    return ebml_element(id, body);
}

std::string ebml_uint_wide(uint32_t id, uint64_t value) {
    // Always eight bytes, so the element's length does not depend on the value. header_of relies
    // on this to fill room it reserved before the value was known.
    std::string body;
    for (int i = 7; i >= 0; --i) body += static_cast<char>((value >> (8 * i)) & 0xFF);
    return ebml_element(id, body);
}

std::string ebml_void(std::size_t length) {
    // A Void whose whole length, ID and size included, is `length`. Up to 128 it takes a one-byte
    // size, so 11 gives 0xEC, 0x89 and nine zeros. Beyond 128 it takes an eight-byte size whose
    // first byte is the marker 0x01.
    if (length <= 128) {
        return std::string(1, '\xEC') + static_cast<char>(0x80 | (length - 2)) +
               std::string(length - 2, '\0');
    }
    std::string size(8, '\0');
    const uint64_t body = length - 9;
    for (int i = 0; i < 8; ++i) size[7 - i] = static_cast<char>((body >> (8 * i)) & 0xFF);
    size[0] = '\x01';
    return std::string(1, '\xEC') + size + std::string(body, '\0');
}

std::string ebml_float(uint32_t id, double value) {
    uint64_t bits;
    // The double's bits, big-endian, in eight bytes.
    std::memcpy(&bits, &value, sizeof bits);
    std::string body;
    for (int i = 7; i >= 0; --i) body += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return ebml_element(id, body);
}

std::string ebml_string(uint32_t id, const std::string& text) { return ebml_element(id, text); }

namespace {

constexpr MkvPlane kY = {1, 0, 0}, kA = {16, 0, 0};
constexpr MkvPlane kU420 = {2, 1, 1}, kV420 = {4, 1, 1};
constexpr MkvPlane kU422 = {2, 1, 0}, kV422 = {4, 1, 0};
constexpr MkvPlane kU444 = {2, 0, 0}, kV444 = {4, 0, 0};

// Copies the FourCC's bytes and the given planes into the format's arrays; plane_count records how
// many planes the list held.
MkvFormat mkv_entry(std::string preset, std::initializer_list<unsigned char> fourcc,
                    std::string pix_fmt, std::initializer_list<MkvPlane> planes, int bytes,
                    bool bottom_up, std::string y4m_preset) {
    MkvFormat f{};
    f.preset = std::move(preset);
    f.pix_fmt = std::move(pix_fmt);
    f.plane_count = static_cast<int>(planes.size());
    f.bytes = bytes;
    f.bottom_up = bottom_up;
    f.y4m_preset = std::move(y4m_preset);
    std::size_t i = 0;
    for (unsigned char c : fourcc) f.fourcc[i++] = c;
    i = 0;
    for (const MkvPlane& p : planes) f.planes[i++] = p;
    return f;
}

std::vector<MkvFormat> all_mkv_formats() {
    // The planar families: the 8-bit preset and FourCC, then the deeper presets (PREFIX and the
    // depth), whose FourCC is FIRST SECOND CHROMA DEPTH and whose pixel format PIX_FMT, the
    // depth and "le".
    const struct {
        const char* preset;
        std::initializer_list<unsigned char> fourcc;
        const char* pix_fmt;
        std::initializer_list<MkvPlane> planes;
        const char* prefix;
        unsigned char first, second, chroma;
        std::initializer_list<int> depths;
        bool y4m;
    } families[] = {
        {"yv12",
         {'I', '4', '2', '0'},
         "yuv420p",
         {kY, kU420, kV420},
         "yuv420p",
         'Y',
         '3',
         11,
         {10, 12, 14, 16},
         true},
        {"yv16",
         {'Y', '4', '2', 'B'},
         "yuv422p",
         {kY, kU422, kV422},
         "yuv422p",
         'Y',
         '3',
         10,
         {10, 12, 14, 16},
         true},
        {"yv24",
         {'4', '4', '4', 'P'},
         "yuv444p",
         {kY, kU444, kV444},
         "yuv444p",
         'Y',
         '3',
         0,
         {10, 12, 14, 16},
         true},
        {"y8", {'Y', '8', '0', '0'}, "gray", {kY}, "y", 'Y', '1', 0, {10, 12, 14, 16}, false},
        {"rgbp",
         {'G', '3', 0, 8},
         "gbrp",
         {kY, kU444, kV444},
         "rgbp",
         'G',
         '3',
         0,
         {10, 12, 14, 16},
         false},
        {"rgbap",
         {'G', '4', 0, 8},
         "gbrap",
         {kY, kU444, kV444, kA},
         "rgbap",
         'G',
         '4',
         0,
         {10, 12, 16},
         false},
        {"yuva420",
         {'Y', '4', 11, 8},
         "yuva420p",
         {kY, kU420, kV420, kA},
         "yuva420p",
         'Y',
         '4',
         11,
         {10, 16},
         false},
        {"yuva422",
         {'Y', '4', 10, 8},
         "yuva422p",
         {kY, kU422, kV422, kA},
         "yuva422p",
         'Y',
         '4',
         10,
         {10, 12, 16},
         false},
        {"yuva444",
         {'Y', '4', 0, 8},
         "yuva444p",
         {kY, kU444, kV444, kA},
         "yuva444p",
         'Y',
         '4',
         0,
         {10, 12, 16},
         false},
    };
    // Each family yields its 8-bit entry (one byte per sample), then one entry per depth (two
    // bytes per sample). For yv12 at depth 10 that is preset "yuv420p10", FourCC 'Y' '3' 11 10 and
    // pixel format "yuv420p10le". Only families marked y4m keep a Y4M preset, equal to the entry's
    // own name.
    std::vector<MkvFormat> table;
    for (const auto& family : families) {
        table.push_back(mkv_entry(family.preset, family.fourcc, family.pix_fmt, family.planes, 1,
                                  false, family.y4m ? family.preset : ""));
        for (int depth : family.depths) {
            const std::string preset = family.prefix + std::to_string(depth);
            table.push_back(mkv_entry(
                preset,
                {family.first, family.second, family.chroma, static_cast<unsigned char>(depth)},
                family.pix_fmt + std::to_string(depth) + "le", family.planes, 2, false,
                family.y4m ? preset : ""));
        }
    }
    // Then come 4:1:1 and the single-plane packed formats, holding 2 to 8 bytes per pixel; the BGR
    // ones store their rows bottom up.
    table.push_back(mkv_entry("yv411", {'Y', '4', '1', 'B'}, "yuv411p", {kY, {2, 2, 0}, {4, 2, 0}},
                              1, false, ""));
    table.push_back(mkv_entry("yuy2", {'Y', 'U', 'Y', '2'}, "yuyv422", {kY}, 2, false, ""));
    table.push_back(mkv_entry("bgr24", {'B', 'G', 'R', 24}, "bgr24", {kY}, 3, true, ""));
    table.push_back(mkv_entry("bgr32", {'B', 'G', 'R', 'A'}, "bgra", {kY}, 4, true, ""));
    table.push_back(mkv_entry("bgr48", {'B', 'G', 'R', 48}, "bgr48le", {kY}, 6, true, ""));
    table.push_back(mkv_entry("bgr64", {'B', 'R', 'A', 64}, "bgra64le", {kY}, 8, true, ""));
    return table;
}

}  // namespace

// Filled once during static initialization; mkv_format searches it by preset name.
const std::vector<MkvFormat> kMkvFormats = all_mkv_formats();

const MkvFormat& mkv_format(const std::string& preset) {
    for (const MkvFormat& f : kMkvFormats) {
        if (preset == f.preset) return f;
    }
    std::abort();  // a case names a format the table does not have
}

std::string fourcc_of(const MkvFormat& format) {
    // The four FourCC bytes exactly as stored, zero bytes included, as in 'G' '3' 0 8.
    return std::string(reinterpret_cast<const char*>(format.fourcc), 4);
}

// Plane sizes follow each MkvPlane's shifts. For a bottom-up format, output row 0 carries the
// plane's last logical row: with 8 rows, output row 0 is logical row 7, so the picture is the
// top-down one flipped.
std::string mkv_frame(int frame, int width, int height, const MkvFormat& f) {
    std::string bytes;
    for (int i = 0; i < f.plane_count; ++i) {
        const MkvPlane& p = f.planes[i];
        const int row_size = (width >> p.shift_w) * f.bytes;
        const int rows = height >> p.shift_h;
        for (int row = 0; row < rows; ++row) {
            const int logical = f.bottom_up ? rows - 1 - row : row;
            for (int b = 0; b < row_size; ++b) {
                bytes += static_cast<char>(fake_plane_byte(frame, p.code, logical, b));
            }
        }
    }
    return bytes;
}

// Searches the four sample types by code.
const SampleType& sample_type(int code) {
    for (const SampleType* t : {&kInt16, &kInt24, &kInt32, &kFloat}) {
        if (t->code == code) return *t;
    }
    std::abort();  // a case names a sample type the runner does not carry
}

// A 12-frame clip at 30000/1001 fps. Frames 2 to 5 last half a nominal frame, frame 6 a tenth of a
// second and frame 9 half a second. Every other frame falls back to the nominal duration through
// MkvClip::duration.
MkvClip variable_rate_clip() {
    MkvClip clip;
    clip.frames = 12;
    clip.fps_num = 30000;
    clip.fps_den = 1001;
    for (int n = 2; n <= 5; ++n) clip.durations[n] = {1001, 60000};
    clip.durations[6] = {1, 10};
    clip.durations[9] = {1, 2};
    return clip;
}

// A 16x8 clip of two frames with mastering primaries, white point, luminance and light levels.
// `extra` adds another ContentLightLevelMax line after the one that fixture writes from
// light_level.
MkvClip hdr10_clip() {
    MkvClip clip;
    clip.preset = "yuv420p10";
    clip.width = 16;
    clip.height = 8;
    clip.frames = 2;
    clip.transfer = 16;
    clip.primaries = 9;
    clip.matrix = 9;
    clip.primaries_x = {0.708, 0.17, 0.131};
    clip.primaries_y = {0.292, 0.797, 0.046};
    clip.white_point = {0.3127, 0.329};
    clip.luminance = {1000, 0.0001};
    clip.light_level = {1000, 400};
    clip.extra = "prop 1 ContentLightLevelMax int 10\n";
    return clip;
}

// Writes the format and timing lines, then per-frame durations and drop marks, and the audio lines
// only when a rate is set. After that, each colour field with a value of 0 or more becomes a
// frame-0 property; a negative value leaves the property out.
std::string MkvClip::fixture() const {
    std::string text = std::string("format ") + preset + "\nwidth " + std::to_string(width) +
                       "\nheight " + std::to_string(height) + "\nframes " + std::to_string(frames) +
                       "\nfps " + std::to_string(fps_num) + " " + std::to_string(fps_den) + "\n";
    for (const auto& [n, d] : durations) {
        text += "prop " + std::to_string(n) + " _DurationNum int " + std::to_string(d.first) +
                "\nprop " + std::to_string(n) + " _DurationDen int " + std::to_string(d.second) +
                "\n";
    }
    for (int n : dropped) text += "prop " + std::to_string(n) + " qlv_drop_frame int 1\n";
    if (rate != 0) {
        text += "audio_rate " + std::to_string(rate) + "\nsample_type " +
                std::to_string(sample_type) + "\nchannels " + std::to_string(channels) +
                "\naudio_samples " + std::to_string(samples) + "\n";
    }
    const std::pair<const char*, int64_t> props[] = {{"_Matrix", matrix},
                                                     {"_ColorRange", color_range},
                                                     {"_Transfer", transfer},
                                                     {"_Primaries", primaries},
                                                     {"_ChromaLocation", chroma_location},
                                                     {"_FieldBased", field_based},
                                                     {"_SARNum", sar_num},
                                                     {"_SARDen", sar_den}};
    for (const auto& [key, value] : props) {
        if (value >= 0)
            text += std::string("prop 0 ") + key + " int " + std::to_string(value) + "\n";
    }
    // Floats in full: the test frame server reads them back to the same doubles.
    const auto floats = [&text](const char* key, const std::vector<double>& values) {
        if (values.empty()) return;
        text += std::string("prop 0 ") + key + " float";
        for (const double v : values) {
            char number[32];
            std::snprintf(number, sizeof number, " %.17g", v);
            text += number;
        }
        text += "\n";
    };
    floats("MasteringDisplayPrimariesX", primaries_x);
    floats("MasteringDisplayPrimariesY", primaries_y);
    // The white point and luminance are written only as complete pairs, each value as its own
    // one-element property.
    if (white_point.size() == 2) {
        floats("MasteringDisplayWhitePointX", {white_point[0]});
        floats("MasteringDisplayWhitePointY", {white_point[1]});
    }
    if (luminance.size() == 2) {
        floats("MasteringDisplayMaxLuminance", {luminance[0]});
        floats("MasteringDisplayMinLuminance", {luminance[1]});
    }
    if (light_level.size() == 2) {
        text += "prop 0 ContentLightLevelMax int " + std::to_string(light_level[0]) +
                "\nprop 0 ContentLightLevelAverage int " + std::to_string(light_level[1]) + "\n";
    }
    // `extra` is appended after every other line.
    return text + extra;
}

// Returns a frame's own duration when both of its terms are positive, else the nominal
// fps_den/fps_num. At 30000/1001 fps an unlisted frame lasts 1001/30000 s.
std::pair<int64_t, int64_t> MkvClip::duration(int n) const {
    const auto own = durations.find(n);
    if (own != durations.end() && own->second.first > 0 && own->second.second > 0) {
        return own->second;
    }
    return {fps_den, fps_num};
}

namespace {

// Exact times: seconds as a fraction of 128-bit integers (the cases' durations keep the
// denominators small).
struct Seconds {
    __int128 num = 0;
    __int128 den = 1;
};

__int128 gcd128(__int128 a, __int128 b) {
    while (b != 0) {
        const __int128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Adds num/den to a and reduces the result by the gcd, which keeps the terms small over long sums.
// For example, 1/3 plus 1/6 is 9/18, reduced to 1/2.
Seconds plus(Seconds a, int64_t num, int64_t den) {
    Seconds s{a.num * den + num * a.den, a.den * den};
    const __int128 g = gcd128(s.num, s.den);
    return {s.num / g, s.den / g};
}

// Nanoseconds rounded half up (the time is never negative here).
uint64_t rounded_ns(Seconds t) {
    // Adding den before dividing by 2*den adds half a nanosecond, so 1/3 s gives (2000000003) / 6
    // = 333333333.
    return static_cast<uint64_t>((t.num * 2000000000 + t.den) / (2 * t.den));
}

// The first sample at or after the time: ceil(t * rate).
int64_t first_sample_at(Seconds t, int rate) {
    const __int128 scaled = t.num * rate;
    // Rounds up by adding den - 1. Frame 1 at 30000/1001 fps and 48000 Hz starts at 1001/30000 s;
    // 48048000/30000 is 1601.6, so the result is 1602.
    return static_cast<int64_t>((scaled + t.den - 1) / t.den);
}

constexpr uint32_t kCluster = 0x1F43B675, kClusterTimestamp = 0xE7, kSimpleBlock = 0xA3,
                   kBlockGroup = 0xA0, kBlock = 0xA1, kBlockDuration = 0x9B;

// Records which frames a run writes (first..last inclusive, with last at -1 for none) and which
// samples [audio_first, audio_end) of the clip's sound it carries.
struct Placement {
    bool ranged = false;
    int first = 0, last = -1;
    Seconds origin;  // where the run's audio counts from: the first frame at the clip's rate
    int64_t audio_first = 0, audio_end = 0;
};

Placement place(const MkvClip& clip, const MkvRun& run) {
    Placement p;
    const bool video = clip.width != 0;
    // A range places its sound by the clip's rate, with video or without; a clip without a
    // rate has no places.
    p.ranged = run.range.has_value() && clip.fps_num != 0 && clip.fps_den != 0;
    p.first = 0;
    // Without video, last is -1, so the callers' frame loops do nothing.
    p.last = video ? clip.frames - 1 : -1;
    if (run.range && video) {
        p.first = run.range->first;
        p.last = run.range->second;
    }
    // Without sound, the audio span stays [0, 0).
    if (clip.rate == 0) return p;
    const int range_first = run.range ? run.range->first : 0;
    const int range_last = run.range ? run.range->second : clip.frames - 1;
    // The first sample at a frame's nominal start, frame * fps_den / fps_num seconds, clamped to
    // the sound's length; per-frame durations play no part here.
    const auto nominal = [&](int frame) {
        return std::min<int64_t>(
            first_sample_at(plus(Seconds{}, int64_t{frame} * clip.fps_den, clip.fps_num),
                            clip.rate),
            clip.samples);
    };
    if (p.ranged) {
        p.origin = plus(Seconds{}, int64_t{range_first} * clip.fps_den, clip.fps_num);
        p.audio_first = nominal(range_first);
    }
    // Sound ends at the nominal start of the frame after the range. It runs to the last sample
    // when there is no range or the range reaches the clip's last frame.
    p.audio_end = p.ranged && range_last + 1 < clip.frames ? nominal(range_last + 1) : clip.samples;
    return p;
}

std::string cluster(uint64_t timestamp, const std::string& content) {
    return ebml_element(kCluster, ebml_uint(kClusterTimestamp, timestamp) + content);
}

// A block's head after its size: the track as a one-byte variable-size integer, the time
// relative to the Cluster's (0) and the flags.
std::string block_head(int track, bool key) {
    // Four bytes in all. Callers pass track 1 or 2, with key true for the sound's SimpleBlocks and
    // false for video Blocks.
    return std::string(1, static_cast<char>(0x80 | track)) + std::string(2, '\0') +
           std::string(1, key ? '\x80' : '\0');
}

}  // namespace

namespace {

// The display of a width x height picture of sar_num:sar_den pixels: DisplayWidth and
// DisplayHeight in pixels where a whole width (at the picture's height) or else a whole height
// (at its width) says it, else the display's aspect ratio in lowest terms with DisplayUnit 3;
// nothing for square pixels, an aspect with a term of 0 or less or one beyond 2^31 - 1.
std::string display_elements(const MkvClip& clip) {
    if (clip.sar_num <= 0 || clip.sar_den <= 0) return "";
    const auto gcd = [](__int128 a, __int128 b) {
        while (b != 0) {
            const __int128 r = a % b;
            a = b;
            b = r;
        }
        return a;
    };
    // Reducing first makes 16:16 count as square, just like 1:1.
    const __int128 g = gcd(clip.sar_num, clip.sar_den);
    const __int128 num = clip.sar_num / g, den = clip.sar_den / g;
    if (num == den) return "";
    const __int128 w = clip.width, h = clip.height, largest = 2147483647;
    const auto pixels = [](__int128 dw, __int128 dh) {
        return ebml_uint(0x54B0, static_cast<uint64_t>(dw)) +
               ebml_uint(0x54BA, static_cast<uint64_t>(dh));
    };
    // At 720x480 with 8:9 pixels, 5760 divides by 9, giving 640x480. With 10:11 pixels the width
    // fails (7200 is no multiple of 11), but the height gives 480*11/10 = 528, so 720x528.
    if ((w * num) % den == 0 && w * num / den <= largest) return pixels(w * num / den, h);
    if ((h * den) % num == 0 && h * den / num <= largest) return pixels(w, h * den / num);
    // Otherwise the display's own ratio is used: a 5x3 picture with 2:3 pixels gives 10:9, marked
    // with unit 3.
    const __int128 a = w * num, b = h * den, common = gcd(a, b);
    if (a / common > largest || b / common > largest) return "";
    return pixels(a / common, b / common) + ebml_uint(0x54B2, 3);
}

// A NaN fails both comparisons, so it counts as out of range.
bool chromaticity(double v) { return v >= 0 && v <= 1; }

// MaxCLL and MaxFALL where both light levels are there; MasteringMetadata where the primaries
// and the white point are, with the luminance where that is there too.
std::string hdr_elements(const MkvClip& clip) {
    std::string out;
    // Light levels do not depend on the mastering data, but both values must be present and not
    // negative.
    if (clip.light_level.size() == 2 && clip.light_level[0] >= 0 && clip.light_level[1] >= 0) {
        out += ebml_uint(0x55BC, static_cast<uint64_t>(clip.light_level[0])) +
               ebml_uint(0x55BD, static_cast<uint64_t>(clip.light_level[1]));
    }
    if (clip.primaries_x.size() != 3 || clip.primaries_y.size() != 3 ||
        clip.white_point.size() != 2) {
        return out;
    }
    std::string mastering;
    bool valid = true;
    for (int i = 0; i < 3; ++i) {
        const double x = clip.primaries_x[static_cast<std::size_t>(i)];
        const double y = clip.primaries_y[static_cast<std::size_t>(i)];
        valid = valid && chromaticity(x) && chromaticity(y);
        // The primaries take IDs in x, y order from 0x55D1 upward, two per primary: the x of
        // primary i is 0x55D1 + 2i and its y is the next ID.
        mastering += ebml_float(0x55D1 + 2 * static_cast<uint32_t>(i), x) +
                     ebml_float(0x55D2 + 2 * static_cast<uint32_t>(i), y);
    }
    valid = valid && chromaticity(clip.white_point[0]) && chromaticity(clip.white_point[1]);
    // A single out-of-range chromaticity drops the whole mastering element, while the light levels
    // already in `out` stay.
    if (!valid) return out;
    mastering += ebml_float(0x55D7, clip.white_point[0]) + ebml_float(0x55D8, clip.white_point[1]);
    // Luminance needs a minimum of 0 or more that is strictly below the maximum; hdr10_clip's 1000
    // and 0.0001 qualify.
    if (clip.luminance.size() == 2 && clip.luminance[1] >= 0 &&
        clip.luminance[1] < clip.luminance[0]) {
        mastering += ebml_float(0x55D9, clip.luminance[0]) + ebml_float(0x55DA, clip.luminance[1]);
    }
    return out + ebml_element(0x55D0, mastering);
}

// The EBML header: DocType matroska, version 4, read version 2.
std::string ebml_header() {
    return ebml_element(0x1A45DFA3, ebml_uint(0x4286, 1) + ebml_uint(0x42F7, 1) +
                                        ebml_uint(0x42F2, 4) + ebml_uint(0x42F3, 8) +
                                        ebml_string(0x4282, "matroska") + ebml_uint(0x4287, 4) +
                                        ebml_uint(0x4285, 2));
}

// What a file's header holds at a successful end.
struct FileIndex {
    uint64_t segment_size = 0;
    double duration = 0;
    uint64_t default_duration = 0;  // 0: none
    uint64_t cues_position = 0;     // 0: none
};

// A SeekHead's entry: the element's ID, its position in eight bytes.
std::string seek(uint32_t id, uint64_t position) {
    // The position always takes eight bytes, so each Seek is 21 bytes however far its element
    // lies. Three Seeks fill the SeekHead's 68 bytes exactly; two leave 21 bytes for a Void.
    return ebml_element(0x4DBB,
                        ebml_element(0x53AB, ebml_id(id)) + ebml_uint_wide(0x53AC, position));
}

// The header in the form of `output`; for a file, `index` fills the room (none: kept).
std::string header_of(const MkvClip& clip, MkvOutput output, const FileIndex* index) {
    const bool video = clip.width != 0;
    const bool audio = clip.rate != 0;
    const bool file = output != MkvOutput::pipe;
    const std::string app = std::string("qlv_avs_runner ") + QLV_VERSION;
    std::string out = ebml_header();
    // The Segment: of unknown size (eight bytes with every value bit set), or of its size.
    std::string size = "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    // Byte 0 keeps the 0x01 length marker and only the seven bytes below it are written, so the
    // header has the same length whether it is sized or not.
    if (index) {
        for (int i = 0; i < 7; ++i) size[7 - i] = static_cast<char>(index->segment_size >> (8 * i));
    }
    out += ebml_id(0x18538067) + std::string(size.data(), 8);
    // Info, with a file's Duration (eleven bytes of room).
    std::string info_body =
        ebml_uint(0x2AD7B1, 1) + ebml_string(0x4D80, app) + ebml_string(0x5741, app);
    // A Duration is 2 ID bytes, 1 size byte and an eight-byte float: the 11 bytes that the Void
    // keeps in its place.
    if (file) info_body += index ? ebml_float(0x4489, index->duration) : ebml_void(11);
    const std::string info = ebml_element(0x1549A966, info_body);
    // A file's SeekHead comes first: 68 bytes of room for three Seeks.
    if (file) {
        std::string seek_head;
        if (index) {
            // Positions count from the Segment's body. The SeekHead takes its first 68 bytes, so
            // Info starts at 68 and Tracks right after Info.
            std::string seeks = seek(0x1549A966, 68) + seek(0x1654AE6B, 68 + info.size());
            if (index->cues_position != 0) seeks += seek(0x1C53BB6B, index->cues_position);
            seek_head = ebml_element(0x114D9B74, seeks);
        }
        // A pipe gets no SeekHead at all; a file written without an index gets a Void of 68 bytes.
        if (seek_head.size() < 68) seek_head += ebml_void(68 - seek_head.size());
        out += seek_head;
    }
    out += info;
    std::string tracks;
    if (video) {
        const MkvFormat& f = mkv_format(clip.preset);
        std::string v;
        // _FieldBased 0 progressive, 1 bottom field first, 2 top field first: FlagInterlaced 2
        // (progressive) or 1, FieldOrder 0, 6 (bottom first) or 1 (top first).
        if (clip.field_based == 0) v += ebml_uint(0x9A, 2) + ebml_uint(0x9D, 0);
        if (clip.field_based == 1) v += ebml_uint(0x9A, 1) + ebml_uint(0x9D, 6);
        if (clip.field_based == 2) v += ebml_uint(0x9A, 1) + ebml_uint(0x9D, 1);
        v += ebml_uint(0xB0, static_cast<uint64_t>(clip.width)) +
             ebml_uint(0xBA, static_cast<uint64_t>(clip.height)) + display_elements(clip) +
             ebml_element(0x2EB524, fourcc_of(f));
        std::string colour;
        if (clip.matrix >= 0) colour += ebml_uint(0x55B1, static_cast<uint64_t>(clip.matrix));
        // _ColorRange 0 full, 1 limited; Matroska's Range 2 full, 1 broadcast.
        if (clip.color_range == 0) colour += ebml_uint(0x55B9, 2);
        if (clip.color_range == 1) colour += ebml_uint(0x55B9, 1);
        if (clip.transfer >= 0) colour += ebml_uint(0x55BA, static_cast<uint64_t>(clip.transfer));
        if (clip.primaries >= 0) {
            colour += ebml_uint(0x55BB, static_cast<uint64_t>(clip.primaries));
        }
        // _ChromaLocation 0 left, 1 center, 2 top left, 3 top, 4 bottom left, 5 bottom:
        // ChromaSitingHorz 1 (left) or 2 (half), ChromaSitingVert 1 (top) or 2 (half), none for
        // the bottom.
        if (clip.chroma_location >= 0 && clip.chroma_location <= 5) {
            const int loc = static_cast<int>(clip.chroma_location);
            // For 2 (top left) this writes 1 and 1; for 5 (bottom) it writes only the horizontal
            // 2.
            colour += ebml_uint(0x55B7, loc % 2 == 0 ? 1 : 2);
            if (loc <= 1) colour += ebml_uint(0x55B8, 2);
            if (loc == 2 || loc == 3) colour += ebml_uint(0x55B8, 1);
        }
        colour += hdr_elements(clip);
        if (!colour.empty()) v += ebml_element(0x55B0, colour);
        // No DefaultDuration but a file's, where every frame lasted as long (twelve bytes of
        // room).
        std::string default_duration;
        if (file) {
            // The 12 bytes are 3 ID bytes, 1 size byte and the eight-byte value from
            // ebml_uint_wide.
            default_duration = index && index->default_duration != 0
                                   ? ebml_uint_wide(0x23E383, index->default_duration)
                                   : ebml_void(12);
        }
        tracks +=
            ebml_element(0xAE, ebml_uint(0xD7, 1) + ebml_uint(0x73C5, 1) + ebml_uint(0x83, 1) +
                                   ebml_uint(0x9C, 0) + ebml_string(0x22B59C, "und") +
                                   ebml_string(0x86, "V_UNCOMPRESSED") + default_duration +
                                   ebml_element(0xE0, v));
    }
    if (audio) {
        const SampleType& t = sample_type(clip.sample_type);
        // Sound is track 2 next to video and track 1 alone. Its codec ID is the float one only for
        // the float sample type and integer little-endian otherwise.
        const int track = video ? 2 : 1;
        const std::string codec = t.code == kFloat.code ? "A_PCM/FLOAT/IEEE" : "A_PCM/INT/LIT";
        tracks += ebml_element(
            0xAE,
            ebml_uint(0xD7, static_cast<uint64_t>(track)) +
                ebml_uint(0x73C5, static_cast<uint64_t>(track)) + ebml_uint(0x83, 2) +
                ebml_uint(0x9C, 0) + ebml_string(0x22B59C, "und") + ebml_string(0x86, codec) +
                ebml_element(0xE1, ebml_float(0xB5, clip.rate) +
                                       ebml_uint(0x9F, static_cast<uint64_t>(clip.channels)) +
                                       ebml_uint(0x6264, static_cast<uint64_t>(t.bytes * 8))));
    }
    return out + ebml_element(0x1654AE6B, tracks);
}

}  // namespace

// The header with its room still Void, at the same length as the filled one that mkv_stream writes
// for a file.
std::string mkv_header(const MkvClip& clip, MkvOutput output) {
    return header_of(clip, output, nullptr);
}

MkvTimes mkv_times(const MkvClip& clip, const MkvRun& run) {
    const Placement p = place(clip, run);
    MkvTimes times;
    Seconds t;
    // Times start at 0 for the first frame written, whatever the range. Each start is the rounded
    // exact sum of earlier durations, and each duration is the difference of rounded ends, so the
    // frames tile with no drift. At 30000/1001 fps, frame 0 lasts 33366667 ns and frame 1 lasts
    // 33366666 ns.
    for (int n = p.first; n <= p.last; ++n) {
        const auto d = clip.duration(n);
        const uint64_t start = rounded_ns(t);
        t = plus(t, d.first, d.second);
        times.start_ns.push_back(start);
        times.duration_ns.push_back(rounded_ns(t) - start);
        times.frame.push_back(n);
        // A frame is marked not kept only when skip_drop is set and the frame is listed in
        // dropped. It keeps its time slot, so later frames keep their times.
        times.kept.push_back(!run.skip_drop || clip.dropped.count(n) == 0);
    }
    return times;
}

std::pair<int64_t, int64_t> mkv_audio_span(const MkvClip& clip, const MkvRun& run) {
    const Placement p = place(clip, run);
    return {p.audio_first, p.audio_end};
}

namespace {

// One Cluster of a run: its block's track, time and end, and its bytes.
struct MkvCluster {
    bool video = false;
    uint64_t time = 0, end = 0;
    std::string bytes;
};

std::vector<MkvCluster> clusters_of(const MkvClip& clip, const MkvRun& run,
                                    std::optional<int> frames_written) {
    const Placement p = place(clip, run);
    const MkvTimes times = mkv_times(clip, run);
    const int audio_track = clip.width != 0 ? 2 : 1;
    std::vector<MkvCluster> out;
    int64_t next = p.audio_first;
    // Emits sound from `next` up to `end`, never past audio_end, as one SimpleBlock per Cluster of
    // at most 65536 samples. Times count from the run's first sample, so audio_first sits at 0;
    // 100000 samples give blocks of 65536 and 34464.
    const auto audio_until = [&](int64_t end) {
        if (clip.rate == 0) return;
        end = std::min(end, p.audio_end);
        const SampleType& type = sample_type(clip.sample_type);
        while (next < end) {
            const int64_t count = std::min<int64_t>(end - next, 65536);
            // Timed from the run's first sample, at 0.
            const uint64_t at = rounded_ns(plus(Seconds{}, next - p.audio_first, clip.rate));
            const uint64_t until =
                rounded_ns(plus(Seconds{}, next + count - p.audio_first, clip.rate));
            out.push_back(
                {false, at, until,
                 cluster(at, ebml_element(kSimpleBlock, block_head(audio_track, true) +
                                                            audio_samples(type, clip.channels, next,
                                                                          next + count)))});
            next += count;
        }
    };
    // The sound up to each frame's end counts from the range's first frame at the clip's rate.
    Seconds clip_time = p.origin;
    for (std::size_t i = 0; i < times.frame.size(); ++i) {
        const int n = times.frame[i];
        // When a write stopped after frames_written frames, the list ends here, without the sound
        // of this frame or any later one.
        if (frames_written && n >= *frames_written) return out;
        if (times.kept[i]) {
            out.push_back({true, times.start_ns[i], times.start_ns[i] + times.duration_ns[i],
                           mkv_video_cluster(
                               times.start_ns[i], times.duration_ns[i],
                               mkv_frame(n, clip.width, clip.height, mkv_format(clip.preset)))});
        }
        const auto d = clip.duration(n);
        clip_time = plus(clip_time, d.first, d.second);
        // After each frame comes the sound up to the first sample at that frame's end on the
        // clip's timeline; the range's last frame takes the rest of the run's sound instead.
        audio_until(n == p.last ? p.audio_end : first_sample_at(clip_time, clip.rate));
    }
    // Without video the loop does nothing, so this writes all the sound. With video it writes only
    // what lies past the last frame, which is nothing once audio_end has been reached.
    if (!frames_written) audio_until(p.audio_end);
    return out;
}

}  // namespace

std::string mkv_clusters(const MkvClip& clip, const MkvRun& run,
                         std::optional<int> frames_written) {
    std::string out;
    for (const MkvCluster& c : clusters_of(clip, run, frames_written)) out += c.bytes;
    return out;
}

std::string mkv_video_cluster(uint64_t start_ns, uint64_t duration_ns, const std::string& frame) {
    // Video always goes on track 1, in a BlockGroup that carries the frame's duration, with no key
    // flag.
    const std::string block = ebml_element(kBlock, block_head(1, false) + frame);
    return cluster(start_ns,
                   ebml_element(kBlockGroup, block + ebml_uint(kBlockDuration, duration_ns)));
}

std::string mkv_stream(const MkvClip& clip, const MkvRun& run, MkvOutput output) {
    const std::string header = mkv_header(clip, output);
    const std::vector<MkvCluster> clusters = clusters_of(clip, run, std::nullopt);
    std::string body;
    for (const MkvCluster& c : clusters) body += c.bytes;
    if (output != MkvOutput::file) return header + body;

    // Where the Segment's body starts: after the EBML header, the Segment's ID and its size.
    const std::size_t segment_body = ebml_header().size() + 12;
    FileIndex index;
    // A cue for each video block; with none, for each block of sound.
    bool any_video = false;
    for (const MkvCluster& c : clusters) any_video = any_video || c.video;
    // Cues go on video's track 1. A run whose frames were all dropped cues its sound as track 2,
    // and a clip without video cues it as track 1.
    const uint64_t cue_track = any_video || clip.width == 0 ? 1 : 2;
    std::string cues;
    // Positions count from the Segment's body. The filled header is as long as this one, so the
    // first Cluster starts at header.size() - segment_body.
    uint64_t position = header.size() - segment_body;
    for (const MkvCluster& c : clusters) {
        if (c.video == any_video) {
            cues += ebml_element(
                0xBB, ebml_uint(0xB3, c.time) + ebml_element(0xB7, ebml_uint(0xF7, cue_track) +
                                                                       ebml_uint(0xF1, position)));
        }
        position += c.bytes.size();
        // The duration is the latest block end, in the nanoseconds that the Cluster times use.
        index.duration = std::max(index.duration, static_cast<double>(c.end));
    }
    // With no blocks there are no Cues, and cues_position stays 0, so no Seek is written for them.
    if (!cues.empty()) {
        index.cues_position = position;
        cues = ebml_element(0x1C53BB6B, cues);
    }
    // position now covers the Segment's body up to the end of the last Cluster, so adding the Cues
    // gives the whole size.
    index.segment_size = position + cues.size();
    // A DefaultDuration where every kept frame lasts as long as the first, exactly.
    const MkvTimes times = mkv_times(clip, run);
    std::optional<Seconds> first;
    bool one = true;
    for (std::size_t i = 0; i < times.frame.size(); ++i) {
        if (!times.kept[i]) continue;
        const auto d = clip.duration(times.frame[i]);
        const Seconds s = plus(Seconds{}, d.first, d.second);
        if (!first) first = s;
        // Durations are compared as reduced fractions, so frames all at 1001/30000 agree exactly,
        // while variable_rate_clip fails here and gets no DefaultDuration.
        one = one && s.num == first->num && s.den == first->den;
    }
    // Only a clip with video gets a DefaultDuration, and with no kept frames `first` stays empty.
    if (clip.width != 0 && first && one) index.default_duration = rounded_ns(*first);
    // The filled header takes the place of the room-only one at the same length, so every position
    // computed above still holds.
    return header_of(clip, output, &index) + body + cues;
}

}  // namespace e2e
