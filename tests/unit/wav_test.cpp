#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "writers/wav.h"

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

TEST(WavPlan, HeaderOfSixChannelFloat) {
    WavPlan plan;
    char message[128] = "";
    ASSERT_EQ(plan_wav(audio(48000, AVS_SAMPLE_FLOAT, 6, 1000), plan, message, sizeof message),
              ExitStatus::ok)
        << message;
    unsigned char h[WAV_HEADER_SIZE];
    std::memset(h, 0xAA, sizeof h);
    make_wav_header(h, plan);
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
    WavPlan plan;
    char message[128] = "";
    ASSERT_EQ(plan_wav(audio(44100, AVS_SAMPLE_INT16, 2, 7), plan, message, sizeof message),
              ExitStatus::ok);
    EXPECT_EQ(plan.block_align, 4);
    EXPECT_EQ(plan.format_tag, 1);
    EXPECT_EQ(plan.bits_per_sample, 16);
    EXPECT_EQ(plan.data_size, 28);
    unsigned char h[WAV_HEADER_SIZE];
    make_wav_header(h, plan);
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
        WavPlan plan{};
        char message[128] = "";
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
    WavPlan plan;
    char message[128] = "";
    ASSERT_EQ(
        plan_wav(audio(44100, AVS_SAMPLE_INT24, 1, 1431655753), plan, message, sizeof message),
        ExitStatus::ok);
    unsigned char h[WAV_HEADER_SIZE];
    make_wav_header(h, plan);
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

}  // namespace
