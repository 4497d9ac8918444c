// y4m_chroma_tag for any subsampling family and bit depth.
//   input: int32 family, int32 bit depth
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "avs/video_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const int family = in.take<int32_t>();
    const int depth = in.take<int32_t>();
    const char* tag = y4m_chroma_tag(family, depth);

    // YUV4MPEG2 names 4:2:0, 4:2:2 and 4:4:4 at 8 bits (4:2:0 with its JPEG siting) and at 10,
    // 12, 14 and 16 bits; the frame server's depths of 8 or less all write 8-bit samples.
    const bool known_family = family == 420 || family == 422 || family == 444;
    const bool known_depth = depth <= 8 || depth == 10 || depth == 12 || depth == 14 || depth == 16;
    FUZZ_CHECK((tag != nullptr) == (known_family && known_depth), "family %d depth %d gave %s",
               family, depth, tag ? tag : "null");
    if (!tag) return 0;
    std::string want = "C" + std::to_string(family);
    if (depth > 8) {
        want += "p" + std::to_string(depth);
    } else if (family == 420) {
        want += "jpeg";
    }
    FUZZ_CHECK(want == tag, "family %d depth %d gave %s, expected %s", family, depth, tag,
               want.c_str());
    return 0;
}
