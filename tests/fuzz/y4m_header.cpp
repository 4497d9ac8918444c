// format_y4m_header for any frame size, rate and colour-space token y4m_chroma_tag can give
// (null included), into the runner's buffer (kY4mHeaderSize) and into smaller ones.
//   input: int32 width, int32 height, int32 pixel type, int32 family, int32 bit depth,
//          uint32 rate numerator, uint32 rate denominator,
//          uint8 buffer size (0: the runner's 128 bytes, else 1 .. 255)
#include <cstring>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "avs/video_format.h"
#include "writers/y4m.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    AVS_VideoInfo vi;
    std::memset(&vi, 0, sizeof vi);
    vi.width = in.take<int32_t>();
    vi.height = in.take<int32_t>();
    vi.pixel_type = in.take<int32_t>();
    const int family = in.take<int32_t>();
    const int depth = in.take<int32_t>();
    const uint32_t num = in.take<uint32_t>();
    const uint32_t den = in.take<uint32_t>();
    const uint8_t size_choice = in.take<uint8_t>();
    const std::size_t out_size = size_choice == 0 ? kY4mHeaderSize : size_choice;
    const char* tag = y4m_chroma_tag(family, depth);

    std::unique_ptr<char[]> out(new char[out_size]);
    const int status = exit_code(format_y4m_header(vi, tag, num, den, out.get(), out_size));
    const bool describable = tag && vi.width > 0 && vi.height > 0 && num != 0 && den != 0;
    FUZZ_CHECK(status == (describable ? 0 : 4), "status %d", status);
    const std::size_t length = strnlen(out.get(), out_size);
    FUZZ_CHECK(length < out_size, "text not terminated");
    if (out_size != kY4mHeaderSize) return 0;

    // In the runner's buffer the line is whole and reads back as the clip.
    FUZZ_CHECK(length > 0 && out[length - 1] == '\n' &&
                   std::memchr(out.get(), '\n', length) == &out[length - 1],
               "one line: %s", out.get());
    if (status != 0) {
        FUZZ_CHECK(std::strncmp(out.get(), "unsupported Avisynth ", 21) == 0, "message %s",
                   out.get());
        return 0;
    }
    const std::string want = "YUV4MPEG2 W" + std::to_string(vi.width) + " H" +
                             std::to_string(vi.height) + " F" + std::to_string(num) + ":" +
                             std::to_string(den) + " Ip A0:0 " + tag + "\n";
    FUZZ_CHECK(want == out.get(), "header %s, expected %s", out.get(), want.c_str());
    return 0;
}
