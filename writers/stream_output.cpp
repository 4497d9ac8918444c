#include "writers/stream_output.h"

#include "base/ending.h"

void StreamOutput::add(const void* data, std::size_t size) {
    if (size == 0) return;
    queued_ += size;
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
        uint64_t batch = 0;
        for (std::size_t i = 0; i < count_; ++i) batch += segments_[i].size;
        {
            const InsideWrite inside;
            failed_ = !platform::write_stdout(segments_, count_);
        }
        if (!failed_) {
            written_ += batch;
            queued_ -= batch;
        }
    }
    count_ = 0;
}

ExitStatus StreamOutput::flush() {
    write_queued();
    return failed_ ? QLV_REPORT(stdout_write) : ExitStatus::ok;
}

ExitStatus StreamOutput::write_at(uint64_t offset, const void* data, std::size_t size,
                                  bool& in_place) {
    write_queued();
    in_place = false;
    if (!failed_) {
        const InsideWrite inside;
        const platform::WriteAt result = platform::write_stdout_at(offset, data, size);
        failed_ = result == platform::WriteAt::failed;
        in_place = result == platform::WriteAt::in_place;
    }
    return failed_ ? QLV_REPORT(stdout_write) : ExitStatus::ok;
}
