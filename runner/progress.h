// Progress lines on standard error during the frame loop, paced to at most one per half
// second, with an estimate of the time remaining. The pacing and the estimate take clock
// readings as arguments so they can be checked with made-up times.
#pragma once

#include <cstddef>
#include <limits>

struct Progress {
    int total = 0;             // the frames the loop goes through
    double* stamps = nullptr;  // total + 1 readings (entry k: k frames done), or null
    double start = 0.0;
    double last_report = 0.0;
};

struct ProgressLine {
    int done;
    int total;
    double elapsed;
    double remaining;
};

// Allocates the zeroed timestamp array for a clip of num_frames frames, or returns null when
// it cannot be had (the estimate then falls back to the whole-run average).
double* allocate_progress_stamps(int num_frames);

// Starts the clock at `now` and gives the opening line (0 frames done).
ProgressLine progress_start(Progress& progress, double now);

// Records that k frames are done at `now`. Returns true and fills `line` when a line is due:
// always after the last frame, otherwise once at least half a second has passed since the
// last line.
bool progress_update(Progress& progress, int k, double now, ProgressLine& line);

// The most characters "%.Nf" gives for a double: a sign, the 309 digits of the integer part of
// the largest double, the point and N decimals (the texts of infinities and NaNs are shorter).
constexpr std::size_t fixed_chars_max(int decimals) {
    return 1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 +
           static_cast<std::size_t>(decimals);
}

// The longest progress line with a label of `label_length` characters, its line feed included
// and the terminating zero not: the label, the two counts (an int: a sign and 10 digits), the
// percentage with two decimals, the two times with three, the commas between them.
constexpr std::size_t progress_line_max(std::size_t label_length) {
    constexpr std::size_t count_chars = 1 + std::numeric_limits<int>::digits10 + 1;
    return label_length + 2 * (1 + count_chars) + (1 + fixed_chars_max(2)) +
           2 * (1 + fixed_chars_max(3)) + 1;
}

// Formats one progress line, "LABEL,DONE,TOTAL,PERCENT,ELAPSED,REMAINING\n" with the numbers
// as "%d" and "%.2f"/"%.3f" give them in the C locale, whatever locale the process is in (a
// plugin may set one that writes a decimal comma, which would add fields to a line callers
// split on commas). Returns its length and writes as much of it as fits, ended by a zero, as
// snprintf does.
int format_progress(char* buffer, std::size_t size, const char* label, const ProgressLine& line);

// Writes one progress line to standard error, with the system's own call (see base/ending.h).
void write_progress(const char* label, const ProgressLine& line);
