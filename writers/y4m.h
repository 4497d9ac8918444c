// YUV4MPEG2 on standard output: the header, one record per frame, and the drop filter of
// --y4m-skip-drop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "writers/stream_output.h"

// Queues one plane of a frame: row-size bytes of each row, straight from the frame server's
// memory; the bytes the pitch adds between rows are skipped.
void write_plane(StreamOutput& out, const AVS_VideoFrame* frame, int plane);

// The header line of the stream. ok with the line in out; otherwise y4m_unsupported with the
// message of the refusal in out: a clip without a colour-space token (tag null), a frame size
// of 0 or less, or a frame rate with a 0 term cannot be described in a YUV4MPEG2 header.
ExitStatus format_y4m_header(const AVS_VideoInfo& vi, const char* tag, uint32_t fps_num,
                             uint32_t fps_den, char* out, std::size_t size);

class Y4mSink : public FrameSink {
public:
    Y4mSink(const ScriptClip& script, uint32_t fps_num, uint32_t fps_den, bool skip_dropped)
        : script_(script), fps_num_(fps_num), fps_den_(fps_den), skip_dropped_(skip_dropped) {}

    // The header, written and flushed before the first frame is fetched: y4m_unsupported when the
    // clip cannot be described, write_failed when it cannot be written.
    ExitStatus begin() override;
    // The frame's record, written before the frame is released; write_failed when it cannot be.
    ExitStatus write_frame(const AVS_VideoFrame* frame, int n) override;

private:
    const ScriptClip& script_;
    uint32_t fps_num_;
    uint32_t fps_den_;
    bool skip_dropped_;
    StreamOutput out_;
};
