// --range: a frame form over frames FIRST to LAST of the clip, each by its own number; and the
// rule that makes chunked runs safe: the outputs of consecutive ranges that cover a clip, each
// with its header line removed but the first, are byte for byte the output of the whole clip.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "streams.h"
#include "texts.h"

namespace e2e {
namespace {

// The frame form `form` with --range FIRST LAST before it.
std::vector<std::string> with_range(int64_t first, int64_t last, std::vector<std::string> form) {
    form.insert(form.begin(), {"--range", std::to_string(first), std::to_string(last)});
    return form;
}

// The run fetched frames first to last, each once, in order, and no other.
Check fetches_exactly(int first, int last) {
    return [first, last](const RunResult& result, const Scratch&) {
        std::vector<int> fetched;
        for (const std::string& line : trace_calls(result, {"avs_get_frame"})) {
            fetched.push_back(std::stoi(line.substr(std::string("avs_get_frame clip ").size())));
        }
        EXPECT_EQ(fetched, frame_range(first, last + 1));
    };
}

std::string past_the_clip(const std::string& range, int frames) {
    return "frame range " + range + " reaches past the clip's last frame; the clip has " +
           std::to_string(frames) + " frames\n";
}

const char* const kSevenFrames = "width 4\nheight 2\nframes 7\n";

std::vector<Case> range_cases() {
    const std::vector<Plane> small = planes_of(4, 2, video_format("yv12"));
    return {
        // The CSV rows and the fetches name each frame by its number in the clip; the runner
        // log's checkpoints are the range's first frame, every thousandth after it and its
        // last; progress and the rendered line count the range, clip_info describes the clip.
        make_case("validation of frames 1500 to 2600", "frames 3000\nwidth 8\nheight 8\n",
                  with_range(1500, 2600, {"--validate", "{script}", "{csv}"}), 0,
                  text(plain_clip_info(3000, 8, 8) + "rendered=1101\n"),
                  "~progress qlv_progress 1101\n")
            .logs(validation_log(3000, {1500, 2500, 2600}, kLogCompleted))
            .writes_csv(kCsvHeader + plain_rows(1500, 2601))
            .and_check(fetches_exactly(1500, 2600)),
        make_case("y4m of frames 2 to 4", kSevenFrames, with_range(2, 4, {"--y4m", "{script}"}), 0,
                  bytes(y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records({2, 3, 4}, small)),
                  "~progress qlv_render 3\n")
            .and_check(fetches_exactly(2, 4)),
        make_case("validation of the last frame alone", kSevenFrames,
                  with_range(6, 6, {"--validate-real", "{script}", "{csv}"}), 0,
                  text(plain_clip_info(7, 4, 2) + "rendered=1\n"), "~progress qlv_progress 1\n")
            .logs(validation_log(7, {6}, kLogCompleted))
            .writes_csv(kCsvHeader + plain_rows(6, 7))
            .and_check(fetches_exactly(6, 6)),
        // Failures inside the range name the frame by its number in the clip.
        make_case("fetch failure inside the range", std::string(kSevenFrames) + "fail_frame 4\n",
                  with_range(3, 5, {"--validate", "{script}", "{csv}"}), 5,
                  text(plain_clip_info(7, 4, 2)), "")
            .with_stderr(ends_with("failed to get frame 4\n"))
            .logs(validation_log(7, {3}, "exit: 5\n"))
            .writes_csv(kCsvHeader + plain_rows(3, 4)),
        make_case("property failure inside the range",
                  std::string(kSevenFrames) + "prop 5 _Matrix float 1.0\n",
                  with_range(4, 6, {"--validate", "{script}", "{csv}"}), 12,
                  text(plain_clip_info(7, 4, 2)), "")
            .with_stderr(ends_with("failed to read qelvane frame properties at frame 5\n"))
            .writes_csv(kCsvHeader + plain_rows(4, 5)),
        // A range the clip does not hold is refused once the clip is taken, before anything is
        // written: no clip_info, no CSV, no Y4M header, no progress line, no fetch.
        refusal("y4m range past the last frame", kSevenFrames,
                with_range(5, 7, {"--y4m", "{script}"}), 2, past_the_clip("5-7", 7))
            .never_calls({"avs_get_frame"}),
        refusal("validation range past the last frame", kSevenFrames,
                with_range(0, 7, {"--validate", "{script}", "{csv}"}), 2, past_the_clip("0-7", 7))
            .logs(log_until_clip(7, "exit: 2\n"))
            .writes_csv(kAbsent)
            .never_calls({"avs_get_frame"}),
        refusal("range over a clip of no frames", "frames 0\n",
                with_range(0, 0, {"--y4m-skip-drop", "25", "1", "{script}"}), 2,
                past_the_clip("0-0", 0)),
        refusal("range over a negative frame count", "frames -5\n",
                with_range(0, 0, {"--validate-real", "{script}"}), 2, past_the_clip("0-0", -5)),
        refusal("range beyond 32 bits", kSevenFrames,
                with_range(4294967296, 4294967296, {"--y4m", "{script}"}), 2,
                past_the_clip("4294967296-4294967296", 7)),
    };
}

class Range : public ::testing::TestWithParam<Case> {};
TEST_P(Range, Run) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Range, Range, ::testing::ValuesIn(range_cases()), CaseName());

// One clip, one frame form and ranges that cover the clip in order.
struct Chunking {
    std::string name;
    std::string fixture;  // a plain 4x2 clip of `frames` frames and its properties
    int frames;
    std::vector<std::string> form;  // the frame form and its arguments
    std::vector<std::pair<int, int>> ranges;
    std::string whole;  // what the run over the whole clip writes
    bool csv = false;   // the output is the CSV at {csv}, else standard output
};
std::ostream& operator<<(std::ostream& os, const Chunking& c) { return os << c.name; }

// Runs the form over the whole clip, or over one range, checks the run and gives its output.
std::string output_of(const Chunking& c, std::optional<std::pair<int, int>> range) {
    const int count = range ? range->second - range->first + 1 : c.frames;
    Case run =
        make_case(c.name, c.fixture,
                  range ? with_range(range->first, range->second, c.form) : c.form, 0, any_stdout(),
                  std::string("~progress ") + (c.csv ? "qlv_progress " : "qlv_render ") +
                      std::to_string(count) + "\n");
    if (range) run = run.and_check(fetches_exactly(range->first, range->second));
    std::string csv;
    if (c.csv) {
        // clip_info describes the whole clip; the rendered line counts the range.
        run = run.with_stdout(text(plain_clip_info(c.frames, 4, 2) +
                                   "rendered=" + std::to_string(count) + "\n"))
                  .and_check([&csv](const RunResult&, const Scratch& scratch) {
                      csv = read_file(scratch.path("frames.csv"));
                  });
    }
    RunResult result;
    run_case(run, &result);
    return c.csv ? csv : result.out;
}

// Clips whose length is no multiple of the chunk size, one-frame chunks, and chunks at the
// clip's first and last frames; frames dropped and properties set at the chunks' edges.
std::vector<Chunking> chunkings() {
    const std::vector<Plane> small = planes_of(4, 2, video_format("yv12"));
    const std::string plain = "width 4\nheight 2\nframes ";
    std::string matrix_rows = std::string(kCsvHeader) + plain_rows(0, 999) +
                              "999,,,0,1,0,0,0,\n1000,,,0,2,0,0,0,\n" + plain_rows(1001, 2500);
    std::string source_rows = kCsvHeader;
    for (int n = 0; n < 6; ++n) source_rows += std::to_string(n) + ",42,,0,,0,0,0,\n";
    source_rows += "6,42,6,0,,0,0,0,\n";
    return {
        {"y4m of 10 frames in chunks of 3",
         plain + "10\n",
         10,
         {"--y4m", "{script}"},
         {{0, 2}, {3, 5}, {6, 8}, {9, 9}},
         y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records(frame_range(0, 10), small)},
        {"y4m-skip-drop with drops at the chunks' edges",
         plain + "10\nprop 0 qlv_drop_frame int 1\nprop 3 qlv_drop_frame int 1\n"
                 "prop 8-9 qlv_drop_frame int 1\n",
         10,
         {"--y4m-skip-drop", "30000", "1001", "{script}"},
         {{0, 0}, {1, 3}, {4, 8}, {9, 9}},
         y4m_header(4, 2, "30000:1001", "C420jpeg") + y4m_records({1, 2, 4, 5, 6, 7}, small)},
        {"y4m of a one-frame clip",
         plain + "1\n",
         1,
         {"--y4m", "{script}"},
         {{0, 0}},
         y4m_header(4, 2, "25:1", "C420jpeg") + y4m_records({0}, small)},
        {"validation csv of 2500 frames in chunks of 1000",
         plain + "2500\nprop 999 _Matrix int 1\nprop 1000 _Matrix int 2\n",
         2500,
         {"--validate", "{script}", "{csv}"},
         {{0, 999}, {1000, 1999}, {2000, 2499}},
         matrix_rows,
         true},
        {"validate-real csv with one-frame chunks at both ends",
         plain + "7\nprop * qlv_source_id int 42\nprop 6 qlv_source_frame int 6\n",
         7,
         {"--validate-real", "{script}", "{csv}"},
         {{0, 0}, {1, 5}, {6, 6}},
         source_rows,
         true},
    };
}

class Chunks : public ::testing::TestWithParam<Chunking> {};

TEST_P(Chunks, JoinIntoTheWholeClip) {
    const Chunking& c = GetParam();
    const std::string whole = output_of(c, std::nullopt);
    expect_same_bytes(whole, c.whole, "the whole clip's output");
    std::string joined;
    int next = 0;
    for (const auto& range : c.ranges) {
        ASSERT_EQ(range.first, next) << "the table's ranges must follow each other";
        next = range.second + 1;
        const std::string part = output_of(c, range);
        // The Y4M header and the CSV header are each the first line.
        const std::size_t header = whole.find('\n') + 1;
        ASSERT_EQ(part.compare(0, header, whole, 0, header), 0)
            << "frames " << range.first << " to " << range.second << " begin with another header";
        joined += joined.empty() ? part : part.substr(header);
    }
    ASSERT_EQ(next, c.frames) << "the table's ranges must cover the clip";
    expect_same_bytes(joined, whole, "the ranges' outputs joined");
}

INSTANTIATE_TEST_SUITE_P(Chunks, Chunks, ::testing::ValuesIn(chunkings()), CaseName());

}  // namespace
}  // namespace e2e
