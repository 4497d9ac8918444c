#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fake_library.h"
#include "avs/video_format.h"

namespace {

TEST(Y4mChromaTag, TableOfFamiliesAndDepths) {
    struct Row {
        int family;
        int depth;
        const char* tag;  // null: no tag
    };
    const Row rows[] = {
        {420, 8, "C420jpeg"},
        {420, 10, "C420p10"},
        {420, 12, "C420p12"},
        {420, 14, "C420p14"},
        {420, 16, "C420p16"},
        {422, 8, "C422"},
        {422, 10, "C422p10"},
        {422, 12, "C422p12"},
        {422, 14, "C422p14"},
        {422, 16, "C422p16"},
        {444, 8, "C444"},
        {444, 10, "C444p10"},
        {444, 12, "C444p12"},
        {444, 14, "C444p14"},
        {444, 16, "C444p16"},
        // Depths of 8 or less all take the 8-bit tag.
        {420, 0, "C420jpeg"},
        {422, -3, "C422"},
        {444, 1, "C444"},
        // Depths without a column.
        {420, 9, nullptr},
        {422, 11, nullptr},
        {444, 13, nullptr},
        {420, 15, nullptr},
        {420, 32, nullptr},
        {444, 17, nullptr},
        // Families without a row.
        {411, 8, nullptr},
        {0, 8, nullptr},
        {400, 10, nullptr},
        {-420, 8, nullptr},
    };
    for (const Row& row : rows) {
        const char* tag = y4m_chroma_tag(row.family, row.depth);
        if (row.tag) {
            ASSERT_NE(tag, nullptr) << row.family << " " << row.depth;
            EXPECT_STREQ(tag, row.tag) << row.family << " " << row.depth;
        } else {
            EXPECT_EQ(tag, nullptr) << row.family << " " << row.depth << " gave " << tag;
        }
    }
}

// The frame server's names of its formats, from the pixel type's bit fields, and the number
// for a pixel type that no format has.
TEST(PixelTypeText, NamesOfTheFormatsAndNumbersOfTheRest) {
    struct Row {
        uint32_t pixel_type;
        const char* text;
    };
    const Row rows[] = {
        {0xA0000008, "YV12"},
        {0xA0050008, "YUV420P10"},
        {0xA0060008, "YUV420P12"},
        {0xA0070008, "YUV420P14"},
        {0xA0010008, "YUV420P16"},
        {0xA0020008, "YUV420PS"},
        {0xA0000308, "YV16"},
        {0xA0010308, "YUV422P16"},
        {0xA000030B, "YV24"},
        {0xA002030B, "YUV444PS"},
        {0xA0000309, "YV411"},
        {0xE0000000, "Y8"},
        {0xE0050000, "Y10"},
        {0xE0010000, "Y16"},
        {0xE0020000, "Y32"},
        {0x88000008, "YUVA420"},
        {0x88060008, "YUVA420P12"},
        {0x88020308, "YUVA422PS"},
        {0x8807030B, "YUVA444P14"},
        {0x90000001, "RGBP"},
        {0x90010001, "RGBP16"},
        {0x90020001, "RGBPS"},
        {0x90000002, "RGBAP"},
        {0x90070002, "RGBAP14"},
        {0x90020002, "RGBAPS"},
        {0x50000001, "RGB24"},
        {0x50010001, "RGB48"},
        {0x50000002, "RGB32"},
        {0x50010002, "RGB64"},
        {0x60000004, "YUY2"},
        // No format has these: 4:1:1 and YUY2 above 8 bits, packed RGB at 10 bits or as float,
        // sample-size fields no depth has, both plane orders at once, no plane order, grey with
        // one, nothing at all.
        {0xA0050309, "-1610284279"},
        {0x60010004, "1610678276"},
        {0x50050001, "1342504961"},
        {0x50020002, "1342308354"},
        {0xA0030008, "-1610416120"},
        {0xE0040000, "-536608768"},
        {0xA0000018, "-1610612712"},
        {0xA0000000, "-1610612736"},
        {0xE0000008, "-536870904"},
        {16, "16"},
        {0, "0"},
        {0x80000000, "-2147483648"},
    };
    for (const Row& row : rows) {
        int pixel_type = 0;
        std::memcpy(&pixel_type, &row.pixel_type, sizeof pixel_type);
        EXPECT_STREQ(pixel_type_text(pixel_type).text, row.text) << std::hex << row.pixel_type;
    }
}

TEST(VideoBitDepth, FallsBackToEightWhenTheServerCannotSay) {
    const AVS_VideoInfo vi{};
    struct Row {
        int answer;  // -1: entry point absent
        int depth;
    };
    for (const Row row : {Row{10, 10}, Row{32, 32}, Row{-1, 8}, Row{0, 8}, Row{-5, 8}, Row{1, 1}}) {
        FormatAnswers answers;
        answers.bits_per_component = row.answer;
        FakeLibrary library(answers);
        EXPECT_EQ(video_bit_depth(&vi), row.depth) << row.answer;
    }
}

TEST(ChromaTag, FirstFamilyThatAnswersYesDecidesEvenWithoutATag) {
    const AVS_VideoInfo vi{};
    FormatAnswers answers;
    answers.bits_per_component = 9;
    answers.is_420 = 1;
    answers.is_422 = 1;
    answers.is_yv12 = 1;
    FakeLibrary library(answers);
    EXPECT_EQ(chroma_tag(&vi), nullptr);
    // The depth is asked for once, before any family test; nothing after is_420 is asked.
    EXPECT_EQ(answers.calls, (std::vector<std::string>{"fake_bits_per_component", "fake_is_420"}));
}

TEST(ChromaTag, FamiliesInOrderThenEightBitFallbacks) {
    struct Row {
        const char* name;
        FormatAnswers answers;
        const char* tag;
    };
    auto make = [](int bits, int f420, int f422, int f444, int yv12, int yv16, int yv24) {
        FormatAnswers a;
        a.bits_per_component = bits;
        a.is_420 = f420;
        a.is_422 = f422;
        a.is_444 = f444;
        a.is_yv12 = yv12;
        a.is_yv16 = yv16;
        a.is_yv24 = yv24;
        return a;
    };
    std::vector<Row> rows = {
        {"10-bit 4:2:0", make(10, 1, 0, 0, 0, 0, 0), "C420p10"},
        {"16-bit 4:2:0", make(16, 1, 0, 0, 0, 0, 0), "C420p16"},
        {"8-bit 4:2:2", make(8, 0, 1, 0, 0, 1, 0), "C422"},
        {"12-bit 4:2:2", make(12, 0, 1, 0, 0, 0, 0), "C422p12"},
        {"8-bit 4:4:4", make(8, 0, 0, 1, 0, 0, 1), "C444"},
        {"14-bit 4:4:4", make(14, 0, 0, 1, 0, 0, 0), "C444p14"},
        {"no family queries, yv12 at 16 bits", make(16, -1, -1, -1, 1, 0, 0), "C420jpeg"},
        {"no family queries, yv16", make(-1, -1, -1, -1, 0, 1, 0), "C422"},
        {"no family queries, yv24", make(8, -1, -1, -1, 0, 0, 1), "C444"},
        {"families all answer no, yv12", make(8, 0, 0, 0, 1, 0, 0), "C420jpeg"},
        {"nothing accepts the clip", make(8, 0, 0, 0, 0, 0, 0), nullptr},
        {"no family queries and no format", make(8, -1, -1, -1, 0, 0, 0), nullptr},
    };
    for (Row& row : rows) {
        const AVS_VideoInfo vi{};
        FakeLibrary library(row.answers);
        const char* tag = chroma_tag(&vi);
        if (row.tag) {
            ASSERT_NE(tag, nullptr) << row.name;
            EXPECT_STREQ(tag, row.tag) << row.name;
        } else {
            EXPECT_EQ(tag, nullptr) << row.name;
        }
    }
}

}  // namespace
