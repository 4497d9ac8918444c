#include "validation/report.h"

#include <cstdint>

#include "avs/frame_props.h"
#include "writers/video_format.h"

void write_clip_info(const AVS_VideoInfo* vi, RunnerLog& log) {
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
    std::fflush(stdout);
}

std::FILE* open_validation_csv(const char* path, RunnerLog& log) {
    log_checkpoint(log, "render: open validation csv");
    std::FILE* csv = std::fopen(path, "wb");
    if (!csv) {
        std::fprintf(stderr, "failed to open validation CSV for writing: %s\n", path);
        return nullptr;
    }
    std::fwrite(VALIDATION_CSV_HEADER, 1, sizeof(VALIDATION_CSV_HEADER) - 1, csv);
    std::fflush(csv);
    return csv;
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

int write_validation_row(std::FILE* csv, AVS_ScriptEnvironment* env,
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
    std::fwrite(line, 1, static_cast<std::size_t>(length), csv);
    return 0;
}

void finish_validation(std::FILE* csv, RunnerLog& log, const AVS_VideoInfo* vi) {
    if (csv) {
        log_checkpoint(log, "render: close validation csv");
        std::fclose(csv);
    }
    log_checkpoint(log, "render: complete");
    std::printf("rendered=%d\n", vi->num_frames);
    std::fflush(stdout);
}
