// How a batch of output segments becomes writes where every write costs a system call (and,
// under Wine, more): short segments are gathered into a staging buffer and leave with it, long
// ones leave straight from where they lie. Every write but the batch's last carries exactly
// `call_size` bytes, the fewest calls the batch can take. A segment is copied in two steps at
// most, each shorter than a call: its start, to fill a call that an earlier segment began, and
// what is left after its whole calls.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace platform {

struct WriteStep {
    enum Kind : unsigned char {
        copy,           // bytes of a segment into the staging buffer, after what it holds
        write_staging,  // the staging buffer's bytes, which then holds none
        write_segment,  // bytes straight from a segment
    };
    Kind kind;
    std::size_t segment;  // copy, write_segment: the segment the bytes come from
    std::size_t offset;   // copy, write_segment: where in it they start
    std::size_t size;     // bytes copied or written; never 0

    bool operator==(const WriteStep& other) const {
        return kind == other.kind && segment == other.segment && offset == other.offset &&
               size == other.size;
    }
};

// The steps of one batch, one at a time: no allocation, so it runs on every batch of every
// frame. The staging buffer holds `call_size` bytes (at least 1) and is empty at the start and
// the end of the batch, so the bytes are all out when the last step is done.
class WritePlan {
public:
    WritePlan(const OutputSegment* segments, std::size_t count, std::size_t call_size)
        : segments_(segments), count_(count), call_size_(call_size) {}

    // The next step into `step`; false when the batch is done. Inline: it runs once for every
    // row of a padded plane.
    inline bool next(WriteStep& step);

    // Where in the staging buffer the bytes of the last copy step go: after what it held.
    std::size_t copy_at() const { return copy_at_; }

private:
    const OutputSegment* segments_;
    std::size_t count_;
    std::size_t call_size_;
    std::size_t segment_ = 0;  // the first segment with bytes not yet planned
    std::size_t offset_ = 0;   // how far into it
    std::size_t staged_ = 0;   // bytes in the staging buffer
    std::size_t copy_at_ = 0;  // see copy_at()
};

inline bool WritePlan::next(WriteStep& step) {
    if (staged_ == call_size_) {
        step = {WriteStep::write_staging, 0, 0, staged_};
        staged_ = 0;
        return true;
    }
    for (; segment_ < count_; ++segment_, offset_ = 0) {
        const std::size_t left = segments_[segment_].size - offset_;
        if (left == 0) continue;
        // A whole call's worth with nothing staged before it goes out from where it lies.
        const bool direct = staged_ == 0 && left >= call_size_;
        const std::size_t size =
            direct ? call_size_ : (left < call_size_ - staged_ ? left : call_size_ - staged_);
        step = {direct ? WriteStep::write_segment : WriteStep::copy, segment_, offset_, size};
        offset_ += size;
        if (!direct) {
            copy_at_ = staged_;
            staged_ += size;
        }
        return true;
    }
    if (staged_ == 0) return false;
    step = {WriteStep::write_staging, 0, 0, staged_};
    staged_ = 0;
    return true;
}

// Sends a batch out by its plan: `write(data, size)` makes one write and says whether it
// succeeded; the first failure ends the batch with false. `staging` holds call_size bytes.
template <class Write>
bool write_gathered(const OutputSegment* segments, std::size_t count, std::size_t call_size,
                    unsigned char* staging, Write&& write) {
    const auto bytes_of = [segments](const WriteStep& step) {
        return static_cast<const unsigned char*>(segments[step.segment].data) + step.offset;
    };
    WritePlan plan(segments, count, call_size);
    for (WriteStep step; plan.next(step);) {
        switch (step.kind) {
            case WriteStep::copy:
                std::memcpy(staging + plan.copy_at(), bytes_of(step), step.size);
                break;
            case WriteStep::write_staging:
                if (!write(staging, step.size)) return false;
                break;
            case WriteStep::write_segment:
                if (!write(bytes_of(step), step.size)) return false;
                break;
        }
    }
    return true;
}

}  // namespace platform
