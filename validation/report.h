// The validation report: the clip_info line, the per-frame CSV of frame properties and the
// rendered line.
#pragma once

#include <cstddef>
#include <cstdio>

#include "avs/script.h"
#include "runner/render_loop.h"
#include "runner/runner_log.h"

constexpr char VALIDATION_CSV_HEADER[] =
    "output_frame,source_id,source_frame,drop_frame,matrix,primaries,transfer,color_range,"
    "absolute_timestretch\n";
static_assert(sizeof(VALIDATION_CSV_HEADER) - 1 == 106, "CSV header is 106 bytes");

// Prints the clip_info line on standard output and flushes it.
void write_clip_info(const AVS_VideoInfo* vi, RunnerLog& log);

// Creates the CSV and writes its header; null (after the message) when it cannot be opened.
std::FILE* open_validation_csv(const char* path, RunnerLog& log);

// The frame properties one CSV row shows. Integer slots start at 0; an absent value keeps 0.
struct ValidationRow {
    enum { SOURCE_ID, SOURCE_FRAME, DROP_FRAME, MATRIX, PRIMARIES, TRANSFER, COLOR_RANGE };
    long long value[7] = {};
    bool present[7] = {};
    double timestretch = 0.0;
    bool timestretch_present = false;
};

// Formats one row (line feed included); returns its length as snprintf does.
int format_validation_row(char* buffer, std::size_t size, int n, const ValidationRow& row);

// Reads the frame's properties and writes its row. 0, or 12 after the message when a read
// fails (nothing of the row is written then).
int write_validation_row(std::FILE* csv, AVS_ScriptEnvironment* env,
                         const AVS_VideoFrame* frame, int n);

// Closes the CSV (when there is one) and prints the rendered line.
void finish_validation(std::FILE* csv, RunnerLog& log, const AVS_VideoInfo* vi);

class ValidationCsvSink : public FrameSink {
public:
    ValidationCsvSink(std::FILE* csv, AVS_ScriptEnvironment* env) : csv_(csv), env_(env) {}
    int write_frame(const AVS_VideoFrame* frame, int n) override {
        return write_validation_row(csv_, env_, frame, n);
    }

private:
    std::FILE* csv_;
    AVS_ScriptEnvironment* env_;
};
