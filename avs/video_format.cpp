#include "avs/video_format.h"

#include <cstdio>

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

namespace {

// The subsampling family (420, 422 or 444) whose YUV4MPEG2 token the clip takes, and the depth
// the token is chosen for; 0 for a clip without one.
int y4m_family(const AVS_VideoInfo* vi, int& depth) {
    const AVS_Library& avs = *avs_library;
    depth = video_bit_depth(vi);
    // The family queries know every depth; the first that answers yes decides, tag or none.
    if (avs.avs_is_420 && avs.avs_is_420(vi)) return 420;
    if (avs.avs_is_422 && avs.avs_is_422(vi)) return 422;
    if (avs.avs_is_444 && avs.avs_is_444(vi)) return 444;
    // Frame servers without them still name the 8-bit planar formats.
    depth = 8;
    if (avs.avs_is_yv12(vi)) return 420;
    if (avs.avs_is_yv16(vi)) return 422;
    if (avs.avs_is_yv24(vi)) return 444;
    return 0;
}

}  // namespace

const char* chroma_tag(const AVS_VideoInfo* vi) {
    int depth = 8;
    const int family = y4m_family(vi, depth);
    return family != 0 ? y4m_chroma_tag(family, depth) : nullptr;
}

namespace {

constexpr int A = 16;  // the alpha plane's code

// The formats of the frame server's pixel_type, a bit field: bit 31 planar, 30 interleaved
// (packed; with bit 31, grey), 29 YUV, 28 RGB, 27 YUV with alpha; bits 16 to 18 the sample
// size (0: 8 bits, 1: 16, 2: 32 float, 5: 10, 6: 12, 7: 14); for planar YUV the chroma width
// (bits 0 to 1) and height (bits 8 to 9) subsampling (0 halved, 1 quartered, 3 none), and bits 3
// and 4 the plane order in memory, which a reader by plane code never sees; for RGB bit 0 without
// alpha, bit 1 with.
constexpr uint32_t kSampleBits = 7u << 16;
constexpr uint32_t kPlaneOrder = 3u << 3;

enum FourccKind {
    FOURCC_YUV,     // the 8-bit tag, or 'Y' '3' CHROMA DEPTH above 8 bits
    FOURCC_GREY,    // "Y800", or 'Y' '1' 0 DEPTH
    FOURCC_YUVA,    // 'Y' '4' CHROMA DEPTH
    FOURCC_RGB,     // 'G' '3' 0 DEPTH
    FOURCC_RGBA,    // 'G' '4' 0 DEPTH
    FOURCC_PACKED,  // the 8-bit tag, and the 16-bit one
};

struct FormatFamily {
    uint32_t base;  // pixel_type without its sample size and plane order
    FourccKind kind;
    RecordLayout layout;   // `bytes` is 0 for planar formats: from the depth
    const char* packed16;  // the 16-bit packed FourCC (its last byte given as a number)
    char tag8[5];          // the 8-bit FourCC, where the kind has one of its own
    unsigned char chroma;  // the third byte of the deeper YUV FourCCs: 11 4:2:0, 10 4:2:2
    unsigned char depths;  // bits: 1 8-bit, 2 10, 4 12, 8 14, 16 16 (what ffmpeg names)
    unsigned char packed16_last;
};

constexpr unsigned char kAllDepths = 1 | 2 | 4 | 8 | 16;

constexpr PlaneLayout Y = {AVS_PLANAR_Y, 0, 0};
constexpr PlaneLayout U420 = {AVS_PLANAR_U, 1, 1}, V420 = {AVS_PLANAR_V, 1, 1};
constexpr PlaneLayout U422 = {AVS_PLANAR_U, 1, 0}, V422 = {AVS_PLANAR_V, 1, 0};
constexpr PlaneLayout U444 = {AVS_PLANAR_U, 0, 0}, V444 = {AVS_PLANAR_V, 0, 0};
constexpr PlaneLayout U411 = {AVS_PLANAR_U, 2, 0}, V411 = {AVS_PLANAR_V, 2, 0};
constexpr PlaneLayout Alpha = {A, 0, 0};

// The alpha formats ffmpeg names: no 14-bit one, and no 12-bit YUVA 4:2:0.
constexpr unsigned char kAlphaDepths = 1 | 2 | 4 | 16;
constexpr unsigned char kYuva420Depths = 1 | 2 | 16;

constexpr FormatFamily kFamilies[] = {
    {0xA0000000, FOURCC_YUV, {3, {Y, U420, V420}, 0, false}, nullptr, "I420", 11, kAllDepths, 0},
    {0xA0000300, FOURCC_YUV, {3, {Y, U422, V422}, 0, false}, nullptr, "Y42B", 10, kAllDepths, 0},
    {0xA0000303, FOURCC_YUV, {3, {Y, U444, V444}, 0, false}, nullptr, "444P", 0, kAllDepths, 0},
    {0xA0000301, FOURCC_YUV, {3, {Y, U411, V411}, 0, false}, nullptr, "Y41B", 0, 1, 0},
    {0xE0000000, FOURCC_GREY, {1, {Y}, 0, false}, nullptr, "Y800", 0, kAllDepths, 0},
    {0x88000000,
     FOURCC_YUVA,
     {4, {Y, U420, V420, Alpha}, 0, false},
     nullptr,
     "",
     11,
     kYuva420Depths,
     0},
    {0x88000300,
     FOURCC_YUVA,
     {4, {Y, U422, V422, Alpha}, 0, false},
     nullptr,
     "",
     10,
     kAlphaDepths,
     0},
    {0x88000303,
     FOURCC_YUVA,
     {4, {Y, U444, V444, Alpha}, 0, false},
     nullptr,
     "",
     0,
     kAlphaDepths,
     0},
    // Planar RGB answers for G, B and R as for Y, U and V.
    {0x90000001, FOURCC_RGB, {3, {Y, U444, V444}, 0, false}, nullptr, "", 0, kAllDepths, 0},
    {0x90000002,
     FOURCC_RGBA,
     {4, {Y, U444, V444, Alpha}, 0, false},
     nullptr,
     "",
     0,
     kAlphaDepths,
     0},
    // Packed formats are one plane, answered as Y; `bytes` is a pixel's at 8 bits.
    {0x60000004, FOURCC_PACKED, {1, {Y}, 2, false}, nullptr, "YUY2", 0, 1, 0},
    {0x50000001, FOURCC_PACKED, {1, {Y}, 3, true}, "BGR", "BGR\x18", 0, 1 | 16, 48},
    {0x50000002, FOURCC_PACKED, {1, {Y}, 4, true}, "BRA", "BGRA", 0, 1 | 16, 64},
};

// The depth of the sample-size field, 0 for one no format has.
int sample_field_depth(uint32_t pixel_type) {
    switch ((pixel_type & kSampleBits) >> 16) {
        case 0: return 8;
        case 1: return 16;
        case 2: return 32;
        case 5: return 10;
        case 6: return 12;
        case 7: return 14;
        default: return 0;
    }
}

unsigned char depth_bit(int depth) {
    switch (depth) {
        case 8: return 1;
        case 10: return 2;
        case 12: return 4;
        case 14: return 8;
        case 16: return 16;
        default: return 0;
    }
}

void set_fourcc(PixelFormat& format, unsigned char a, unsigned char b, unsigned char c,
                unsigned char d) {
    format.has_fourcc = true;
    format.fourcc[0] = a;
    format.fourcc[1] = b;
    format.fourcc[2] = c;
    format.fourcc[3] = d;
}

void describe_matroska(uint32_t pixel_type, PixelFormat& format) {
    const uint32_t base = pixel_type & ~(kSampleBits | kPlaneOrder);
    const int depth = sample_field_depth(pixel_type);
    for (const FormatFamily& family : kFamilies) {
        if (family.base != base || depth == 0) continue;
        // The planes as the frame server holds them, at every depth it has.
        format.planes = family.layout;
        const int sample_bytes = depth == 8 ? 1 : depth == 32 ? 4 : 2;
        format.planes.bytes =
            family.kind == FOURCC_PACKED ? family.layout.bytes * sample_bytes : sample_bytes;
        if (!(family.depths & depth_bit(depth))) return;
        const auto d = static_cast<unsigned char>(depth);
        const auto* tag = reinterpret_cast<const unsigned char*>(family.tag8);
        switch (family.kind) {
            case FOURCC_YUV:
                if (depth == 8)
                    set_fourcc(format, tag[0], tag[1], tag[2], tag[3]);
                else
                    set_fourcc(format, 'Y', '3', family.chroma, d);
                break;
            case FOURCC_GREY:
                if (depth == 8)
                    set_fourcc(format, tag[0], tag[1], tag[2], tag[3]);
                else
                    set_fourcc(format, 'Y', '1', 0, d);
                break;
            case FOURCC_YUVA: set_fourcc(format, 'Y', '4', family.chroma, d); break;
            case FOURCC_RGB: set_fourcc(format, 'G', '3', 0, d); break;
            case FOURCC_RGBA: set_fourcc(format, 'G', '4', 0, d); break;
            case FOURCC_PACKED:
                if (depth == 8) {
                    set_fourcc(format, tag[0], tag[1], tag[2], tag[3]);
                } else {
                    const auto* deep = reinterpret_cast<const unsigned char*>(family.packed16);
                    set_fourcc(format, deep[0], deep[1], deep[2], family.packed16_last);
                }
                break;
        }
        format.matroska = format.planes;
        return;
    }
}

}  // namespace

PlaneSize plane_size(const RecordLayout& layout, const PlaneLayout& plane, int width, int height) {
    const int64_t w = width;
    const int64_t h = height;
    const int64_t ws = int64_t{1} << plane.width_shift;
    const int64_t hs = int64_t{1} << plane.height_shift;
    return {((w + ws - 1) >> plane.width_shift) * layout.bytes, (h + hs - 1) >> plane.height_shift};
}

PixelFormat pixel_format(const AVS_VideoInfo* vi) {
    PixelFormat format;
    // YUV4MPEG2 by the family queries, as the stream has always chosen its token.
    int depth = 8;
    const int family = y4m_family(vi, depth);
    format.y4m_tag = family != 0 ? y4m_chroma_tag(family, depth) : nullptr;
    if (format.y4m_tag) {
        const PlaneLayout u = family == 444 ? U444 : family == 420 ? U420 : U422;
        const PlaneLayout v = family == 444 ? V444 : family == 420 ? V420 : V422;
        format.y4m = {3, {Y, u, v}, depth > 8 ? 2 : 1, false};
    }
    describe_matroska(static_cast<uint32_t>(vi->pixel_type), format);
    return format;
}

namespace {

// The formats the frame server names, by the bit fields above: the 8-bit format's name, the
// deeper ones' stem, followed by the depth (P10, P12, P14, P16, and PS for float: YUV420P10,
// RGBPS; the grey formats by the bits alone: Y10 to Y16, Y32), and the pixel type without its
// sample size. Planar YUV formats have the V plane first (bit 3) at every depth; the others
// have no plane order.
struct NamedFormat {
    const char* name8;
    const char* stem;    // null: no deeper format
    const char* name16;  // the packed RGB formats' 16-bit names
    uint32_t base;
    bool depth_alone;  // grey: the stem and the bits, with no P
};

constexpr NamedFormat kNamedFormats[] = {
    {"YV12", "YUV420", nullptr, 0xA0000008, false},
    {"YV16", "YUV422", nullptr, 0xA0000308, false},
    {"YV24", "YUV444", nullptr, 0xA000030B, false},
    {"YV411", nullptr, nullptr, 0xA0000309, false},
    {"Y8", "Y", nullptr, 0xE0000000, true},
    {"YUVA420", "YUVA420", nullptr, 0x88000008, false},
    {"YUVA422", "YUVA422", nullptr, 0x88000308, false},
    {"YUVA444", "YUVA444", nullptr, 0x8800030B, false},
    {"RGBP", "RGB", nullptr, 0x90000001, false},
    {"RGBAP", "RGBA", nullptr, 0x90000002, false},
    {"YUY2", nullptr, nullptr, 0x60000004, false},
    {"RGB24", nullptr, "RGB48", 0x50000001, false},
    {"RGB32", nullptr, "RGB64", 0x50000002, false},
};

}  // namespace

PixelTypeText pixel_type_text(int pixel_type) {
    PixelTypeText out;
    const auto bits = static_cast<uint32_t>(pixel_type);
    const uint32_t base = bits & ~kSampleBits;
    const int depth = sample_field_depth(bits);
    for (const NamedFormat& format : kNamedFormats) {
        if (format.base != base || depth == 0) continue;
        if (depth == 8) {
            std::snprintf(out.text, sizeof out.text, "%s", format.name8);
            return out;
        }
        if (depth == 16 && format.name16) {
            std::snprintf(out.text, sizeof out.text, "%s", format.name16);
            return out;
        }
        if (!format.stem) break;
        if (format.depth_alone) {
            std::snprintf(out.text, sizeof out.text, "%s%d", format.stem, depth);
        } else if (depth == 32) {
            std::snprintf(out.text, sizeof out.text, "%sPS", format.stem);
        } else {
            std::snprintf(out.text, sizeof out.text, "%sP%d", format.stem, depth);
        }
        return out;
    }
    std::snprintf(out.text, sizeof out.text, "%d", pixel_type);
    return out;
}
