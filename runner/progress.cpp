#include "runner/progress.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/ending.h"
#include "platform/platform.h"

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

namespace {

// Appends the numbers of a line to a buffer sized for the longest of them (progress_line_max),
// each as "%d" or "%.Nf" gives it in the C locale: std::to_chars rounds as that format does
// and never asks the locale for its decimal point.
class NumberWriter {
public:
    NumberWriter(char* buffer, std::size_t size) : at_(buffer), end_(buffer + size) {}
    void character(char c) {
        if (at_ < end_) *at_++ = c;
    }
    void count(int value) { at_ = std::to_chars(at_, end_, value).ptr; }
    void fixed(double value, int decimals) {
        if (std::isfinite(value)) {
            at_ = std::to_chars(at_, end_, value, std::chars_format::fixed, decimals).ptr;
            return;
        }
        // Infinities and NaNs hold no decimal point, so the C library's text for them ("inf",
        // "nan", either with a sign) is the same in every locale; it is kept because the C
        // libraries differ in it (MinGW's drops the sign of a NaN, glibc's keeps it).
        char text[8];
        const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
        const std::size_t room = static_cast<std::size_t>(end_ - at_);
        const std::size_t kept = std::min(length > 0 ? static_cast<std::size_t>(length) : 0,
                                          std::min(sizeof text - 1, room));
        std::memcpy(at_, text, kept);
        at_ += kept;
    }
    std::size_t length(const char* buffer) const { return static_cast<std::size_t>(at_ - buffer); }

private:
    char* at_;
    char* end_;
};

}  // namespace

int format_progress(char* buffer, std::size_t size, const char* label, const ProgressLine& line) {
    const double percent = line.total > 0 ? 100.0 * line.done / line.total : 100.0;
    // Everything after the label, made first so that a short buffer gets the line's beginning.
    char numbers[progress_line_max(0)];
    NumberWriter out(numbers, sizeof numbers);
    out.character(',');
    out.count(line.done);
    out.character(',');
    out.count(line.total);
    out.character(',');
    out.fixed(percent, 2);
    out.character(',');
    out.fixed(line.elapsed, 3);
    out.character(',');
    out.fixed(line.remaining, 3);
    out.character('\n');

    const std::size_t label_length = std::strlen(label);
    const std::size_t numbers_length = out.length(numbers);
    // A length that an int cannot hold is an error for snprintf too.
    if (label_length > static_cast<std::size_t>(INT_MAX) - numbers_length) return -1;
    if (size > 0) {
        const std::size_t label_kept = std::min(label_length, size - 1);
        const std::size_t numbers_kept = std::min(numbers_length, size - 1 - label_kept);
        std::memcpy(buffer, label, label_kept);
        std::memcpy(buffer + label_kept, numbers, numbers_kept);
        buffer[label_kept + numbers_kept] = '\0';
    }
    return static_cast<int>(label_length + numbers_length);
}

void write_progress(const char* label, const ProgressLine& line) {
    // On the stack for the runner's labels ("qlv_progress" is the longer one); a longer label
    // gets a buffer of its own, so that the line is always whole and leaves in one write.
    char local[progress_line_max(sizeof "qlv_progress" - 1) + 1];
    const std::size_t size = progress_line_max(std::strlen(label)) + 1;
    std::unique_ptr<char[]> allocated;
    char* buffer = local;
    if (size > sizeof local) {
        allocated.reset(new (std::nothrow) char[size]);
        buffer = allocated.get();
    }
    const int length = buffer ? format_progress(buffer, size, label, line) : -1;
    if (length <= 0) return;
    const InsideWrite inside;
    (void)platform::write_error(buffer, static_cast<std::size_t>(length));
}
