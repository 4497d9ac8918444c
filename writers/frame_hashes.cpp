#include "writers/frame_hashes.h"

#include <charconv>
#include <cstring>

#include "writers/y4m.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

RecordLayout hashed_layout(const PixelFormat& format) {
    return format.y4m_tag ? format.y4m : format.planes;
}

void frame_hash(const AVS_VideoFrame* frame, const RecordLayout& layout, char* out) {
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    (void)XXH3_128bits_reset(&state);
    for (int i = 0; i < layout.plane_count; ++i) {
        FramePlane plane = frame_plane(frame, layout.planes[i].code);
        if (plane.height < 1 || plane.row_size < 1) continue;
        // The rows in the stream's order.
        if (layout.bottom_up) plane = top_down(plane);
        const auto row_size = static_cast<std::size_t>(plane.row_size);
        if (plane.pitch == plane.row_size) {
            // Rows that follow each other in memory go in as one.
            (void)XXH3_128bits_update(&state, plane.rows,
                                      row_size * static_cast<std::size_t>(plane.height));
            continue;
        }
        const unsigned char* row = plane.rows;
        for (int y = 0; y < plane.height; ++y, row += plane.pitch) {
            (void)XXH3_128bits_update(&state, row, row_size);
        }
    }
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state));
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof canonical.digest; ++i) {
        out[2 * i] = digits[canonical.digest[i] >> 4];
        out[2 * i + 1] = digits[canonical.digest[i] & 0xF];
    }
    out[kFrameHashLength] = '\0';
}

ExitStatus FrameHashesSink::check() {
    layout_ = hashed_layout(pixel_format(script_.vi));
    // A clip without video (a width of 0) has no planes to hash, and nothing to refuse.
    if (layout_.plane_count == 0 && script_.vi->width != 0) {
        return QLV_REPORT(frame_hashes_pixel_format, script_.vi->pixel_type);
    }
    return ExitStatus::ok;
}

ExitStatus FrameHashesSink::create() {
    if (!file_.open(request_.path, request_.path_utf8, std::size_t{64} * 1024)) {
        return QLV_REPORT(frame_hashes_open, request_.path);
    }
    if (!file_.write(FRAME_HASHES_HEADER, sizeof(FRAME_HASHES_HEADER) - 1) || !file_.flush()) {
        return QLV_REPORT(frame_hashes_write, request_.path);
    }
    return ExitStatus::ok;
}

ExitStatus FrameHashesSink::write_frame(const FrameView& frame) {
    // "N,HASH\n": an eleven-character frame number at most.
    char line[12 + 1 + kFrameHashLength + 2];
    char* at = std::to_chars(line, line + 12, frame.n).ptr;
    *at++ = ',';
    frame_hash(frame.frame, layout_, at);
    at += kFrameHashLength;
    *at++ = '\n';
    if (!file_.write(line, static_cast<std::size_t>(at - line))) {
        return QLV_REPORT(frame_hashes_write, request_.path);
    }
    return ExitStatus::ok;
}

ExitStatus FrameHashesSink::close() {
    if (!file_.close()) return QLV_REPORT(frame_hashes_write, request_.path);
    return ExitStatus::ok;
}
