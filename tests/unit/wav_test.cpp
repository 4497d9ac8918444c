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
        {AVS_SAMPLE_INT16, true, 2, 1}, {AVS_SAMPLE_INT24, true, 3, 1},
        {AVS_SAMPLE_INT32, true, 4, 1}, {AVS_SAMPLE_FLOAT, true, 4, 3},
        {AVS_SAMPLE_INT8, false, 0, 0}, {0, false, 0, 0}, {3, false, 0, 0},
        {6, false, 0, 0}, {15, false, 0, 0}, {17, false, 0, 0}, {32, false, 0, 0},
        {-1, false, 0, 0}, {-2147483647 - 1, false, 0, 0}, {1 << 20, false, 0, 0},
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

TEST(WavHeader, SixChannelFloat) {
    unsigned char h[WAV_HEADER_SIZE];
    std::memset(h, 0xAA, sizeof h);
    make_wav_header(h, 3, 6, 48000, 24, 32, 24 * 1000);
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

TEST(WavHeader, LargestDataSizeFillsTheRiffField) {
    unsigned char h[WAV_HEADER_SIZE];
    make_wav_header(h, 1, 1, 44100, 3, 24, static_cast<uint32_t>(WAV_MAX_DATA_SIZE));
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
