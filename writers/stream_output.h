// Standard output of the media streams: bytes are queued by address and handed to the
// platform in batches, so frame rows go out straight from the frame server's memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/exit_status.h"
#include "platform/platform.h"

class StreamOutput {
public:
    // Queues size bytes at data; they must stay valid until the next flush().
    void add(const void* data, std::size_t size);
    // Writes everything queued: ok, or write_failed after the message. Once a write has failed
    // the stream is broken for good and nothing more is written.
    ExitStatus flush();
    // Writes the bytes over those at `offset` of standard output, a file that can seek (see
    // platform::stdout_file_offset), the stream's next byte staying where it goes: ok, or
    // write_failed after the message, as flush(). Where the system wrote them at the file's end
    // instead (see platform::write_stdout_at), `in_place` is false.
    ExitStatus write_at(uint64_t offset, const void* data, std::size_t size, bool& in_place);

    // The bytes that have left: every batch that the platform took whole (on Windows its
    // staging buffer is empty again when it returns, so nothing of a batch stays behind).
    uint64_t written() const { return written_; }
    // Where the next byte queued lands, counted as written() counts: what has left and what
    // is queued.
    uint64_t position() const { return written_ + queued_; }

private:
    void write_queued();

    platform::OutputSegment segments_[platform::kMaxOutputSegments];
    std::size_t count_ = 0;
    uint64_t queued_ = 0;
    uint64_t written_ = 0;
    bool failed_ = false;
};
