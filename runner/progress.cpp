#include "runner/progress.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/output_gate.h"

double* allocate_progress_stamps(int num_frames) {
    // Widened before the + 1 so that a count near 2^31 cannot wrap; calloc checks the
    // multiplication by the entry size itself.
    const int64_t entries = num_frames < 0 ? 1 : static_cast<int64_t>(num_frames) + 1;
    if (static_cast<uint64_t>(entries) > SIZE_MAX / sizeof(double)) return nullptr;
    return static_cast<double*>(std::calloc(static_cast<std::size_t>(entries), sizeof(double)));
}

ProgressLine progress_start(Progress& progress, double now) {
    progress.start = now;
    progress.last_report = now;
    if (progress.stamps) progress.stamps[0] = now;
    return {0, progress.total, 0.0, 0.0};
}

bool progress_update(Progress& progress, int k, double now, ProgressLine& line) {
    const int n = progress.total;
    if (progress.stamps) progress.stamps[k] = now;
    if (k != n && now - progress.last_report < 0.5) return false;

    double remaining;
    if (progress.stamps && k > 1) {
        // The rate of the most recent half of the run follows speed changes faster than the
        // whole-run average.
        const int h = k / 2;
        remaining = (now - progress.stamps[k - h]) * static_cast<double>(n - k) / h;
    } else {
        remaining = static_cast<double>(n - k) * (now - progress.start) / k;
    }
    line = {k, n, now - progress.start, remaining};
    progress.last_report = now;
    return true;
}

int format_progress(char* buffer, std::size_t size, const char* label, const ProgressLine& line) {
    const double percent = line.total > 0 ? 100.0 * line.done / line.total : 100.0;
    return std::snprintf(buffer, size, "%s,%d,%d,%.2f,%.3f,%.3f\n", label, line.done, line.total,
                         percent, line.elapsed, line.remaining);
}

void write_progress(const char* label, const ProgressLine& line) {
    // Room for the longest line a double can give in "%.3f" (about 310 digits).
    char buffer[1024];
    const int length = format_progress(buffer, sizeof buffer, label, line);
    const OutputHold hold;
    if (length > 0) std::fwrite(buffer, 1, static_cast<std::size_t>(length), stderr);
    (void)std::fflush(stderr);
}
