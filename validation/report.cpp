#include "validation/report.h"

#include <cstdint>

#include "avs/frame_props.h"
#include "writers/stream_output.h"
#include "writers/video_format.h"

int write_clip_info(const AVS_VideoInfo* vi, RunnerLog& log) {
    const char* tag = chroma_tag(vi);
    log_checkpoint(log, "render: clip_info");
    const int bit_depth = video_bit_depth(vi);
    std::printf(
        "clip_info,width=%d,height=%d,chroma=%s,bit_depth=%d,frames=%d,fps_num=%u,fps_den=%u,"
        "has_audio=%d,audio_rate=%d,audio_channels=%d,audio_samples=%lld\n",
        vi->width, vi->height, tag ? tag : "unknown", bit_depth, vi->num_frames,
        vi->fps_numerator, vi->fps_denominator, vi->audio_samples_per_second != 0 ? 1 : 0,
        vi->audio_samples_per_second, vi->nchannels,
        static_cast<long long>(vi->num_audio_samples));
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
    std::fwrite(VALIDATION_CSV_HEADER, 1, sizeof(VALIDATION_CSV_HEADER) - 1, csv);
    if (std::fflush(csv) != 0 || std::ferror(csv)) {
        std::fclose(csv);
        csv = nullptr;
        return report_csv_failure(path);
    }
    return 0;
}

int format_validation_row(char* buffer, std::size_t size, int n, const ValidationRow& row) {
    // Absent source id, source frame, matrix and time stretch leave their field empty; the
    // other columns show an absent value as 0.
    char source_id[24] = "";
    char source_frame[24] = "";
    char matrix[24] = "";
    char timestretch[32] = "";
    if (row.present[ValidationRow::SOURCE_ID]) {
        std::snprintf(source_id, sizeof source_id, "%lld", row.value[ValidationRow::SOURCE_ID]);
    }
    if (row.present[ValidationRow::SOURCE_FRAME]) {
        std::snprintf(source_frame, sizeof source_frame, "%lld",
                      row.value[ValidationRow::SOURCE_FRAME]);
    }
    if (row.present[ValidationRow::MATRIX]) {
        std::snprintf(matrix, sizeof matrix, "%lld", row.value[ValidationRow::MATRIX]);
    }
    if (row.timestretch_present) {
        std::snprintf(timestretch, sizeof timestretch, "%.17g", row.timestretch);
    }
    return std::snprintf(buffer, size, "%d,%s,%s,%lld,%s,%lld,%lld,%lld,%s\n", n, source_id,
                         source_frame, row.value[ValidationRow::DROP_FRAME], matrix,
                         row.value[ValidationRow::PRIMARIES], row.value[ValidationRow::TRANSFER],
                         row.value[ValidationRow::COLOR_RANGE], timestretch);
}

int write_validation_row(std::FILE* csv, const char* path, AVS_ScriptEnvironment* env,
                         const AVS_VideoFrame* frame, int n) {
    static const char* const int_keys[7] = {"qlv_source_id", "qlv_source_frame",
                                            "qlv_drop_frame", "_Matrix",
                                            "_Primaries", "_Transfer",
                                            "_ColorRange"};
    ValidationRow row;
    bool failed = false;
    // Every key is read even after a failure, so the frame server sees the same reads
    // whatever it answers.
    for (int i = 0; i < 7; ++i) {
        int64_t value = 0;
        const PropRead result = read_int_frame_prop(env, frame, int_keys[i], &value);
        row.value[i] = static_cast<long long>(value);
        row.present[i] = result == PROP_PRESENT;
        failed |= result == PROP_FAILED;
    }
    const PropRead result =
        read_float_frame_prop(env, frame, "qlv_absolute_timestretch", &row.timestretch);
    row.timestretch_present = result == PROP_PRESENT;
    failed |= result == PROP_FAILED;

    if (failed) {
        std::fprintf(stderr, "failed to read qelvane frame properties at frame %d\n", n);
        return 12;
    }
    // The longest row: eleven-digit frame number, seven 20-character integers and a 24-character
    // double, with eight commas and the line feed.
    char line[256];
    const int length = format_validation_row(line, sizeof line, n, row);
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
