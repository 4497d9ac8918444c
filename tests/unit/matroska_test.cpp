// The pieces of the Matroska stream alone: EBML's variable-size integers, IDs and unsigned
// integers at the lengths' boundaries and the sizes EBML cannot hold, the builder's elements
// and Voids, the frame the plan refuses for its size, the display of the pixels' shape, a
// file's header room and its filling, the cue points, the time of a sample, and the first
// sample at or after a frame's time. The references are worked out with Python's
// fractions.Fraction and, where the compiler has a 128-bit integer (not the 32-bit build),
// swept against it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_library.h"
#include "writers/ebml.h"
#include "writers/exact_time.h"
#include "writers/matroska.h"
#include "writers/stream_output.h"

namespace {

std::string hex(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string hex(const std::string& bytes) {
    return hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string size_bytes(uint64_t value) {
    unsigned char out[kEbmlMaxSizeLength + 1] = {};
    const std::size_t length = write_ebml_size(out, value);
    EXPECT_EQ(length, ebml_size_length(value)) << value;
    return hex(out, length);
}

// A length of L bytes holds values up to 2^(7L) - 2: all value bits set is an unknown size.
TEST(EbmlSize, LengthsAtTheirBoundaries) {
    const struct {
        uint64_t value;
        const char* bytes;
    } rows[] = {
        {0, "80"},
        {1, "81"},
        {126, "FE"},
        {127, "40 7F"},
        {128, "40 80"},
        {16382, "7F FE"},
        {16383, "20 3F FF"},
        {2097150, "3F FF FE"},
        {2097151, "10 1F FF FF"},
        {268435454, "1F FF FF FE"},
        {268435455, "08 0F FF FF FF"},
        {34359738366, "0F FF FF FF FE"},
        {34359738367, "04 07 FF FF FF FF"},
        {4398046511102, "07 FF FF FF FF FE"},
        {4398046511103, "02 03 FF FF FF FF FF"},
        {562949953421310, "03 FF FF FF FF FF FE"},
        {562949953421311, "01 01 FF FF FF FF FF FF"},
        {72057594037927934, "01 FF FF FF FF FF FF FE"},
    };
    for (const auto& row : rows) EXPECT_EQ(size_bytes(row.value), row.bytes) << row.value;
}

// Every length's first and last value, read back: the marker bit at the length, the value in
// the bits after it.
TEST(EbmlSize, ReadsBackAtEveryLength) {
    for (std::size_t length = 1; length <= 8; ++length) {
        const uint64_t most = (uint64_t{1} << (7 * length)) - 2;
        const uint64_t least = length == 1 ? 0 : (uint64_t{1} << (7 * (length - 1))) - 1;
        for (const uint64_t value : {least, least + 1, most - 1, most}) {
            unsigned char out[kEbmlMaxSizeLength] = {};
            ASSERT_EQ(write_ebml_size(out, value), length) << value;
            // The bits before the value's: zeros, then the marker.
            EXPECT_EQ(out[0] & ~(0xFFu >> length) & 0xFFu, 0x80u >> (length - 1)) << value;
            uint64_t back = out[0] & (0xFFu >> length);
            for (std::size_t i = 1; i < length; ++i) back = (back << 8) | out[i];
            EXPECT_EQ(back, value) << value;
        }
    }
}

// 2^56 - 2 is the largest size; from 2^56 - 1 on there is none, and nothing is written.
TEST(EbmlSize, RefusesWhatNoSizeHolds) {
    for (const uint64_t value :
         {kEbmlMaxSize + 1, kEbmlMaxSize + 2, uint64_t{1} << 63, UINT64_MAX}) {
        unsigned char out[kEbmlMaxSizeLength];
        std::memset(out, 0xA5, sizeof out);
        EXPECT_EQ(ebml_size_length(value), 0u) << value;
        EXPECT_EQ(write_ebml_size(out, value), 0u) << value;
        EXPECT_EQ(hex(out, sizeof out), "A5 A5 A5 A5 A5 A5 A5 A5") << value;
    }
    EXPECT_EQ(size_bytes(kEbmlMaxSize), "01 FF FF FF FF FF FF FE");
}

// A size in a given length, as room kept for it is filled; false where that length cannot
// hold it.
TEST(EbmlSize, InAGivenLength) {
    const struct {
        uint64_t value;
        std::size_t length;
        const char* bytes;  // null: refused
    } rows[] = {
        {5, 8, "01 00 00 00 00 00 00 05"},
        {0, 1, "80"},
        {126, 1, "FE"},
        {127, 1, nullptr},
        {127, 2, "40 7F"},
        {kEbmlMaxSize, 8, "01 FF FF FF FF FF FF FE"},
        {kEbmlMaxSize + 1, 8, nullptr},
        {1, 0, nullptr},
        {1, 9, nullptr},
    };
    for (const auto& row : rows) {
        unsigned char out[kEbmlMaxSizeLength + 1] = {};
        const bool written = write_ebml_size_in(out, row.value, row.length);
        EXPECT_EQ(written, row.bytes != nullptr) << row.value << " in " << row.length;
        if (written && row.bytes) {
            EXPECT_EQ(hex(out, row.length), row.bytes) << row.value;
        }
    }
}

TEST(EbmlId, OneToFourBytesAsWritten) {
    const struct {
        uint32_t id;
        const char* bytes;
    } rows[] = {
        {0x80, "80"},
        {0xA3, "A3"},
        {0xFE, "FE"},
        {0x4286, "42 86"},
        {0x55B0, "55 B0"},
        {0x7FFE, "7F FE"},
        {0x2AD7B1, "2A D7 B1"},
        {0x23E383, "23 E3 83"},
        {0x1A45DFA3, "1A 45 DF A3"},
        {0x1F43B675, "1F 43 B6 75"},
    };
    for (const auto& row : rows) {
        unsigned char out[kEbmlMaxIdLength] = {};
        const std::size_t length = write_ebml_id(out, row.id);
        EXPECT_EQ(length, ebml_id_length(row.id));
        EXPECT_EQ(hex(out, length), row.bytes);
    }
}

TEST(EbmlUint, FewestBytesAndAtLeastOne) {
    const struct {
        uint64_t value;
        std::size_t length;
    } rows[] = {
        {0, 1},
        {255, 1},
        {256, 2},
        {65535, 2},
        {65536, 3},
        {0xFFFFFFFFu, 4},
        {0x100000000u, 5},
        {0xFFFFFFFFFFFFFFu, 7},
        {0x100000000000000u, 8},
        {UINT64_MAX, 8},
    };
    for (const auto& row : rows) EXPECT_EQ(ebml_uint_length(row.value), row.length) << row.value;
}

TEST(EbmlBuilder, Elements) {
    EbmlBuilder b;
    b.uint(0xD7, 0);
    b.uint(0x2AD7B1, 1000000);
    b.uint(0x73C5, UINT64_MAX);
    b.float64(0xB5, 48000.0);
    b.string(0x86, "V_UNCOMPRESSED");
    const unsigned char fourcc[4] = {'Y', '3', 11, 10};
    b.binary(0x2EB524, fourcc, 4);
    EXPECT_EQ(hex(b.bytes()),
              "D7 81 00 "
              "2A D7 B1 83 0F 42 40 "
              "73 C5 88 FF FF FF FF FF FF FF FF "
              "B5 88 40 E7 70 00 00 00 00 00 "
              "86 8E 56 5F 55 4E 43 4F 4D 50 52 45 53 53 45 44 "
              "2E B5 24 84 59 33 0B 0A");

    // A master's size is its children's; a body of 127 bytes takes a two-byte size.
    EbmlBuilder children;
    children.binary(0xEC, std::string(124, 'x').data(), 124);
    ASSERT_EQ(children.bytes().size(), 126u);
    EbmlBuilder parent;
    parent.master(0x1549A966, children);
    EXPECT_EQ(hex(parent.bytes().substr(0, 5)), "15 49 A9 66 FE");
    children.binary(0xEC, "", 0);
    children.binary(0xEC, "", 0);
    EbmlBuilder wider;
    wider.master(0x1549A966, children);
    EXPECT_EQ(hex(wider.bytes().substr(0, 6)), "15 49 A9 66 40 82");
    EXPECT_EQ(wider.bytes().size(), 4 + 2 + 130u);

    EbmlBuilder segment;
    segment.unknown_size(0x18538067);
    EXPECT_EQ(hex(segment.bytes()), "18 53 80 67 01 FF FF FF FF FF FF FF");
}

// A Void's ID, its size in one byte up to 128 bytes in all and in eight beyond, then zeros: room
// of exactly the length asked for. Under two bytes there is no Void.
TEST(EbmlBuilder, VoidsOfEveryLength) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}}) {
        EbmlBuilder b;
        b.void_element(length);
        EXPECT_EQ(b.size(), 0u) << length;
    }
    const struct {
        std::size_t length;
        const char* head;
    } rows[] = {
        {2, "EC 80"},
        {11, "EC 89"},
        {68, "EC C2"},
        {128, "EC FE"},
        {129, "EC 01 00 00 00 00 00 00 78"},
        {5000, "EC 01 00 00 00 00 00 13 7F"},
    };
    for (const auto& row : rows) {
        EbmlBuilder b;
        b.void_element(row.length);
        ASSERT_EQ(b.size(), row.length);
        const std::size_t head = row.length <= 128 ? 2 : 9;
        EXPECT_EQ(hex(b.bytes().substr(0, head)), row.head) << row.length;
        EXPECT_EQ(b.bytes().find_first_not_of('\0', head), std::string::npos) << row.length;
    }
    EbmlBuilder wide;
    wide.uint64_wide(0x53AC, 68);
    EXPECT_EQ(hex(wide.bytes()), "53 AC 88 00 00 00 00 00 00 00 44");
}

AVS_VideoInfo picture(uint32_t pixel_type, int width, int height) {
    AVS_VideoInfo vi{};
    vi.width = width;
    vi.height = height;
    vi.pixel_type = static_cast<int>(static_cast<int64_t>(pixel_type) -
                                     (pixel_type > INT32_MAX ? (int64_t{1} << 32) : 0));
    vi.fps_numerator = 25;
    vi.fps_denominator = 1;
    return vi;
}

// A frame whose block would pass the largest size EBML holds is a size the track cannot carry
// (status 4, before anything is written); one just within is taken.
TEST(MatroskaPlan, RefusesAFrameTooLargeForABlock) {
    const struct {
        const char* name;
        uint32_t pixel_type;
        int bits;
        int width, height;
        int status;
    } rows[] = {
        // Y8: a byte a pixel.
        {"grey 2^30 x 2^26, 2^56 bytes", 0xE0000000, 8, 1 << 30, 1 << 26, 4},
        {"grey 2^30 x (2^26 - 1)", 0xE0000000, 8, 1 << 30, (1 << 26) - 1, 0},
        // RGB64: eight bytes a pixel, 2^65 bytes for the largest frame of all.
        {"RGB64 2^28 x 2^25, 2^56 bytes", 0x50010002, 16, 1 << 28, 1 << 25, 4},
        {"RGB64 of the largest size", 0x50010002, 16, 2147483647, 2147483647, 4},
        {"RGB64 2^27 x 2^25", 0x50010002, 16, 1 << 27, 1 << 25, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FormatAnswers answers;
        answers.bits_per_component = row.bits;
        FakeLibrary library(answers);
        MatroskaPlan plan;
        char message[kMatroskaRefusalSize] = "";
        EXPECT_EQ(static_cast<int>(plan_matroska(picture(row.pixel_type, row.width, row.height),
                                                 plan, message, sizeof message)),
                  row.status);
        if (row.status != 0) {
            EXPECT_EQ(std::string(message),
                      "unsupported Avisynth frame size for Matroska output: " +
                          std::to_string(row.width) + "x" + std::to_string(row.height) + "\n");
        }
    }
}

// The display size for the pixels' shape: a whole width at the picture's height, else a whole
// height at its width, else the aspect ratio in lowest terms; nothing for square pixels, an
// aspect that is not there, or one that needs a term above 2^31 - 1.
TEST(MatroskaDisplay, PixelsWhereWholeElseTheRatio) {
    const struct {
        int width, height;
        int64_t num, den;
        bool shown;
        uint64_t display_width, display_height;
        bool ratio;
    } rows[] = {
        {720, 576, 64, 45, true, 1024, 576, false},
        {720, 576, 16, 15, true, 768, 576, false},
        {720, 480, 10, 11, true, 720, 528, false},
        {1440, 1080, 4, 3, true, 1920, 1080, false},
        {720, 480, 8, 9, true, 640, 480, false},
        {16, 8, 64, 45, true, 128, 45, true},
        {16, 8, 45, 64, true, 45, 32, true},
        {720, 576, 1000001, 999999, true, 5000005, 3999996, true},
        // Terms in other than lowest terms.
        {720, 576, 128, 90, true, 1024, 576, false},
        {8, 4, 3, 3, false, 0, 0, false},
        {8, 4, 1, 1, false, 0, 0, false},
        {8, 4, 0, 1, false, 0, 0, false},
        {8, 4, 1, 0, false, 0, 0, false},
        {8, 4, -4, 3, false, 0, 0, false},
        {16, 8, 4294967296, 1, false, 0, 0, false},
        {2147483647, 1, 2, 1, false, 0, 0, false},
        {2147483647, 3, 1, 2, true, 2147483647, 6, false},
        {2147483646, 2, 2, 1, true, 2147483646, 1, false},
        {9223, 7, INT64_MAX, INT64_MAX - 1, false, 0, 0, false},
    };
    for (const auto& row : rows) {
        MatroskaDisplay display;
        const bool shown = matroska_display(row.width, row.height, row.num, row.den, display);
        EXPECT_EQ(shown, row.shown)
            << row.width << "x" << row.height << " " << row.num << ":" << row.den;
        if (!shown || !row.shown) continue;
        EXPECT_EQ(display.width, row.display_width) << row.num << ":" << row.den;
        EXPECT_EQ(display.height, row.display_height) << row.num << ":" << row.den;
        EXPECT_EQ(display.aspect_ratio, row.ratio) << row.num << ":" << row.den;
    }
}

// A file's header keeps room that its end fills in exactly as many bytes: the Segment's size in
// its eight bytes, a SeekHead of three Seeks (or two and a Void), Info's Duration, the video
// track's DefaultDuration (or its Void); into a pipe, none of that room.
TEST(MatroskaHeader, FileRoomFilledInTheSameBytes) {
    FormatAnswers answers;
    FakeLibrary library(answers);
    AVS_VideoInfo vi = picture(0xA0000008, 8, 4);  // YV12
    vi.audio_samples_per_second = 48000;
    vi.sample_type = AVS_SAMPLE_INT16;
    vi.nchannels = 2;
    MatroskaPlan plan;
    char message[kMatroskaRefusalSize];
    ASSERT_EQ(plan_matroska(vi, plan, message, sizeof message), ExitStatus::ok);
    const VideoProperties properties;
    EbmlBuilder stream, room;
    const MatroskaHeaderLayout streamed =
        matroska_header(plan, vi, properties, "app", MatroskaOutput::stream, nullptr, stream);
    const MatroskaHeaderLayout layout =
        matroska_header(plan, vi, properties, "app", MatroskaOutput::file, nullptr, room);
    EXPECT_EQ(room.size(), stream.size() + 68 + 11 + 12);
    EXPECT_EQ(streamed.segment_size, layout.segment_size);
    EXPECT_EQ(hex(room.bytes().substr(layout.segment_size - 4, 12)),
              "18 53 80 67 01 FF FF FF FF FF FF FF");
    EXPECT_EQ(hex(room.bytes().substr(layout.segment_body, 2)), "EC C2");
    EXPECT_EQ(layout.info, 68u);
    const std::string info = room.bytes().substr(layout.segment_body + layout.info, 4);
    EXPECT_EQ(hex(info), "15 49 A9 66");
    const std::string tracks = room.bytes().substr(layout.segment_body + layout.tracks, 4);
    EXPECT_EQ(hex(tracks), "16 54 AE 6B");

    const MatroskaIndex indexes[] = {
        {1000, 40000000.0, 40000000, 900},
        {kEbmlMaxSize, 1e30, UINT64_MAX, UINT64_MAX},
        {123456, 0.0, 0, 0},
    };
    for (const MatroskaIndex& index : indexes) {
        EbmlBuilder filled;
        const MatroskaHeaderLayout again =
            matroska_header(plan, vi, properties, "app", MatroskaOutput::file, &index, filled);
        ASSERT_EQ(filled.size(), room.size()) << index.segment_size;
        EXPECT_EQ(again.segment_body, layout.segment_body);
        EXPECT_EQ(again.tracks, layout.tracks);
        // Everything before the Segment's size is as the stream started.
        EXPECT_EQ(filled.bytes().substr(0, layout.segment_size),
                  room.bytes().substr(0, layout.segment_size));
        unsigned char size[8];
        ASSERT_TRUE(write_ebml_size_in(size, index.segment_size, 8));
        EXPECT_EQ(hex(filled.bytes().substr(layout.segment_size, 8)), hex(size, 8));
        // The SeekHead: Info at 68, Tracks after it, the Cues where they are.
        const std::string seek_head = filled.bytes().substr(layout.segment_body, 68);
        EXPECT_EQ(hex(seek_head.substr(0, 5)),
                  index.cues_position != 0 ? "11 4D 9B 74 BF" : "11 4D 9B 74 AA");
        EXPECT_EQ(hex(seek_head.substr(5, 21)),
                  "4D BB 92 53 AB 84 15 49 A9 66 53 AC 88 00 00 00 00 00 00 00 44");
        EXPECT_NE(filled.bytes().find(std::string("\x44\x89\x88", 3)), std::string::npos);
        EXPECT_EQ(filled.bytes().find(std::string("\x23\xE3\x83", 3)) != std::string::npos,
                  index.default_duration != 0);
    }
}

// CuePoint { CueTime, CueTrackPositions { CueTrack, CueClusterPosition } }.
TEST(MatroskaCuePoint, Bytes) {
    unsigned char out[kMatroskaMaxCuePoint];
    std::size_t n = matroska_cue_point(out, {0, 100}, 1);
    EXPECT_EQ(hex(out, n), "BB 8B B3 81 00 B7 86 F7 81 01 F1 81 64");
    n = matroska_cue_point(out, {33366667, 1208}, 2);
    EXPECT_EQ(hex(out, n), "BB 8F B3 84 01 FD 22 8B B7 87 F7 81 02 F1 82 04 B8");
    n = matroska_cue_point(out, {UINT64_MAX, UINT64_MAX}, 1);
    EXPECT_EQ(n, 27u);
    EXPECT_LE(n, kMatroskaMaxCuePoint);
}

// The write that fills a file's room is a write of standard output: where it fails (here there
// is no standard output to write), the run ends with status 16 as any failed write does.
TEST(StreamOutput, AFailedWriteAtAnOffsetIsAFailedWrite) {
    StreamOutput out;
    const char bytes[] = "room";
    bool in_place = true;
    EXPECT_EQ(out.write_at(12, bytes, 4, in_place), ExitStatus::write_failed);
    EXPECT_FALSE(in_place);
    EXPECT_EQ(out.written(), 0u);
}

// (sample / rate - first_frame * fps_den / fps_num) seconds in nanoseconds, half up.
TEST(SampleTime, FractionReferences) {
    const struct {
        int64_t sample;
        uint32_t rate;
        int64_t first;
        uint32_t fps_num, fps_den;
        uint64_t ns;
    } rows[] = {
        {0, 48000, 0, 30000, 1001, 0},
        {1602, 48000, 0, 30000, 1001, 33375000},
        // The first sample of a range from frame 4, and of one from frame 9, of a 29.97 clip.
        {6407, 48000, 4, 30000, 1001, 12500},
        {14415, 48000, 9, 30000, 1001, 12500},
        {1, 3, 0, 25, 1, 333333333},
        {2, 3, 0, 25, 1, 666666667},
        // Half a nanosecond rounds up; a clip without a rate counts from 0.
        {1, 2000000000, 0, 0, 1, 1},
        {3, 2000000000, 0, 0, 1, 2},
        {5, 2000000000, 0, 0, 1, 3},
        {7, 48000, 5, 0, 0, 145833},
        {1099511627776, 44100, 1000000, 30000, 1001, 24898869790839002},
        {4611686018427387904, 4294967295u, 0, 0, 0, 1073741824250000000},
        {123456789012345, 96000, 1234567, 24000, 1001, 1285956727146635417},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(sample_time_ns(r.sample, r.rate, r.first, r.fps_num, r.fps_den), r.ns)
            << r.sample << " at " << r.rate << " from frame " << r.first;
    }
}

#if defined(__SIZEOF_INT128__)
// A fixed pseudo-random sweep against 128-bit arithmetic: samples at or after the first frame's
// time, every size of rate and frame rate.
TEST(SampleTime, SweepAgainst128Bits) {
    uint64_t x = 0x243F6A8885A308D3u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t rate = static_cast<uint32_t>(next() % 0x7FFFFFFFu) + 1;
        const uint32_t fps_num = static_cast<uint32_t>(next() >> (32 + i % 32));
        const uint32_t fps_den = static_cast<uint32_t>(next() >> (32 + (i / 32) % 32)) + 1;
        const int64_t first = fps_num == 0 ? 0 : static_cast<int64_t>(next() % 0x80000000u);
        const unsigned __int128 num = fps_num != 0 ? fps_num : 1;
        // The first sample at or after the first frame's time, and up to 2^40 more.
        const unsigned __int128 origin = static_cast<unsigned __int128>(first) * fps_den * rate;
        const unsigned __int128 start = fps_num != 0 ? (origin + num - 1) / num : 0;
        const unsigned __int128 sample = start + (next() >> (24 + i % 40));
        if (sample >= (static_cast<unsigned __int128>(1) << 62)) continue;
        const unsigned __int128 den = static_cast<unsigned __int128>(rate) * num;
        const unsigned __int128 at = (sample * num - (fps_num != 0 ? origin : 0)) * 1000000000u;
        const uint64_t want = static_cast<uint64_t>((2 * at + den) / (2 * den));
        ASSERT_EQ(sample_time_ns(static_cast<int64_t>(sample), rate, first, fps_num, fps_den), want)
            << i << ": sample " << static_cast<uint64_t>(sample) << " at " << rate << " from frame "
            << first << " of " << fps_num << "/" << fps_den;
        ++checked;
    }
    // Starts past 2^62 samples are left out; the sweep must still check most of its rows.
    EXPECT_GT(checked, 10000);
}
#endif

uint64_t low(const U128& v) {
    EXPECT_EQ(v.high, 0u);
    return v.low;
}

TEST(FirstTick, FractionReferences) {
    ExactTime t;
    EXPECT_EQ(low(t.first_tick_at_or_after(48000)), 0u);
    t.add(1001, 30000);
    // 1001/30000 s: sample 1601.6 at 48 kHz, so 1602; 1471.47 at 44.1 kHz.
    EXPECT_EQ(low(t.first_tick_at_or_after(48000)), 1602u);
    EXPECT_EQ(low(t.first_tick_at_or_after(44100)), 1472u);
    // A time that falls on a sample is that sample.
    ExactTime whole;
    whole.add(1, 10);
    EXPECT_EQ(low(whole.first_tick_at_or_after(48000)), 4800u);
    EXPECT_EQ(low(whole.first_tick_at_or_after(3)), 1u);
    // 100 frames of 1001/30000, three of 1/10, one of 1001/60000.
    ExactTime mixed;
    for (int i = 0; i < 100; ++i) mixed.add(1001, 30000);
    for (int i = 0; i < 3; ++i) mixed.add(1, 10);
    mixed.add(1001, 60000);
    ASSERT_TRUE(mixed.exact());
    EXPECT_EQ(low(mixed.first_tick_at_or_after(48000)), 175361u);
    EXPECT_EQ(low(mixed.first_tick_at_or_after(44100)), 161113u);
    EXPECT_EQ(low(mixed.first_tick_at_or_after(4294967295u)), 15691018768u);
    // 2^40 seconds and a frame, at 2^31 - 1 ticks a second: above 64 bits.
    ExactTime long_time;
    for (int i = 0; i < 64; ++i) long_time.add(uint64_t{1} << 34, 1);
    long_time.add(1001, 30000);
    const U128 tick = long_time.first_tick_at_or_after(2147483647u);
    EXPECT_EQ(tick.high, 0x7Fu);
    EXPECT_EQ(tick.low, 0xFFFFFF0004455BE4u);
}

#if defined(__SIZEOF_INT128__)
// Sums of durations of a few denominators, as a variable-rate clip gives them: the first tick
// equals ceil(time * rate) from 128-bit fractions over the common denominator.
TEST(FirstTick, SweepAgainst128Bits) {
    const struct {
        uint64_t num, den;
    } durations[] = {{1001, 30000}, {1001, 60000}, {1, 10}, {1, 2}, {1001, 24000}, {1, 25}};
    // Every denominator above divides 120000.
    const unsigned __int128 common = 120000;
    uint64_t x = 0x13198A2E03707344u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    const uint64_t rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 2147483647u, 4294967295u};
    for (int run = 0; run < 40; ++run) {
        ExactTime t;
        unsigned __int128 ticks_of_common = 0;  // the time in units of 1/120000 s
        for (int frame = 0; frame < 500; ++frame) {
            const auto& d = durations[next() % 6];
            t.add(d.num, d.den);
            ticks_of_common += static_cast<unsigned __int128>(d.num) * (common / d.den);
            ASSERT_TRUE(t.exact());
            for (uint64_t rate : rates) {
                const unsigned __int128 scaled = ticks_of_common * rate;
                const unsigned __int128 want = (scaled + common - 1) / common;
                const U128 got = t.first_tick_at_or_after(rate);
                ASSERT_EQ((static_cast<unsigned __int128>(got.high) << 64) | got.low, want)
                    << "run " << run << " frame " << frame << " rate " << rate;
            }
        }
    }
}
#endif

}  // namespace
