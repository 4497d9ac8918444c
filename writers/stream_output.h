// Standard output of the media streams: bytes are queued by address and handed to the
// platform in batches, so frame rows go out straight from the frame server's memory.
#pragma once

#include <cstddef>

#include "base/exit_status.h"
#include "platform/platform.h"

class StreamOutput {
public:
    // Queues size bytes at data; they must stay valid until the next flush().
    void add(const void* data, std::size_t size);
    // Writes everything queued: ok, or write_failed after the message. Once a write has failed
    // the stream is broken for good and nothing more is written.
    ExitStatus flush();

private:
    void write_queued();

    platform::OutputSegment segments_[platform::kMaxOutputSegments];
    std::size_t count_ = 0;
    bool failed_ = false;
};
