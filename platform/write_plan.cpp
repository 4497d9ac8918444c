/*
 * Turns a batch of segments into writes one step per next call: copy into the staging buffer,
 * write a full or final staging buffer, or write a whole call straight from a segment.
 */
#include "platform/write_plan.h"

namespace platform {

bool WritePlan::next(WriteStep& step) {
    // A full buffer goes out before more is planned.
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
        if (!direct) staged_ += size;
        return true;
    }
    // Leftover staged bytes make the batch's one short write.
    if (staged_ == 0) return false;
    step = {WriteStep::write_staging, 0, 0, staged_};
    staged_ = 0;
    return true;
}

}  // namespace platform
