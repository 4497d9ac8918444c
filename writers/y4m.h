// YUV4MPEG2 on standard output: the header, one record per frame, and the drop filter of
// --y4m-skip-drop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "avs/video_format.h"
#include "writers/stream_output.h"

// One plane of a frame as the frame server lays it out.
struct FramePlane {
    const unsigned char* rows;  // logical row 0
    int pitch;                  // from one row to the next; negative for bottom-up planes
    int row_size;               // bytes of picture in a row
    int height;
};
FramePlane frame_plane(const AVS_VideoFrame* frame, int plane);
// The same plane with its rows running top-down: packed RGB is stored bottom-up, and a record
// holds its rows top-down.
FramePlane top_down(FramePlane plane);

// Queues the plane's rows: row-size bytes of each, straight from the frame server's memory; the
// bytes the pitch adds between rows are skipped. A plane without rows, or rows without bytes,
// contributes nothing.
void write_plane(StreamOutput& out, const FramePlane& plane);

// Room for the header line or the message of its refusal: the longest line,
// "YUV4MPEG2 W2147483647 H2147483647 F4294967295:4294967295 Ip A0:0 C420jpeg\n", is 74 bytes,
// and the longest message, a frame rate's with two ten-digit terms, 75.
constexpr std::size_t kY4mHeaderSize = 128;
static_assert(sizeof "unsupported Avisynth frame rate for Y4M output: 4294967295/4294967295\n" <=
                  kY4mHeaderSize,
              "the longest refusal fits");

// The header line of the stream. ok with the line in out; otherwise y4m_unsupported with the
// message of the refusal in out: a clip without a colour-space token (tag null), a frame size
// of 0 or less, or a frame rate with a 0 term cannot be described in a YUV4MPEG2 header.
ExitStatus format_y4m_header(const AVS_VideoInfo& vi, const char* tag, uint32_t fps_num,
                             uint32_t fps_den, char* out, std::size_t size);

// Whether the stream's header can describe the clip at this rate (format_y4m_header).
bool y4m_describes(const AVS_VideoInfo& vi, uint32_t fps_num, uint32_t fps_den);

// The stream of --y4m and --y4m-skip-drop: a record for each kept frame.
class Y4mSink : public FrameSink {
public:
    Y4mSink(const ScriptClip& script, uint32_t fps_num, uint32_t fps_den)
        : script_(script), fps_num_(fps_num), fps_den_(fps_den) {}

    // The header, written and flushed before the first frame is fetched: y4m_unsupported when the
    // clip cannot be described, write_failed when it cannot be written.
    ExitStatus open() override;
    // The record of a kept frame, written before the frame is released; write_failed when it
    // cannot be, frame_fetch_failed, with nothing of it written, when a plane's size differs from
    // what the header announces (a record of another size would cost every reader its place).
    ExitStatus write_frame(const FrameView& frame) override;

private:
    const ScriptClip& script_;
    uint32_t fps_num_;
    uint32_t fps_den_;
    PixelFormat format_;
    PlaneSize sizes_[3] = {};
    StreamOutput out_;
};
