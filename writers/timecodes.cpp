#include "writers/timecodes.h"

#include <charconv>
#include <cstring>

#include "avs/library.h"
#include "platform/platform.h"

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

ExitStatus TimecodesSink::open() {
    file_ = platform::open_file(request_.path, request_.path_utf8, "wb");
    if (!file_) return QLV_REPORT(timecodes_open, request_.path);
    // Lines are small and never flushed one by one, as the validation CSV's rows.
    (void)std::setvbuf(file_, nullptr, _IOFBF, std::size_t{64} * 1024);
    // A file that cannot be written shows before the first frame is fetched.
    if (!write(TIMECODES_HEADER, sizeof(TIMECODES_HEADER) - 1) || std::fflush(file_) != 0) {
        return QLV_REPORT(timecodes_write, request_.path);
    }
    return ExitStatus::ok;
}

ExitStatus TimecodesSink::write_frame(const AVS_VideoFrame* frame, int) {
    AVS_ScriptEnvironment* env = script_.env;
    const AVS_Map* map = avs_library->avs_get_frame_props_ro(env, frame);
    // Dropped by the same rule as the stream's: only a flag that is present and not 0.
    int64_t drop = 0;
    const bool kept = !request_.skip_dropped ||
                      read_int_prop(env, map, "qlv_drop_frame", &drop) != PROP_PRESENT || drop == 0;
    int64_t num = 0, den = 0;
    const PropRead num_read = read_int_prop(env, map, "_DurationNum", &num);
    const PropRead den_read = read_int_prop(env, map, "_DurationDen", &den);
    FrameDuration duration = frame_duration(num_read, num, den_read, den, request_.fallback);
    // Reduced, so that equal durations written differently make one run.
    const uint64_t divisor = greatest_common_divisor(duration.num, duration.den);
    duration.num /= divisor;
    duration.den /= divisor;

    if (request_.frame_runs) {
        const bool same = run_count_ > 0 && run_kept_ == kept &&
                          run_duration_.num == duration.num && run_duration_.den == duration.den;
        if (!same) {
            if (!end_run()) return QLV_REPORT(timecodes_write, request_.path);
            run_duration_ = duration;
            run_kept_ = kept;
        }
        ++run_count_;
    }
    if (kept) {
        char line[ExactTime::kMaxTextLength + 2];
        std::size_t length = time_.format_milliseconds(line);
        line[length++] = '\n';
        if (!write(line, length)) return QLV_REPORT(timecodes_write, request_.path);
    }
    time_.add(duration.num, duration.den);
    return ExitStatus::ok;
}

ExitStatus TimecodesSink::finish() {
    if (!end_run() || !close()) return QLV_REPORT(timecodes_write, request_.path);
    return ExitStatus::ok;
}

bool TimecodesSink::write(const char* text, std::size_t length) {
    // The stream's error flag catches a failed write of this line or of an earlier buffer.
    return std::fwrite(text, 1, length, file_) == length && !std::ferror(file_);
}

bool TimecodesSink::end_run() {
    if (run_count_ == 0) return true;
    char line[kFramesLineSize];
    const std::size_t length = format_frames_line(line, run_count_, run_duration_, run_kept_);
    run_count_ = 0;
    return write(line, length);
}

bool TimecodesSink::close() {
    if (!file_) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
}
