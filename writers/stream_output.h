// Standard output of the media streams: bytes are queued by address and handed to the
// platform in batches, so frame rows go out straight from the frame server's memory.
#pragma once

#include <cstddef>

#include "platform/platform.h"

class StreamOutput {
public:
    // Queues size bytes at data; they must stay valid until the next flush().
    void add(const void* data, std::size_t size);
    // Writes everything queued. False once any write has failed: the stream is then broken
    // for good and nothing more is written.
    bool flush();
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kMaxSegments = 1024;
    platform::OutputSegment segments_[kMaxSegments];
    std::size_t count_ = 0;
    bool failed_ = false;
};

// The message of a failed write on standard output; gives the status that ends the run.
int report_stdout_failure();

// Flushes the text lines written to standard output with stdio; false when any of them
// could not be written.
bool flush_stdout_lines();
