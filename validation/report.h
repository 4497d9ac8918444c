// The validation report: the clip_info line, the per-frame CSV of frame properties and the
// rendered line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "avs/script.h"
#include "runner/render_loop.h"
#include "runner/runner_log.h"

constexpr char VALIDATION_CSV_HEADER[] =
    "output_frame,source_id,source_frame,drop_frame,matrix,primaries,transfer,color_range,"
    "absolute_timestretch\n";
static_assert(sizeof(VALIDATION_CSV_HEADER) - 1 == 106, "CSV header is 106 bytes");

// Prints the clip_info line on standard output and flushes it: 0, or 16 when it cannot be
// written.
int write_clip_info(const AVS_VideoInfo* vi, RunnerLog& log);

// Creates the CSV and writes its header. 0 with csv set; 11 when it cannot be opened, 16 when
// the header cannot be written (csv is then null and the message written).
int open_validation_csv(const char* path, RunnerLog& log, std::FILE*& csv);

// The frame properties one CSV row shows. Integer slots start at 0; an absent value keeps 0.
struct ValidationRow {
    enum { SOURCE_ID, SOURCE_FRAME, DROP_FRAME, MATRIX, PRIMARIES, TRANSFER, COLOR_RANGE };
    long long value[7] = {};
    bool present[7] = {};
    double timestretch = 0.0;
    bool timestretch_present = false;
};

// The text of the last time stretch formatted, kept by the writer of a run's rows.
struct FormattedReal {
    uint64_t bits = 0;
    char text[32] = {};
    std::size_t length = 0;  // 0: nothing kept yet
};

// Formats one row (line feed included) and zero-terminates it; returns its length, or -1 when
// the buffer is too small.
int format_validation_row(char* buffer, std::size_t size, int n, const ValidationRow& row,
                          FormattedReal& timestretch_text);

// The message of a failed write on the CSV; gives the status that ends the run.
int report_csv_failure(const char* path);

// Reads the frame's properties and writes its row. 0; 12 after the message when a read fails
// (nothing of the row is written then); 16 after the message when the row cannot be written.
int write_validation_row(std::FILE* csv, const char* path, AVS_ScriptEnvironment* env,
                         const AVS_VideoFrame* frame, int n, FormattedReal& timestretch_text);

// Closes the CSV (when there is one) and prints the rendered line: 0, or 16 when either
// cannot be written.
int finish_validation(std::FILE* csv, const char* path, RunnerLog& log, const AVS_VideoInfo* vi);

class ValidationCsvSink : public FrameSink {
public:
    ValidationCsvSink(std::FILE* csv, const char* path, AVS_ScriptEnvironment* env)
        : csv_(csv), path_(path), env_(env) {}
    int write_frame(const AVS_VideoFrame* frame, int n) override {
        return write_validation_row(csv_, path_, env_, frame, n, timestretch_text_);
    }

private:
    std::FILE* csv_;
    const char* path_;
    AVS_ScriptEnvironment* env_;
    FormattedReal timestretch_text_;
};
