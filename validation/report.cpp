#include "validation/report.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "avs/frame_props.h"
#include "avs/library.h"
#include "avs/video_format.h"
#include "base/stdout_text.h"
#include "platform/platform.h"

namespace {

// Appends to a fixed buffer; formatting stays exact while it avoids the cost of a formatted
// print per field on a path that runs once per frame.
class RowWriter {
public:
    RowWriter(char* buffer, std::size_t size) : at_(buffer), end_(buffer + size) {}
    void integer(long long value) {
        const std::to_chars_result r = std::to_chars(at_, end_, value);
        at_ = r.ec == std::errc() ? r.ptr : end_;
    }
    // The shortest form is not wanted: 17 significant digits in the style of "%.17g".
    // Formats through the cache: a script's time stretch rarely changes from one frame to the
    // next, so only a value with other bits than the last is formatted again.
    void real(double value, FormattedReal& cache) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        if (cache.length == 0 || bits != cache.bits) {
            const std::to_chars_result r = std::to_chars(cache.text, cache.text + sizeof cache.text,
                                                         value, std::chars_format::general, 17);
            cache.length = r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - cache.text) : 0;
            cache.bits = bits;
        }
        if (cache.length == 0 || static_cast<std::size_t>(end_ - at_) < cache.length) {
            at_ = end_;
            return;
        }
        std::memcpy(at_, cache.text, cache.length);
        at_ += cache.length;
    }
    void character(char c) {
        if (at_ < end_) *at_++ = c;
    }
    char* position() const { return at_; }
    bool full() const { return at_ == end_; }

private:
    char* at_;
    char* end_;
};

}  // namespace

int format_validation_row(char* buffer, std::size_t size, int n, const ValidationRow& row,
                          FormattedReal& timestretch_text) {
    // Absent source id, source frame, matrix and time stretch leave their field empty; the
    // other columns show an absent value as 0.
    RowWriter out(buffer, size);
    out.integer(n);
    for (int i = 0; i < 7; ++i) {
        out.character(',');
        const bool empty_when_absent = i == ValidationRow::SOURCE_ID ||
                                       i == ValidationRow::SOURCE_FRAME ||
                                       i == ValidationRow::MATRIX;
        if (row.present[i] || !empty_when_absent) out.integer(row.value[i]);
    }
    out.character(',');
    if (row.timestretch_present) out.real(row.timestretch, timestretch_text);
    out.character('\n');
    if (out.full()) return -1;
    *out.position() = '\0';
    return static_cast<int>(out.position() - buffer);
}

ExitStatus print_clip_info(const AVS_VideoInfo* vi) {
    const char* tag = chroma_tag(vi);
    return print_stdout_line(
        "clip_info,width=%d,height=%d,chroma=%s,bit_depth=%d,frames=%d,fps_num=%u,fps_den=%u,"
        "has_audio=%d,audio_rate=%d,audio_channels=%d,audio_samples=%lld\n",
        vi->width, vi->height, tag ? tag : "unknown", video_bit_depth(vi), vi->num_frames,
        vi->fps_numerator, vi->fps_denominator, has_audio(*vi) ? 1 : 0,
        vi->audio_samples_per_second, vi->nchannels, static_cast<long long>(vi->num_audio_samples));
}

ExitStatus ValidationSink::start() {
    log_checkpoint(log_, "render: clip_info");
    const ExitStatus status = print_clip_info(script_.vi);
    if (status != ExitStatus::ok || !csv_path_) return status;

    log_checkpoint(log_, "render: open validation csv");
    // Rows are small and never flushed one by one: a larger buffer means fewer writes.
    if (!csv_.open(csv_path_, csv_utf8_, std::size_t{64} * 1024)) {
        return QLV_REPORT(csv_open, csv_path_);
    }
    if (!csv_.write(VALIDATION_CSV_HEADER, sizeof(VALIDATION_CSV_HEADER) - 1) || !csv_.flush()) {
        return QLV_REPORT(csv_write, csv_path_);
    }
    return ExitStatus::ok;
}

ExitStatus ValidationSink::write_frame(const FrameView& frame) {
    if (!csv_.is_open()) return ExitStatus::ok;
    static const char* const int_keys[7] = {"qlv_source_id", "qlv_source_frame", "qlv_drop_frame",
                                            "_Matrix",       "_Primaries",       "_Transfer",
                                            "_ColorRange"};
    AVS_ScriptEnvironment* env = script_.env;
    ValidationRow row;
    bool failed = false;
    // One map for the eight reads: it stays valid while the loop holds the frame.
    const AVS_Map* map = frame.props;
    const int n = frame.n;
    // Every key is read even after a failure, so the frame server sees the same reads
    // whatever it answers.
    for (int i = 0; i < 7; ++i) {
        int64_t value = 0;
        const PropRead result = read_int_prop(env, map, int_keys[i], &value);
        row.value[i] = static_cast<long long>(value);
        row.present[i] = result == PROP_PRESENT;
        failed |= result == PROP_FAILED;
    }
    const PropRead result = read_float_prop(env, map, "qlv_absolute_timestretch", &row.timestretch);
    row.timestretch_present = result == PROP_PRESENT;
    failed |= result == PROP_FAILED;

    if (failed) {
        const ExitStatus status = QLV_REPORT(frame_properties, n);
        // The rows before this frame are kept, and the file is complete before the frame goes
        // back to the frame server.
        (void)csv_.close();
        return status;
    }
    // The longest row: eleven-digit frame number, seven 20-character integers and a 24-character
    // double, with eight commas and the line feed.
    char line[kValidationRowSize];
    const int length = format_validation_row(line, sizeof line, n, row, timestretch_text_);
    // False also for a failed write of an earlier buffer.
    if (!csv_.write(line, static_cast<std::size_t>(length)))
        return QLV_REPORT(csv_write, csv_path_);
    return ExitStatus::ok;
}

ExitStatus ValidationSink::close() {
    if (csv_.is_open()) {
        log_checkpoint(log_, "render: close validation csv");
        // The last rows leave the buffer here.
        if (!csv_.close()) return QLV_REPORT(csv_write, csv_path_);
    }
    log_checkpoint(log_, "render: complete");
    return print_stdout_line("rendered=%d\n", frames_);
}
