#include "avs/video_format.h"

#include "avs/library.h"

int video_bit_depth(const AVS_VideoInfo* vi) {
    if (avs_library->avs_bits_per_component) {
        const int bits = avs_library->avs_bits_per_component(vi);
        if (bits > 0) return bits;
    }
    return 8;
}

const char* y4m_chroma_tag(int family, int bit_depth) {
    // Columns: 8 bits or less, 10, 12, 14, 16. Only 8-bit 4:2:0 states its chroma siting.
    static const char* const tags[3][5] = {
        {"C420jpeg", "C420p10", "C420p12", "C420p14", "C420p16"},
        {"C422", "C422p10", "C422p12", "C422p14", "C422p16"},
        {"C444", "C444p10", "C444p12", "C444p14", "C444p16"},
    };
    int row;
    switch (family) {
        case 420: row = 0; break;
        case 422: row = 1; break;
        case 444: row = 2; break;
        default: return nullptr;
    }
    if (bit_depth <= 8) return tags[row][0];
    switch (bit_depth) {
        case 10: return tags[row][1];
        case 12: return tags[row][2];
        case 14: return tags[row][3];
        case 16: return tags[row][4];
        default: return nullptr;
    }
}

const char* chroma_tag(const AVS_VideoInfo* vi) {
    const AVS_Library& avs = *avs_library;
    const int depth = video_bit_depth(vi);
    // The family queries know every depth; the first that answers yes decides, tag or none.
    if (avs.avs_is_420 && avs.avs_is_420(vi)) return y4m_chroma_tag(420, depth);
    if (avs.avs_is_422 && avs.avs_is_422(vi)) return y4m_chroma_tag(422, depth);
    if (avs.avs_is_444 && avs.avs_is_444(vi)) return y4m_chroma_tag(444, depth);
    // Frame servers without them still name the 8-bit planar formats.
    if (avs.avs_is_yv12(vi)) return "C420jpeg";
    if (avs.avs_is_yv16(vi)) return "C422";
    if (avs.avs_is_yv24(vi)) return "C444";
    return nullptr;
}
