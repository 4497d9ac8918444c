#include "writers/timecodes.h"

#include <charconv>
#include <cstring>

FrameDuration frame_duration(PropRead num_read, int64_t num, PropRead den_read, int64_t den,
                             FrameDuration fallback) {
    if (num_read != PROP_PRESENT || den_read != PROP_PRESENT || num <= 0 || den <= 0) {
        return fallback;
    }
    return {static_cast<uint64_t>(num), static_cast<uint64_t>(den)};
}

FrameDuration clip_frame_duration(uint32_t clip_fps_num, uint32_t clip_fps_den,
                                  uint32_t stream_fps_num, uint32_t stream_fps_den) {
    if (clip_fps_num != 0 && clip_fps_den != 0) return {clip_fps_den, clip_fps_num};
    return {stream_fps_den, stream_fps_num};
}

std::size_t format_frames_line(char* out, int64_t count, FrameDuration duration, bool kept) {
    const uint64_t divisor = greatest_common_divisor(duration.num, duration.den);
    // Each part takes at most the room kFramesLineSize counts for it; a number is given all
    // that is left before the end of the line's room, which always holds its longest form.
    char* at = out;
    char* const end = out + kFramesLineSize;
    auto text = [&at](const char* t, std::size_t n) {
        std::memcpy(at, t, n);
        at += n;
    };
    auto number = [&at, end](auto value) { at = std::to_chars(at, end, value).ptr; };
    text(frames_line::kStart, sizeof frames_line::kStart - 1);
    number(count);
    text(" ", 1);
    number(duration.num / divisor);
    text("/", 1);
    number(duration.den / divisor);
    if (kept) {
        text(frames_line::kKept, sizeof frames_line::kKept - 1);
    } else {
        text(frames_line::kDropped, sizeof frames_line::kDropped - 1);
    }
    *at = '\0';
    return static_cast<std::size_t>(at - out);
}

ExitStatus TimecodesSink::create() {
    // Lines are small and never written one by one, as the validation CSV's rows.
    if (!file_.open(request_.path, request_.path_utf8, std::size_t{64} * 1024)) {
        return QLV_REPORT(timecodes_open, request_.path);
    }
    // A file that cannot be written shows before the first frame is fetched.
    if (!file_.write(TIMECODES_HEADER, sizeof(TIMECODES_HEADER) - 1) || !file_.flush()) {
        return QLV_REPORT(timecodes_write, request_.path);
    }
    return ExitStatus::ok;
}

ExitStatus TimecodesSink::write_frame(const FrameView& frame) {
    if (request_.frame_runs) {
        const FrameDuration& duration = frame.duration;
        const bool same = run_count_ > 0 && run_kept_ == frame.kept &&
                          run_duration_.num == duration.num && run_duration_.den == duration.den;
        if (!same) {
            if (!end_run()) return QLV_REPORT(timecodes_write, request_.path);
            run_duration_ = duration;
            run_kept_ = frame.kept;
        }
        ++run_count_;
    }
    if (frame.kept) {
        char line[ExactTime::kMaxTextLength + 2];
        std::size_t length = frame.start->format_milliseconds(line);
        line[length++] = '\n';
        if (!file_.write(line, length)) return QLV_REPORT(timecodes_write, request_.path);
    }
    return ExitStatus::ok;
}

ExitStatus TimecodesSink::close() {
    if (!end_run() || !file_.close()) return QLV_REPORT(timecodes_write, request_.path);
    return ExitStatus::ok;
}

bool TimecodesSink::end_run() {
    if (run_count_ == 0) return true;
    char line[kFramesLineSize];
    const std::size_t length = format_frames_line(line, run_count_, run_duration_, run_kept_);
    run_count_ = 0;
    return file_.write(line, length);
}
