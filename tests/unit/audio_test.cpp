#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "writers/audio.h"

namespace {

uint32_t le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
unsigned le16(const unsigned char* p) { return p[0] | p[1] << 8; }

TEST(WavSampleTypes, AcceptanceMask) {
    struct Row {
        int code;
        bool accepted;
        int bytes;
        int tag;
    };
    const Row rows[] = {
        {AVS_SAMPLE_INT16, true, 2, 1},
        {AVS_SAMPLE_INT24, true, 3, 1},
        {AVS_SAMPLE_INT32, true, 4, 1},
        {AVS_SAMPLE_FLOAT, true, 4, 3},
        {AVS_SAMPLE_INT8, false, 0, 0},
        {0, false, 0, 0},
        {3, false, 0, 0},
        {6, false, 0, 0},
        {15, false, 0, 0},
        {17, false, 0, 0},
        {32, false, 0, 0},
        {-1, false, 0, 0},
        {-2147483647 - 1, false, 0, 0},
        {1 << 20, false, 0, 0},
    };
    for (const Row& row : rows) {
        WavFormat format{0, 0};
        EXPECT_EQ(wav_format_for_sample_type(row.code, format), row.accepted) << row.code;
        if (row.accepted) {
            EXPECT_EQ(format.bytes_per_sample, row.bytes) << row.code;
            EXPECT_EQ(format.format_tag, row.tag) << row.code;
        }
    }
}

AVS_VideoInfo audio(int rate, int type, int channels, int64_t samples) {
    AVS_VideoInfo vi{};
    vi.audio_samples_per_second = rate;
    vi.sample_type = type;
    vi.nchannels = channels;
    vi.num_audio_samples = samples;
    return vi;
}

// The plan of a container, and the status and message of a refusal, as the mode reports it.
ExitStatus plan_for(const AVS_VideoInfo& vi, AudioContainer container, ChannelLayout layout,
                    AudioPlan& plan, char* text, std::size_t size) {
    const AudioRefusal refusal = plan_audio(vi, container, layout, plan);
    if (refusal == AudioRefusal::none) return ExitStatus::ok;
    return audio_refusal_message(refusal, vi, container, text, size);
}

ExitStatus plan_wav(const AVS_VideoInfo& vi, AudioPlan& plan, char* text, std::size_t size) {
    return plan_for(vi, AudioContainer::wav, ChannelLayout{}, plan, text, size);
}

TEST(WavPlan, HeaderOfSixChannelFloat) {
    AudioPlan plan;
    char message[kAudioRefusalSize] = "";
    ASSERT_EQ(plan_wav(audio(48000, AVS_SAMPLE_FLOAT, 6, 1000), plan, message, sizeof message),
              ExitStatus::ok)
        << message;
    unsigned char h[WAV_HEADER_SIZE];
    std::memset(h, 0xAA, sizeof h);
    make_audio_header(h, plan);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 4), "RIFF");
    EXPECT_EQ(le32(h + 4), 24000u + 36);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 8), 8), "WAVEfmt ");
    EXPECT_EQ(le32(h + 16), 16u);
    EXPECT_EQ(le16(h + 20), 3u);
    EXPECT_EQ(le16(h + 22), 6u);
    EXPECT_EQ(le32(h + 24), 48000u);
    EXPECT_EQ(le32(h + 28), 48000u * 24);
    EXPECT_EQ(le16(h + 32), 24u);
    EXPECT_EQ(le16(h + 34), 32u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h + 36), 4), "data");
    EXPECT_EQ(le32(h + 40), 24000u);
}

TEST(WavPlan, StereoSixteenBitByteRate) {
    AudioPlan plan;
    char message[kAudioRefusalSize] = "";
    ASSERT_EQ(plan_wav(audio(44100, AVS_SAMPLE_INT16, 2, 7), plan, message, sizeof message),
              ExitStatus::ok);
    EXPECT_EQ(plan.block_align, 4);
    EXPECT_EQ(plan.format_tag, 1);
    EXPECT_EQ(plan.bits_per_sample, 16);
    EXPECT_EQ(plan.data_size, 28);
    unsigned char h[WAV_HEADER_SIZE];
    make_audio_header(h, plan);
    EXPECT_EQ(le32(h + 28), 4u * 44100);
}

TEST(WavPlan, LimitsAndRefusals) {
    struct Row {
        AVS_VideoInfo vi;
        int status;
        const char* message;  // for refusals
        int64_t data_size;    // when accepted
    };
    const Row rows[] = {
        {audio(48000, AVS_SAMPLE_INT16, 2, 1073741814), 0, "", 4294967256ll},
        {audio(48000, AVS_SAMPLE_INT16, 2, 1073741815), 8,
         "WAV output would exceed RIFF size limit\n", 0},
        {audio(48000, AVS_SAMPLE_INT24, 1, 1431655753), 0, "", 4294967259ll},
        {audio(48000, AVS_SAMPLE_INT24, 1, 1431655754), 8,
         "WAV output would exceed RIFF size limit\n", 0},
        {audio(48000, AVS_SAMPLE_INT16, 2, INT64_MAX), 8,
         "WAV output would exceed RIFF size limit\n", 0},
        {audio(48000, AVS_SAMPLE_INT24, 1, 3), 0, "", 9},
        {audio(48000, AVS_SAMPLE_INT16, 2, 0), 0, "", 0},
        {audio(0, AVS_SAMPLE_INT16, 2, 1000), 6, "script has no audio\n", 0},
        {audio(0, 99, -1, -1), 6, "script has no audio\n", 0},
        {audio(48000, AVS_SAMPLE_INT8, 2, 10), 7,
         "unsupported Avisynth audio sample type for WAV output: 1\n", 0},
        {audio(48000, AVS_SAMPLE_FLOAT, 8191, 10), 0, "", 327640},
        {audio(48000, AVS_SAMPLE_FLOAT, 8192, 10), 7,
         "unsupported Avisynth audio channel count for WAV output: 8192\n", 0},
        {audio(48000, AVS_SAMPLE_INT16, 0, 10), 7,
         "unsupported Avisynth audio channel count for WAV output: 0\n", 0},
        {audio(48000, AVS_SAMPLE_INT16, -2, 10), 7,
         "unsupported Avisynth audio channel count for WAV output: -2\n", 0},
        {audio(48000, AVS_SAMPLE_INT16, 2147483647, 10), 7,
         "unsupported Avisynth audio channel count for WAV output: 2147483647\n", 0},
        {audio(-44100, AVS_SAMPLE_INT16, 2, 10), 7,
         "unsupported Avisynth audio sample rate for WAV output: -44100\n", 0},
        // The byte rate is a 32-bit field.
        {audio(1073741823, AVS_SAMPLE_INT16, 2, 10), 0, "", 40},
        {audio(1073741824, AVS_SAMPLE_INT16, 2, 10), 7,
         "unsupported Avisynth audio sample rate for WAV output: 1073741824\n", 0},
        {audio(48000, AVS_SAMPLE_INT16, 2, -1), 7,
         "unsupported Avisynth audio sample count for WAV output: -1\n", 0},
    };
    for (const Row& row : rows) {
        AudioPlan plan{};
        char message[kAudioRefusalSize] = "";
        const int status = exit_code(plan_wav(row.vi, plan, message, sizeof message));
        EXPECT_EQ(status, row.status) << message;
        if (row.status == 0) {
            EXPECT_EQ(plan.data_size, row.data_size);
        } else {
            EXPECT_STREQ(message, row.message);
        }
    }
}

TEST(WavPlan, LargestDataSizeFillsTheRiffField) {
    AudioPlan plan;
    char message[kAudioRefusalSize] = "";
    ASSERT_EQ(
        plan_wav(audio(44100, AVS_SAMPLE_INT24, 1, 1431655753), plan, message, sizeof message),
        ExitStatus::ok);
    unsigned char h[WAV_HEADER_SIZE];
    make_audio_header(h, plan);
    EXPECT_EQ(le32(h + 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(h + 40), 4294967259u);
}

TEST(WavLittleEndian, StoresLowBits) {
    unsigned char b[4] = {};
    write_le16(b, 0x12345678u);
    EXPECT_EQ(b[0], 0x78);
    EXPECT_EQ(b[1], 0x56);
    write_le32(b, 0xA1B2C3D4u);
    EXPECT_EQ(b[0], 0xD4);
    EXPECT_EQ(b[1], 0xC3);
    EXPECT_EQ(b[2], 0xB2);
    EXPECT_EQ(b[3], 0xA1);
}

// The Wave64 header, assembled here field by field from the container's layout: 16-byte GUIDs
// and 64-bit sizes that count their own 24-byte chunk header.
namespace w64 {

const std::string kRiff("\x72\x69\x66\x66\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
const std::string kWave("\x77\x61\x76\x65\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
const std::string kFmt("\x66\x6D\x74\x20\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
const std::string kData("\x64\x61\x74\x61\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
const std::string kPcm("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
const std::string kFloat("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);

std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

struct Expected {
    int tag, channels, rate, bytes;
    uint64_t data_size;
    bool extensible;
    uint32_t mask;
};

std::string header(const Expected& e) {
    const int block = e.channels * e.bytes;
    std::string record = le(e.extensible ? 0xFFFE : e.tag, 2) + le(e.channels, 2) + le(e.rate, 4) +
                         le(static_cast<uint64_t>(e.rate) * block, 4) + le(block, 2) +
                         le(e.bytes * 8, 2);
    if (e.extensible) {
        record += le(22, 2) + le(e.bytes * 8, 2) + le(e.mask, 4) + (e.tag == 3 ? kFloat : kPcm);
    }
    const std::string fmt = kFmt + le(24 + record.size(), 8) + record;
    const std::string data = kData + le(24 + e.data_size, 8);
    const uint64_t total = 40 + fmt.size() + data.size() + e.data_size;
    return kRiff + le(total, 8) + kWave + fmt + data;
}

}  // namespace w64

std::string made_header(const AVS_VideoInfo& vi, AudioContainer container, ChannelLayout layout) {
    AudioPlan plan{};
    EXPECT_EQ(plan_audio(vi, container, layout, plan), AudioRefusal::none);
    unsigned char h[AUDIO_MAX_HEADER_SIZE + 8];
    std::memset(h, 0x5A, sizeof h);
    make_audio_header(h, plan);
    EXPECT_EQ(h[plan.header_size], 0x5A) << "header wrote past its " << plan.header_size;
    return std::string(reinterpret_cast<char*>(h), plan.header_size);
}

TEST(W64Header, EachSampleTypeWithAndWithoutALayout) {
    struct Row {
        AVS_VideoInfo vi;
        ChannelLayout layout;
        w64::Expected expected;
    };
    const Row rows[] = {
        {audio(48000, AVS_SAMPLE_INT16, 2, 7), {}, {1, 2, 48000, 2, 28, false, 0}},
        {audio(44100, AVS_SAMPLE_INT24, 1, 3), {}, {1, 1, 44100, 3, 9, false, 0}},  // odd size
        {audio(96000, AVS_SAMPLE_INT32, 6, 10), {}, {1, 6, 96000, 4, 240, false, 0}},
        {audio(48000, AVS_SAMPLE_FLOAT, 2, 5), {}, {3, 2, 48000, 4, 40, false, 0}},
        // Float tracks keep the plain record whatever the layout.
        {audio(48000, AVS_SAMPLE_FLOAT, 6, 5), {true, 0x3F}, {3, 6, 48000, 4, 120, false, 0}},
        {audio(48000, AVS_SAMPLE_FLOAT, 8, 2), {true, 0x63F}, {3, 8, 48000, 4, 64, false, 0}},
        {audio(48000, AVS_SAMPLE_INT24, 8, 1), {true, 0x63F}, {1, 8, 48000, 3, 24, true, 0x63F}},
        {audio(44100, AVS_SAMPLE_INT16, 6, 3), {true, 0x3F}, {1, 6, 44100, 2, 36, true, 0x3F}},
        {audio(32000, AVS_SAMPLE_INT32, 2, 4), {true, 3}, {1, 2, 32000, 4, 32, true, 3}},
        {audio(8000, AVS_SAMPLE_INT16, 1, 0),
         {true, 0x80000000u},
         {1, 1, 8000, 2, 0, true, 0x80000000u}},
    };
    for (const Row& row : rows) {
        const std::string want = w64::header(row.expected);
        EXPECT_EQ(want.size(),
                  row.expected.extensible ? W64_EXTENSIBLE_HEADER_SIZE : W64_HEADER_SIZE);
        EXPECT_EQ(made_header(row.vi, AudioContainer::w64, row.layout), want)
            << row.expected.channels << " channels, mask " << row.expected.mask;
    }
}

TEST(W64Header, RiffBeginsWithItsStoredGuid) {
    const std::string h =
        made_header(audio(48000, AVS_SAMPLE_INT16, 2, 1), AudioContainer::w64, {});
    EXPECT_EQ(h.substr(0, 8), std::string("\x72\x69\x66\x66\x2E\x91\xCF\x11", 8));
}

TEST(W64Header, WavKeepsItsPlainRecordWhateverTheLayout) {
    const AVS_VideoInfo vi = audio(48000, AVS_SAMPLE_FLOAT, 6, 5);
    EXPECT_EQ(made_header(vi, AudioContainer::wav, {true, 0x3F}),
              made_header(vi, AudioContainer::wav, {}));
}

TEST(W64Plan, SizesBeyondRiffUpToTheSigned64BitLimit) {
    struct Row {
        AVS_VideoInfo vi;
        ChannelLayout layout;
        int status;
    };
    // Two hours of 7.1 float at 48 kHz: 5.5 GB, refused by RIFF and taken by Wave64.
    const AVS_VideoInfo long_track = audio(48000, AVS_SAMPLE_FLOAT, 8, int64_t{48000} * 7200);
    // The largest count whose stream length, header included, is a signed 64-bit number.
    const int64_t most_plain = (INT64_MAX - 104) / 4;
    const int64_t most_extensible = (INT64_MAX - 128) / 4;
    const Row rows[] = {
        {long_track, {}, 0},
        {long_track, {true, 0x63F}, 0},
        {audio(48000, AVS_SAMPLE_INT16, 2, most_plain), {}, 0},
        {audio(48000, AVS_SAMPLE_INT16, 2, most_plain + 1), {}, 8},
        {audio(48000, AVS_SAMPLE_INT16, 2, most_extensible), {true, 3}, 0},
        {audio(48000, AVS_SAMPLE_INT16, 2, most_extensible + 1), {true, 3}, 8},
        // A float track's header stays 104 bytes with a layout, and so does its limit.
        {audio(48000, AVS_SAMPLE_FLOAT, 1, most_plain), {true, 4}, 0},
        {audio(48000, AVS_SAMPLE_FLOAT, 1, most_plain + 1), {true, 4}, 8},
        {audio(48000, AVS_SAMPLE_INT16, 2, INT64_MAX), {}, 8},
        {audio(48000, AVS_SAMPLE_INT8, 2, 10), {}, 7},
        {audio(0, AVS_SAMPLE_INT16, 2, 10), {}, 6},
    };
    for (const Row& row : rows) {
        AudioPlan plan{};
        char text[kAudioRefusalSize] = "";
        EXPECT_EQ(
            exit_code(plan_for(row.vi, AudioContainer::w64, row.layout, plan, text, sizeof text)),
            row.status)
            << row.vi.num_audio_samples << ": " << text;
        if (row.status == 8) {
            EXPECT_STREQ(text, "W64 output would exceed 64-bit size limit\n");
        } else if (row.status == 0) {
            EXPECT_EQ(plan.data_size, row.vi.num_audio_samples * plan.block_align);
            EXPECT_LE(static_cast<uint64_t>(plan.data_size),
                      uint64_t{INT64_MAX} - plan.header_size);
        }
    }
    AudioPlan plan{};
    char text[kAudioRefusalSize] = "";
    EXPECT_EQ(plan_wav(long_track, plan, text, sizeof text), ExitStatus::audio_too_large);
}

}  // namespace

namespace {

// The audio_info line of --info: the size of the data, wav=1 exactly where the plan of --wav
// accepts the track, and w64=1 exactly where that of --w64 does, with the clip's layout.
TEST(AudioInfoLine, SizesAndTheContainersLimits) {
    struct Row {
        int sample_type, channels;
        int64_t samples;
        ChannelLayout layout;
        const char* line;
    };
    const Row rows[] = {
        {AVS_SAMPLE_INT16,
         2,
         1073741814,
         {},
         "audio_info,sample_type=int16,bytes_per_sample=2,channel_mask=,data_bytes=4294967256,"
         "wav=1,w64=1\n"},
        {AVS_SAMPLE_INT16,
         2,
         1073741815,
         {},
         "audio_info,sample_type=int16,bytes_per_sample=2,channel_mask=,data_bytes=4294967260,"
         "wav=0,w64=1\n"},
        {AVS_SAMPLE_INT32,
         8,
         0,
         {true, 0x63F},
         "audio_info,sample_type=int32,bytes_per_sample=4,channel_mask=1599,data_bytes=0,wav=1,"
         "w64=1\n"},
        {AVS_SAMPLE_FLOAT,
         1,
         INT64_MAX / 4,
         {},
         "audio_info,sample_type=float,bytes_per_sample=4,channel_mask=,"
         "data_bytes=9223372036854775804,wav=0,w64=0\n"},
        {AVS_SAMPLE_FLOAT,
         1,
         INT64_MAX / 4 + 1,
         {},
         "audio_info,sample_type=float,bytes_per_sample=4,channel_mask=,data_bytes=,wav=0,w64=0\n"},
        {AVS_SAMPLE_INT24,
         0,
         10,
         {},
         "audio_info,sample_type=int24,bytes_per_sample=3,channel_mask=,data_bytes=,wav=0,w64=0\n"},
        {AVS_SAMPLE_INT8,
         2,
         10,
         {},
         "audio_info,sample_type=int8,bytes_per_sample=1,channel_mask=,data_bytes=20,wav=0,"
         "w64=0\n"},
        {7,
         2,
         10,
         {},
         "audio_info,sample_type=unknown,bytes_per_sample=0,channel_mask=,data_bytes=,wav=0,"
         "w64=0\n"},
        // A known layout gives an integer track the longer Wave64 header, and so a lower limit:
        // one sample frame beyond it, with and without the layout.
        {AVS_SAMPLE_INT16,
         2,
         (INT64_MAX - 128) / 4 + 1,
         {true, 3},
         "audio_info,sample_type=int16,bytes_per_sample=2,channel_mask=3,"
         "data_bytes=9223372036854775680,wav=0,w64=0\n"},
        {AVS_SAMPLE_INT16,
         2,
         (INT64_MAX - 128) / 4 + 1,
         {},
         "audio_info,sample_type=int16,bytes_per_sample=2,channel_mask=,"
         "data_bytes=9223372036854775680,wav=0,w64=1\n"},
    };
    for (const Row& row : rows) {
        AVS_VideoInfo vi{};
        vi.audio_samples_per_second = 48000;
        vi.sample_type = row.sample_type;
        vi.nchannels = row.channels;
        vi.num_audio_samples = row.samples;
        EXPECT_EQ(audio_info_line(vi, row.layout), row.line);
    }
}

}  // namespace
