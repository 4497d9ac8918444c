#include "writers/y4m.h"

#include <cstdio>
#include <cstring>

#include "avs/library.h"
#include "avs/video_format.h"

namespace {

constexpr char kPlaneNames[3] = {'Y', 'U', 'V'};

}  // namespace

FramePlane frame_plane(const AVS_VideoFrame* frame, int plane) {
    const AVS_Library& avs = *avs_library;
    return {avs.avs_get_read_ptr_p(frame, plane), avs.avs_get_pitch_p(frame, plane),
            avs.avs_get_row_size_p(frame, plane), avs.avs_get_height_p(frame, plane)};
}

FramePlane top_down(FramePlane plane) {
    if (plane.height > 1) {
        plane.rows += static_cast<std::ptrdiff_t>(plane.pitch) * (plane.height - 1);
        plane.pitch = -plane.pitch;
    }
    return plane;
}

void write_plane(StreamOutput& out, const FramePlane& plane) {
    if (plane.height < 1 || plane.row_size < 1) return;
    const unsigned char* row = plane.rows;
    for (int y = 0; y < plane.height; ++y, row += plane.pitch) {
        out.add(row, static_cast<std::size_t>(plane.row_size));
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

bool y4m_describes(const AVS_VideoInfo& vi, uint32_t fps_num, uint32_t fps_den) {
    char line[kY4mHeaderSize];
    return format_y4m_header(vi, chroma_tag(&vi), fps_num, fps_den, line, sizeof line) ==
           ExitStatus::ok;
}

ExitStatus Y4mSink::open() {
    char line[kY4mHeaderSize];
    format_ = pixel_format(script_.vi);
    const ExitStatus status =
        format_y4m_header(*script_.vi, format_.y4m_tag, fps_num_, fps_den_, line, sizeof line);
    if (status != ExitStatus::ok) return report_status(status, "%s", line);
    for (int i = 0; i < 3; ++i) {
        sizes_[i] =
            plane_size(format_.y4m, format_.y4m.planes[i], script_.vi->width, script_.vi->height);
    }
    out_.add(line, std::strlen(line));
    return out_.flush();
}

ExitStatus Y4mSink::write_frame(const FrameView& view) {
    if (!view.kept) return ExitStatus::ok;
    const AVS_VideoFrame* frame = view.frame;
    const int n = view.n;
    FramePlane planes[3];
    for (int i = 0; i < 3; ++i) {
        planes[i] = frame_plane(frame, format_.y4m.planes[i].code);
        if (planes[i].row_size != sizes_[i].row_size || planes[i].height != sizes_[i].height) {
            return QLV_REPORT(frame_plane_size, n, kPlaneNames[i], planes[i].row_size,
                              planes[i].height, static_cast<long long>(sizes_[i].row_size),
                              static_cast<long long>(sizes_[i].height));
        }
    }
    static const char record_start[] = "FRAME\n";
    out_.add(record_start, sizeof record_start - 1);
    for (const FramePlane& plane : planes) write_plane(out_, plane);
    // Out before the frame goes back to the frame server.
    return out_.flush();
}
