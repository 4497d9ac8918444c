#include "validation/report.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "avs/frame_props.h"
#include "avs/library.h"
#include "writers/stream_output.h"
#include "writers/video_format.h"

int write_clip_info(const AVS_VideoInfo* vi, RunnerLog& log) {
    const char* tag = chroma_tag(vi);
    log_checkpoint(log, "render: clip_info");
    const int bit_depth = video_bit_depth(vi);
    std::printf(
        "clip_info,width=%d,height=%d,chroma=%s,bit_depth=%d,frames=%d,fps_num=%u,fps_den=%u,"
        "has_audio=%d,audio_rate=%d,audio_channels=%d,audio_samples=%lld\n",
        vi->width, vi->height, tag ? tag : "unknown", bit_depth, vi->num_frames, vi->fps_numerator,
        vi->fps_denominator, vi->audio_samples_per_second != 0 ? 1 : 0,
        vi->audio_samples_per_second, vi->nchannels, static_cast<long long>(vi->num_audio_samples));
    return flush_stdout_lines() ? 0 : report_stdout_failure();
}

int report_csv_failure(const char* path) {
    std::fprintf(stderr, "failed to write validation CSV: %s\n", path);
    return 16;
}

int open_validation_csv(const char* path, RunnerLog& log, std::FILE*& csv) {
    log_checkpoint(log, "render: open validation csv");
    csv = std::fopen(path, "wb");
    if (!csv) {
        std::fprintf(stderr, "failed to open validation CSV for writing: %s\n", path);
        return 11;
    }
    // Rows are small and never flushed one by one: a larger buffer means fewer writes. Without
    // it the stream keeps its default buffer, which is slower but as correct.
    (void)std::setvbuf(csv, nullptr, _IOFBF, std::size_t{64} * 1024);
    std::fwrite(VALIDATION_CSV_HEADER, 1, sizeof(VALIDATION_CSV_HEADER) - 1, csv);
    if (std::fflush(csv) != 0 || std::ferror(csv)) {
        (void)std::fclose(csv);
        csv = nullptr;
        return report_csv_failure(path);
    }
    return 0;
}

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

int write_validation_row(std::FILE* csv, const char* path, AVS_ScriptEnvironment* env,
                         const AVS_VideoFrame* frame, int n, FormattedReal& timestretch_text) {
    static const char* const int_keys[7] = {"qlv_source_id", "qlv_source_frame", "qlv_drop_frame",
                                            "_Matrix",       "_Primaries",       "_Transfer",
                                            "_ColorRange"};
    ValidationRow row;
    bool failed = false;
    // One map for the eight reads: it stays valid while the loop holds the frame.
    const AVS_Map* map = avs_library->avs_get_frame_props_ro(env, frame);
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
        std::fprintf(stderr, "failed to read qelvane frame properties at frame %d\n", n);
        return 12;
    }
    // The longest row: eleven-digit frame number, seven 20-character integers and a 24-character
    // double, with eight commas and the line feed.
    char line[256];
    const int length = format_validation_row(line, sizeof line, n, row, timestretch_text);
    // The stream's error flag catches a failed write of this row or of an earlier buffer.
    if (std::fwrite(line, 1, static_cast<std::size_t>(length), csv) !=
            static_cast<std::size_t>(length) ||
        std::ferror(csv)) {
        return report_csv_failure(path);
    }
    return 0;
}

int finish_validation(std::FILE* csv, const char* path, RunnerLog& log, const AVS_VideoInfo* vi) {
    if (csv) {
        log_checkpoint(log, "render: close validation csv");
        // The last rows leave the stream buffer here.
        if (std::fclose(csv) != 0) return report_csv_failure(path);
    }
    log_checkpoint(log, "render: complete");
    std::printf("rendered=%d\n", vi->num_frames);
    return flush_stdout_lines() ? 0 : report_stdout_failure();
}
