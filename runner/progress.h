// Progress lines on standard error during the frame loop, paced to at most one per half
// second, with an estimate of the time remaining. The pacing and the estimate take clock
// readings as arguments so they can be checked with made-up times.
#pragma once

#include <cstddef>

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

// Formats one progress line; returns its length as snprintf does.
int format_progress(char* buffer, std::size_t size, const char* label, const ProgressLine& line);

// Writes one progress line to standard error and flushes it.
void write_progress(const char* label, const ProgressLine& line);
