#include <gtest/gtest.h>

#include <string>

#include "writers/y4m.h"

namespace {

AVS_VideoInfo clip(int width, int height, int pixel_type = -1610612728) {
    AVS_VideoInfo vi{};
    vi.width = width;
    vi.height = height;
    vi.pixel_type = pixel_type;
    return vi;
}

TEST(Y4mHeader, LinesAndRefusals) {
    struct Row {
        AVS_VideoInfo vi;
        const char* tag;
        uint32_t num, den;
        int status;
        const char* text;
    };
    const Row rows[] = {
        {clip(720, 576), "C420jpeg", 25, 1, 0, "YUV4MPEG2 W720 H576 F25:1 Ip A0:0 C420jpeg\n"},
        {clip(1920, 1080), "C422p10", 30000, 1001, 0,
         "YUV4MPEG2 W1920 H1080 F30000:1001 Ip A0:0 C422p10\n"},
        {clip(2, 2), "C444", 4294967295u, 1, 0, "YUV4MPEG2 W2 H2 F4294967295:1 Ip A0:0 C444\n"},
        {clip(720, 576, -1610285048), nullptr, 25, 1, 4,
         "unsupported Avisynth pixel format for Y4M output: -1610285048\n"},
        {clip(0, 576), "C420jpeg", 25, 1, 4,
         "unsupported Avisynth frame size for Y4M output: 0x576\n"},
        {clip(720, -2), "C420jpeg", 25, 1, 4,
         "unsupported Avisynth frame size for Y4M output: 720x-2\n"},
        {clip(-2147483647 - 1, -2147483647 - 1), "C420jpeg", 25, 1, 4,
         "unsupported Avisynth frame size for Y4M output: -2147483648x-2147483648\n"},
        {clip(720, 576), "C420jpeg", 25, 0, 4,
         "unsupported Avisynth frame rate for Y4M output: 25/0\n"},
        {clip(720, 576), "C420jpeg", 0, 1, 4,
         "unsupported Avisynth frame rate for Y4M output: 0/1\n"},
        // The longest line fits.
        {clip(2147483647, 2147483647), "C420jpeg", 4294967295u, 4294967295u, 0,
         "YUV4MPEG2 W2147483647 H2147483647 F4294967295:4294967295 Ip A0:0 C420jpeg\n"},
    };
    for (const Row& row : rows) {
        char out[kY4mHeaderSize];
        EXPECT_EQ(exit_code(format_y4m_header(row.vi, row.tag, row.num, row.den, out, sizeof out)),
                  row.status);
        EXPECT_EQ(std::string(out), row.text);
    }
}

}  // namespace
