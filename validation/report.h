// The validation report: the clip_info line, the per-frame CSV of frame properties and the
// rendered line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "base/runner_log.h"
#include "base/output_file.h"

constexpr char VALIDATION_CSV_HEADER[] =
    "output_frame,source_id,source_frame,drop_frame,matrix,primaries,transfer,color_range,"
    "absolute_timestretch\n";
static_assert(sizeof(VALIDATION_CSV_HEADER) - 1 == 106, "CSV header is 106 bytes");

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

// The room the longest row takes, terminating zero included: the frame number with its sign
// (INT_MIN, 11 characters), seven integers with theirs (INT64_MIN, 20 each), a time stretch of
// 24 characters in "%.17g" (a sign, 17 digits, the point and an exponent of three digits:
// "-1.7976931348623157e+308"), eight commas and the line feed.
constexpr std::size_t kValidationRowSize =
    static_cast<std::size_t>(std::numeric_limits<int>::digits10 + 2) +
    7 * static_cast<std::size_t>(std::numeric_limits<long long>::digits10 + 2) + 24 + 8 + 1 + 1;
static_assert(kValidationRowSize == 11 + 7 * 20 + 24 + 8 + 1 + 1, "the longest validation row");

// Formats one row (line feed included) and zero-terminates it; returns its length, or -1 when
// the buffer is too small (never in kValidationRowSize bytes).
int format_validation_row(char* buffer, std::size_t size, int n, const ValidationRow& row,
                          FormattedReal& timestretch_text);

// Prints the clip_info line, the clip's description, on standard output: ok, or write_failed
// after the message.
ExitStatus print_clip_info(const AVS_VideoInfo* vi);

// The frames of --validate and --validate-real. Before the loop: the clip_info line and, with
// a CSV path, the CSV and its header. Each frame: its row, when there is a CSV (without one no
// property is read). After the last frame: the CSV closed and the rendered line. The sink owns
// the CSV: it is closed at the latest when the sink goes, and whatever ends the process keeps
// every row written before (base/output_file.h).
class ValidationSink : public FrameSink {
public:
    // frames: how many the loop goes through, for the rendered line. csv_path may be null: no
    // CSV. csv_utf8: the path is UTF-8 (platform::Argument).
    ValidationSink(const ScriptClip& script, int frames, const char* csv_path, bool csv_utf8,
                   RunnerLog& log)
        : script_(script), frames_(frames), csv_path_(csv_path), csv_utf8_(csv_utf8), log_(log) {}
    ValidationSink(const ValidationSink&) = delete;
    ValidationSink& operator=(const ValidationSink&) = delete;

    // Whether the rows need each frame's property map.
    bool writes_rows() const { return csv_path_ != nullptr; }
    // Before the loop: the clip_info line, then the CSV: csv_open_failed when it cannot be
    // created, write_failed when a line cannot be written.
    ExitStatus start();
    // property_read_failed when a read fails (nothing of the row is written then, and the CSV
    // is closed before the frame goes back); write_failed when the row cannot be written.
    ExitStatus write_frame(const FrameView& frame) override;
    // Closes the CSV and prints the rendered line; write_failed when either cannot be written.
    ExitStatus close() override;

private:
    const ScriptClip& script_;
    int frames_;
    const char* csv_path_;
    bool csv_utf8_;
    RunnerLog& log_;
    OutputFile csv_;
    FormattedReal timestretch_text_;
};
