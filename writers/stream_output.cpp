#include "writers/stream_output.h"

#include <cstdio>

void StreamOutput::add(const void* data, std::size_t size) {
    if (size == 0) return;
    if (count_ > 0) {
        // Rows that follow each other in memory (a pitch equal to the row size) go out as one.
        platform::OutputSegment& last = segments_[count_ - 1];
        if (static_cast<const char*>(last.data) + last.size == data) {
            last.size += size;
            return;
        }
    }
    if (count_ == kMaxSegments) flush();
    segments_[count_++] = {data, size};
}

bool StreamOutput::flush() {
    if (!failed_ && count_ > 0) failed_ = !platform::write_stdout(segments_, count_);
    count_ = 0;
    return !failed_;
}

int report_stdout_failure() {
    std::fputs("failed to write to standard output\n", stderr);
    return 16;
}

bool flush_stdout_lines() {
    const bool flushed = std::fflush(stdout) == 0;
    return flushed && !std::ferror(stdout);
}
