#include "writers/y4m.h"

#include <cstdio>

#include "avs/frame_props.h"
#include "avs/library.h"
#include "writers/video_format.h"

void write_plane(StreamOutput& out, const AVS_VideoFrame* frame, int plane) {
    const AVS_Library& avs = *avs_library;
    const unsigned char* row = avs.avs_get_read_ptr_p(frame, plane);
    const int pitch = avs.avs_get_pitch_p(frame, plane);
    const int row_size = avs.avs_get_row_size_p(frame, plane);
    const int height = avs.avs_get_height_p(frame, plane);
    // A plane without rows, or rows without bytes, contributes nothing.
    if (height < 1 || row_size < 1) return;
    for (int y = 0; y < height; ++y, row += pitch) {
        out.add(row, static_cast<std::size_t>(row_size));
    }
}

int Y4mSink::begin() {
    const AVS_VideoInfo* vi = script_.vi;
    const char* tag = chroma_tag(vi);
    if (!tag) {
        std::fprintf(stderr, "unsupported Avisynth pixel format for Y4M output: %d\n",
                     vi->pixel_type);
        return 4;
    }
    char header[96];
    const int length = std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%u:%u Ip A0:0 %s\n",
                                     vi->width, vi->height, fps_num_, fps_den_, tag);
    out_.add(header, static_cast<std::size_t>(length));
    return out_.flush() ? 0 : report_stdout_failure();
}

int Y4mSink::write_frame(const AVS_VideoFrame* frame, int) {
    if (skip_dropped_) {
        // Only a flag that is present and nonzero drops the frame; an absent or unreadable
        // flag keeps it.
        int64_t drop = 0;
        if (read_int_frame_prop(script_.env, frame, "qlv_drop_frame", &drop) == PROP_PRESENT &&
            drop != 0) {
            return 0;
        }
    }
    static const char record_start[] = "FRAME\n";
    out_.add(record_start, sizeof record_start - 1);
    write_plane(out_, frame, AVS_PLANAR_Y);
    write_plane(out_, frame, AVS_PLANAR_U);
    write_plane(out_, frame, AVS_PLANAR_V);
    // Out before the frame goes back to the frame server.
    return out_.flush() ? 0 : report_stdout_failure();
}
