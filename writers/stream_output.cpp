#include "writers/stream_output.h"

#include "base/ending.h"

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
    if (count_ == platform::kMaxOutputSegments) write_queued();
    segments_[count_++] = {data, size};
}

void StreamOutput::write_queued() {
    if (!failed_ && count_ > 0) {
        const InsideWrite inside;
        failed_ = !platform::write_stdout(segments_, count_);
    }
    count_ = 0;
}

ExitStatus StreamOutput::flush() {
    write_queued();
    return failed_ ? QLV_REPORT(stdout_write) : ExitStatus::ok;
}
