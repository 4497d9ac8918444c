#include "writers/y4m.h"

#include <cstdio>
#include <cstring>

#include "avs/frame_props.h"
#include "avs/library.h"
#include "avs/video_format.h"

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

ExitStatus format_y4m_header(const AVS_VideoInfo& vi, const char* tag, uint32_t fps_num,
                             uint32_t fps_den, char* out, std::size_t size) {
    if (!tag) {
        std::snprintf(out, size, message::y4m_pixel_format.format, vi.pixel_type);
        return message::y4m_pixel_format.status;
    }
    if (vi.width <= 0 || vi.height <= 0) {
        std::snprintf(out, size, message::y4m_frame_size.format, vi.width, vi.height);
        return message::y4m_frame_size.status;
    }
    if (fps_num == 0 || fps_den == 0) {
        std::snprintf(out, size, message::y4m_frame_rate.format, fps_num, fps_den);
        return message::y4m_frame_rate.status;
    }
    std::snprintf(out, size, "YUV4MPEG2 W%d H%d F%u:%u Ip A0:0 %s\n", vi.width, vi.height, fps_num,
                  fps_den, tag);
    return ExitStatus::ok;
}

ExitStatus Y4mSink::begin() {
    char line[128];
    const ExitStatus status = format_y4m_header(*script_.vi, chroma_tag(script_.vi), fps_num_,
                                                fps_den_, line, sizeof line);
    if (status != ExitStatus::ok) {
        std::fputs(line, stderr);
        return status;
    }
    out_.add(line, std::strlen(line));
    return out_.flush();
}

ExitStatus Y4mSink::write_frame(const AVS_VideoFrame* frame, int) {
    if (skip_dropped_) {
        // Only a flag that is present and nonzero drops the frame; an absent or unreadable
        // flag keeps it.
        int64_t drop = 0;
        if (read_int_frame_prop(script_.env, frame, "qlv_drop_frame", &drop) == PROP_PRESENT &&
            drop != 0) {
            return ExitStatus::ok;
        }
    }
    static const char record_start[] = "FRAME\n";
    out_.add(record_start, sizeof record_start - 1);
    write_plane(out_, frame, AVS_PLANAR_Y);
    write_plane(out_, frame, AVS_PLANAR_U);
    write_plane(out_, frame, AVS_PLANAR_V);
    // Out before the frame goes back to the frame server.
    return out_.flush();
}
