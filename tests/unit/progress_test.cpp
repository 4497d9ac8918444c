#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runner/progress.h"

namespace {

// Drives the progress logic with made-up clock readings: reading k is taken when k frames are
// done. Returns the k of every line written and the lines themselves.
struct Simulated {
    std::vector<int> reported;
    std::vector<ProgressLine> lines;
};

Simulated simulate(int total, const std::vector<double>& readings, bool with_stamps) {
    Progress p;
    p.total = total;
    p.stamps = with_stamps ? allocate_progress_stamps(total) : nullptr;
    progress_start(p, readings[0]);
    Simulated run;
    for (int k = 1; k <= total; ++k) {
        ProgressLine line;
        if (progress_update(p, k, readings[k], line)) {
            run.reported.push_back(k);
            run.lines.push_back(line);
        }
    }
    std::free(p.stamps);
    return run;
}

std::vector<double> evenly(int total, double start, double step) {
    std::vector<double> r;
    for (int k = 0; k <= total; ++k) r.push_back(start + step * k);
    return r;
}

TEST(ProgressPacing, FramesOf300MillisecondsReportEverySecondFrame) {
    const Simulated run = simulate(9, evenly(9, 100.0, 0.3), true);
    EXPECT_EQ(run.reported, (std::vector<int>{2, 4, 6, 8, 9}));
}

TEST(ProgressPacing, FramesOfTwoSecondsReportEveryFrame) {
    const Simulated run = simulate(5, evenly(5, 0.0, 2.0), true);
    EXPECT_EQ(run.reported, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(ProgressPacing, FastFramesReportOnlyTheLast) {
    const Simulated run = simulate(1000, evenly(1000, 7.0, 0.0001), true);
    EXPECT_EQ(run.reported, (std::vector<int>{1000}));
    EXPECT_DOUBLE_EQ(run.lines[0].remaining, 0.0);
    EXPECT_NEAR(run.lines[0].elapsed, 0.1, 1e-9);
}

TEST(ProgressPacing, PacingCountsFromTheLastLineNotTheLastFrame) {
    // Lines at 0.5 s intervals measured from the last line: 0.4, 0.8 (line), 1.2, 1.31 (line).
    const Simulated run = simulate(5, {0.0, 0.4, 0.8, 1.2, 1.31, 1.35}, true);
    EXPECT_EQ(run.reported, (std::vector<int>{2, 4, 5}));
}

// Ten frames: the first takes 5 s, every later one 1 s.
std::vector<double> slow_start() {
    std::vector<double> r = {0.0};
    for (int k = 1; k <= 10; ++k) r.push_back(5.0 + (k - 1));
    return r;
}

TEST(ProgressEstimate, HalfWindowFollowsTheRecentRate) {
    const Simulated run = simulate(10, slow_start(), true);
    ASSERT_GE(run.lines.size(), 4u);
    EXPECT_EQ(run.lines[0].done, 1);
    EXPECT_DOUBLE_EQ(run.lines[0].remaining, 45.0);  // (10 - 1) * 5 / 1
    EXPECT_EQ(run.lines[3].done, 4);
    EXPECT_DOUBLE_EQ(run.lines[3].remaining, 6.0);  // (8 - 6) * 6 / 2
    EXPECT_DOUBLE_EQ(run.lines[3].elapsed, 8.0);
    EXPECT_DOUBLE_EQ(run.lines.back().remaining, 0.0);
}

TEST(ProgressEstimate, WholeRunAverageWithoutTimestamps) {
    const Simulated run = simulate(10, slow_start(), false);
    ASSERT_GE(run.lines.size(), 4u);
    EXPECT_DOUBLE_EQ(run.lines[0].remaining, 45.0);
    EXPECT_DOUBLE_EQ(run.lines[3].remaining, 12.0);  // (10 - 4) * 8 / 4
}

TEST(ProgressStamps, EveryEntryIsWrittenWhetherOrNotALineIs) {
    Progress p;
    p.total = 4;
    p.stamps = allocate_progress_stamps(4);
    ASSERT_NE(p.stamps, nullptr);
    progress_start(p, 10.0);
    ProgressLine line;
    for (int k = 1; k <= 4; ++k) progress_update(p, k, 10.0 + k * 0.01, line);
    EXPECT_DOUBLE_EQ(p.stamps[0], 10.0);
    EXPECT_DOUBLE_EQ(p.stamps[3], 10.03);
    EXPECT_DOUBLE_EQ(p.stamps[4], 10.04);
    std::free(p.stamps);
}

// A clip of no frames (or a count below 0) still gets entry 0, zeroed, which progress_start
// sets; the sanitizer builds catch an array without it.
TEST(ProgressStamps, ClipsWithoutFramesKeepEntryZero) {
    for (const int total : {0, -5}) {
        Progress p;
        p.total = total;
        p.stamps = allocate_progress_stamps(total);
        ASSERT_NE(p.stamps, nullptr) << total;
        EXPECT_EQ(p.stamps[0], 0.0) << total;
        const ProgressLine opening = progress_start(p, 12.5);
        EXPECT_EQ(p.stamps[0], 12.5) << total;
        EXPECT_EQ(opening.done, 0);
        EXPECT_EQ(opening.total, total);
        std::free(p.stamps);
    }
}

// The line as the C library formats it in the C locale, where the test runs (no test here
// leaves another locale in force).
std::string c_locale_line(const char* label, const ProgressLine& line) {
    const double percent = line.total > 0 ? 100.0 * line.done / line.total : 100.0;
    std::vector<char> text(progress_line_max(std::strlen(label)) + 1);
    const int length = std::snprintf(text.data(), text.size(), "%s,%d,%d,%.2f,%.3f,%.3f\n", label,
                                     line.done, line.total, percent, line.elapsed, line.remaining);
    return std::string(text.data(), static_cast<std::size_t>(length));
}

std::string formatted(const char* label, const ProgressLine& line) {
    std::vector<char> text(progress_line_max(std::strlen(label)) + 1);
    const int length = format_progress(text.data(), text.size(), label, line);
    EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(text.data()));
    return text.data();
}

TEST(ProgressFormat, Lines) {
    struct Row {
        const char* label;
        ProgressLine line;
        const char* text;
    };
    const Row rows[] = {
        {"qlv_render", {0, 0, 0.0, 0.0}, "qlv_render,0,0,100.00,0.000,0.000\n"},
        {"qlv_progress", {0, 100, 0.0, 0.0}, "qlv_progress,0,100,0.00,0.000,0.000\n"},
        {"qlv_progress", {1, 3, 0.25, 0.5}, "qlv_progress,1,3,33.33,0.250,0.500\n"},
        {"qlv_progress", {2, 3, 1.0004, 12.3456}, "qlv_progress,2,3,66.67,1.000,12.346\n"},
        {"qlv_render", {100, 100, 3.5, 0.0}, "qlv_render,100,100,100.00,3.500,0.000\n"},
        {"qlv_render", {5, -3, 1.0, 2.0}, "qlv_render,5,-3,100.00,1.000,2.000\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(formatted(row.label, row.line), row.text);
    }
}

// Values whose last decimal is decided by rounding: halves that are exact in binary (round to
// even), decimal halves that are not (they round as their binary value lies), carries through
// every digit, huge and negative times, the extremes of a double, infinities and NaNs.
TEST(ProgressFormat, NumbersAreTheCLocaleTexts) {
    const double max = std::numeric_limits<double>::max();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ProgressLine rows[] = {
        {1, 8, 0.0005, 0.0015},     // decimal halves, none of them exact in binary
        {1, 1600, 0.0625, 0.1875},  // exact halves: 0.0625 % and both times round to even
        {3, 8, 2.675, 2.665},
        {5, 7, 99.995, 99.9995},
        {19999, 20000, 999.9995, 9.9995},  // a percentage of 99.995 from the division
        {7, 9, 1234567.8905, 86400.0 * 365 * 100},
        {2147483647, 2147483647, 4503599627370495.5, 9007199254740993.0},
        {-2147483647 - 1, 1, -0.0004, -1.0005},  // negative counts give a negative percentage
        {0, 3, -0.0, 1e22},
        {1, 3, max, -max},
        {2, 3, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()},
        {1, 3, inf, -inf},
        {1, 3, nan, -nan},
    };
    for (const ProgressLine& line : rows) {
        const std::string want = c_locale_line("qlv_progress", line);
        SCOPED_TRACE(want.substr(0, 80));
        EXPECT_EQ(formatted("qlv_progress", line), want);
    }
}

// The same for doubles of every kind: random bit patterns, and times of a plausible size, from
// a fixed seed.
TEST(ProgressFormat, RandomNumbersAreTheCLocaleTexts) {
    uint64_t state = 0x2545F4914F6CDD1Du;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int wrong = 0;
    for (int i = 0; i < 20000 && wrong < 5; ++i) {
        const uint64_t bits = next();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        const double seconds = static_cast<double>(next() % 100000000) / 1000.0 + 0.0005;
        const ProgressLine line = {static_cast<int>(next() % 100000),
                                   1 + static_cast<int>(next() % 100000), any, seconds};
        const std::string want = c_locale_line("qlv_render", line);
        const std::string got = formatted("qlv_render", line);
        if (got != want) {
            ++wrong;
            ADD_FAILURE() << "got  " << got << "want " << want;
        }
    }
}

// progress_line_max holds the longest numbers a double and an int give; a short buffer gets the
// beginning of the line, ended by a zero, and the whole length, as from snprintf; a label far
// longer than the runner's is written whole.
TEST(ProgressFormat, LengthsAndShortBuffers) {
    const double max = std::numeric_limits<double>::max();
    char text[400];
    EXPECT_EQ(std::snprintf(text, sizeof text, "%.2f", -max), static_cast<int>(fixed_chars_max(2)));
    EXPECT_EQ(std::snprintf(text, sizeof text, "%.3f", -max), static_cast<int>(fixed_chars_max(3)));
    // The counts and the times at their longest; the percentage of a count of 0 or less is
    // "100.00", and no count gives one as long as the longest "%.2f" text of a double.
    const ProgressLine widest = {-2147483647 - 1, -2147483647 - 1, -max, -max};
    const std::string longest = formatted("qlv_progress", widest);
    EXPECT_EQ(longest, c_locale_line("qlv_progress", widest));
    EXPECT_EQ(longest.size() + fixed_chars_max(2) - std::strlen("100.00"),
              progress_line_max(std::strlen("qlv_progress")));

    const ProgressLine line = {2, 3, 1.0004, 12.3456};
    const std::string whole = "qlv_render,2,3,66.67,1.000,12.346\n";
    for (std::size_t size = 0; size <= whole.size() + 1; ++size) {
        std::vector<char> buffer(size + 1, '#');
        const int length =
            format_progress(size ? buffer.data() : nullptr, size, "qlv_render", line);
        EXPECT_EQ(length, static_cast<int>(whole.size())) << size;
        if (size == 0) continue;
        const std::size_t kept = std::min(size - 1, whole.size());
        EXPECT_EQ(std::string(buffer.data()), whole.substr(0, kept)) << size;
        EXPECT_EQ(buffer[size], '#') << "written past " << size;
    }

    const std::string label(3000, 'x');
    EXPECT_EQ(formatted(label.c_str(), line), label + ",2,3,66.67,1.000,12.346\n");
}

// A plugin may set a locale whose decimal point is a comma: the C library then writes "0,50",
// but the progress line keeps its points and its six fields. The locale must exist: Linux has
// it once tools/install-deps made it, Windows' C run time knows it by the second name.
TEST(ProgressFormat, CommaLocaleKeepsThePoints) {
    const char* taken = nullptr;
    for (const char* name : {"de_DE.UTF-8", "German_Germany.1252"}) {
        if ((taken = std::setlocale(LC_ALL, name)) != nullptr) break;
    }
    struct Restore {
        ~Restore() { std::setlocale(LC_ALL, "C"); }
    } restore;
    ASSERT_NE(taken, nullptr) << "no locale with a decimal comma: tools/install-deps makes one";
    char c_library[16];
    std::snprintf(c_library, sizeof c_library, "%.2f", 0.5);
    ASSERT_STREQ(c_library, "0,50") << "the locale " << taken << " has no decimal comma";

    EXPECT_EQ(formatted("qlv_render", {1, 3, 0.25, 1234.5}),
              "qlv_render,1,3,33.33,0.250,1234.500\n");
    EXPECT_EQ(formatted("qlv_progress", {0, 12, 0.0, 0.0}), "qlv_progress,0,12,0.00,0.000,0.000\n");
}

}  // namespace
