// The progress logic for any frame count and any clock readings: progress_start, then
// progress_update for frame counts 1 .. total (in order, as the frame loop calls it, or in any
// order), each due line formatted as write_progress formats it.
//   input: int32 total, uint8 flags (bit 0: keep timestamps, bit 1: any order),
//          double start, then records of uint32 k, double now, uint16 buffer size
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runner/progress.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// A formatted line: whole in a buffer of the longest line's size, ending in a line feed, with
// the label, the counts and a percentage of 0 .. 100 in its six fields; the same text cut
// short, never overrun, in a buffer of `small` bytes.
void check_line(const ProgressLine& line, std::size_t small) {
    char buffer[progress_line_max(sizeof "qlv_progress" - 1) + 1];
    const int length = format_progress(buffer, sizeof buffer, "qlv_progress", line);
    FUZZ_CHECK(length > 0 && static_cast<std::size_t>(length) < sizeof buffer, "length %d", length);
    FUZZ_CHECK(buffer[length - 1] == '\n' && std::strchr(buffer, '\n') == buffer + length - 1,
               "line %s", buffer);
    int done = 0, total = 0;
    double percent = -1;
    char elapsed[512], remaining[512];
    FUZZ_CHECK(std::sscanf(buffer, "qlv_progress,%d,%d,%lf,%511[^,],%511[^\n]", &done, &total,
                           &percent, elapsed, remaining) == 5,
               "fields of %s", buffer);
    FUZZ_CHECK(done == line.done && total == line.total, "counts in %s", buffer);
    FUZZ_CHECK(percent >= 0 && percent <= 100, "percent in %s", buffer);

    std::unique_ptr<char[]> cut(new char[small]);
    const int cut_length = format_progress(cut.get(), small, "qlv_progress", line);
    FUZZ_CHECK(cut_length == length, "length %d in %zu bytes, %d in all", cut_length, small,
               length);
    if (small > 0) {
        const std::size_t kept = std::min(small - 1, static_cast<std::size_t>(length));
        FUZZ_CHECK(std::memcmp(cut.get(), buffer, kept) == 0 && cut[kept] == '\0', "cut line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    Progress progress;
    progress.total = in.take<int32_t>();
    const uint8_t flags = in.take<uint8_t>();
    const bool any_order = flags & 2;
    // Timestamps for clips of up to 2^16 frames; beyond, the loop's fallback (no timestamps)
    // is what an allocation failure gives too.
    if ((flags & 1) && progress.total <= (1 << 16)) {
        progress.stamps = allocate_progress_stamps(progress.total);
        FUZZ_CHECK(progress.stamps != nullptr, "no timestamps for %d frames", progress.total);
        const int entries = progress.total < 0 ? 1 : progress.total + 1;
        for (int i = 0; i < entries; ++i)
            FUZZ_CHECK(progress.stamps[i] == 0.0, "entry %d not zeroed", i);
    }
    const double start = in.take<double>();
    const ProgressLine opening = progress_start(progress, start);
    FUZZ_CHECK(opening.done == 0 && opening.total == progress.total && opening.elapsed == 0 &&
                   opening.remaining == 0,
               "opening line");
    check_line(opening, 64);

    double last_line = start;
    bool clock_sane = std::isfinite(start);  // finite and never going back so far
    double previous = start;
    int k = 0;
    while (progress.total >= 1 && in.left() > 0) {
        const uint32_t k_choice = in.take<uint32_t>();
        const double now = in.take<double>();
        const uint16_t small = in.take<uint16_t>();
        if (any_order) {
            k = 1 + static_cast<int>(k_choice % static_cast<uint32_t>(progress.total));
        } else if (k < progress.total) {
            ++k;
        } else {
            break;
        }
        clock_sane = clock_sane && std::isfinite(now) && now >= previous;
        previous = now;

        ProgressLine line;
        std::memset(&line, 0, sizeof line);
        const bool due = progress_update(progress, k, now, line);
        // Always after the last frame, otherwise once half a second has passed since the last line.
        const bool expected = k == progress.total || !(now - last_line < 0.5);
        FUZZ_CHECK(due == expected, "k %d of %d at %g (last line at %g): due %d", k, progress.total,
                   now, last_line, due);
        if (!due) continue;
        last_line = now;
        FUZZ_CHECK(line.done == k && line.total == progress.total, "line counts");
        if (clock_sane && !any_order) {
            // A clock that only goes forward never gives negative or undefined times.
            FUZZ_CHECK(line.elapsed >= 0 && !std::isnan(line.remaining) && line.remaining >= 0,
                       "elapsed %g remaining %g", line.elapsed, line.remaining);
        }
        check_line(line, small % 1100);
    }
    std::free(progress.stamps);
    return 0;
}
