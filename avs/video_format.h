// A clip's pixel format as the streams carry it: bits per component, the YUV4MPEG2 colour-space
// token, the Matroska FourCC and the planes of each.
#pragma once

#include <cstdint>

#include "avs/avs_c_api.h"

// Bits per colour component; 8 when the frame server cannot say.
int video_bit_depth(const AVS_VideoInfo* vi);

// The YUV4MPEG2 colour-space token ("C420p10", ...) for a subsampling family (420, 422 or
// 444) and a bit depth, or null when the stream format has none.
const char* y4m_chroma_tag(int family, int bit_depth);

// The clip's colour-space token, or null.
const char* chroma_tag(const AVS_VideoInfo* vi);

// One plane of a record: its plane code, and how its size follows from the frame's: the width
// and the height shifted right by these (rounded up).
struct PlaneLayout {
    int code = 0;
    int width_shift = 0;
    int height_shift = 0;
};

// How a stream lays out one frame: its planes in order, each row's samples (or, for a packed
// format, pixels) of `bytes` bytes, and whether its rows are stored bottom-up in the frame
// server's memory (packed RGB) so that a top-down record takes them in reverse.
struct RecordLayout {
    int plane_count = 0;  // 0: the stream cannot carry the format
    PlaneLayout planes[4];
    int bytes = 1;
    bool bottom_up = false;
};

// The bytes a row and the rows of a plane of a frame of width x height.
struct PlaneSize {
    int64_t row_size = 0;
    int64_t height = 0;
};
PlaneSize plane_size(const RecordLayout& layout, const PlaneLayout& plane, int width, int height);

// A clip's pixel format as the streams carry it, worked out once.
struct PixelFormat {
    // YUV4MPEG2: the colour-space token (null: none) and the Y, U and V planes of its family.
    const char* y4m_tag = nullptr;
    RecordLayout y4m;
    // Matroska V_UNCOMPRESSED: ffmpeg's raw-video FourCC for the format (none for the float
    // formats and a few alpha formats ffmpeg has no tag for), and its planes in the order the
    // FourCC names them (G, B, R for planar RGB; alpha last).
    bool has_fourcc = false;
    unsigned char fourcc[4] = {};
    RecordLayout matroska;
    // The planes of the pixel type as the frame server holds them, in the order above, for every
    // format the pixel type names (the float ones included); none for one it does not.
    RecordLayout planes;
};

PixelFormat pixel_format(const AVS_VideoInfo* vi);

// A pixel type as the runner's messages give it: the frame server's name of its format (AviSynth+'s
// names: "YV12", "YUV420P10", "YUVA420P12", "RGBP16", "RGBPS", "Y32", "RGB48", "YUY2", ...), or
// its number where no format of the frame server has that pixel type.
struct PixelTypeText {
    char text[16];  // the longest name, "YUVA420P16", or "-2147483648"
};
PixelTypeText pixel_type_text(int pixel_type);
