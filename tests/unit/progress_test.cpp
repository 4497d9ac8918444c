#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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
        char buffer[256];
        format_progress(buffer, sizeof buffer, row.label, row.line);
        EXPECT_EQ(std::string(buffer), row.text);
    }
}

}  // namespace
