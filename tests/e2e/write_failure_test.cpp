// Output that does not reach its reader is never reported as success: a full device, a closed
// standard output or a consumer that goes away end the run with status 16.
#include <gtest/gtest.h>

#include "cases.h"

namespace e2e {
namespace {

const char* const kStdoutFailure = "failed to write to standard output\n";

struct Row {
    const char* name;
    std::string fixture;
    std::vector<std::string> args;  // {script}, {csv}
    std::string err;                // exact, see expect_stderr(); "" not checked
    int max_fetches = 0;            // frames or audio chunks that may be fetched, failure included
    void (*prepare)(RunRequest&);
};

void to_full_device(RunRequest& request) { request.stdout_path = "/dev/full"; }
void closed(RunRequest& request) { request.stdout_closed = true; }
// A reader that takes the 44-byte WAV header or the Y4M header line and leaves.
void reader_leaves_after_wav_header(RunRequest& request) { request.pipe_reader_bytes = 44; }
void reader_leaves_after_y4m_header(RunRequest& request) {
    request.pipe_reader_bytes =
        std::string("YUV4MPEG2 W1920 H1080 F25:1 Ip A0:0 C420jpeg\n").size();
}
void nothing(RunRequest&) {}

const std::string kBigClip = "width 1920\nheight 1080\nframes 500\npattern static\n";
const std::string kLongAudio =
    "frames 0\naudio_rate 48000\nsample_type int16\nchannels 2\naudio_samples 48000000\n";

std::vector<Row> rows() {
    return {
        {"y4m on a full device",
         "frames 3\n",
         {"--y4m", "{script}"},
         std::string("~progress-open qlv_render 3\n") + kStdoutFailure,
         0,
         to_full_device},
        {"y4m with standard output closed",
         "frames 3\n",
         {"--y4m", "{script}"},
         std::string("~progress-open qlv_render 3\n") + kStdoutFailure,
         0,
         closed},
        {"y4m into a reader that leaves after the header",
         kBigClip,
         {"--y4m", "{script}"},
         "",
         2,  // a 3 MB frame is more than the pipe holds
         reader_leaves_after_y4m_header},
        {"wav on a full device",
         kLongAudio,
         {"--wav", "{script}"},
         kStdoutFailure,
         0,
         to_full_device},
        {"wav into a reader that leaves after the header",
         kLongAudio,
         {"--wav", "{script}"},
         kStdoutFailure,
         6,  // four 256 KiB chunks fill the widened pipe
         reader_leaves_after_wav_header},
        {"clip_info on a full device",
         "frames 3\n",
         {"--validate", "{script}"},
         kStdoutFailure,
         0,
         to_full_device},
        {"clip_info with standard output closed",
         "frames 3\n",
         {"--validate-real", "{script}", "{csv}"},
         kStdoutFailure,
         0,
         closed},
        {"match line on a full device",
         "prop 0 qlv_source_id int 4\n",
         {"--check-source", "4", "{script}"},
         kStdoutFailure,
         1,
         to_full_device},
        {"validation csv on a full device",
         "frames 3\n",
         {"--validate", "{script}", "/dev/full"},
         "failed to write validation CSV: /dev/full\n",
         0,
         nothing},
    };
}

class WriteFailure : public ::testing::TestWithParam<Row> {};

TEST_P(WriteFailure, EndsWithStatus16) {
    const Row& row = GetParam();
    Scratch scratch;
    const std::string script = scratch.write("clip.fixture", row.fixture);
    RunRequest request;
    request.fixture_env = script;
    for (const std::string& a : row.args) {
        request.args.push_back(
            replace_all(replace_all(a, "{script}", script), "{csv}", scratch.path("frames.csv")));
    }
    row.prepare(request);
    const RunResult result = run_runner(scratch, request);

    EXPECT_EQ(result.status, 16) << result.err;
    if (!row.err.empty()) {
        expect_stderr(result, row.err);
    } else {
        const std::string message = target().text(kStdoutFailure);
        ASSERT_GE(result.err.size(), message.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - message.size()), message);
    }
    expect_clean_trace(result);

    // Fetching stops at the failure: after what the pipe can hold (the runner widens it to
    // 1 MiB), the record in flight and the one whose write fails, nothing more is fetched.
    const std::vector<std::string> fetches =
        trace_calls(result, {"avs_get_frame", "avs_get_audio"});
    if (row.max_fetches == 0) {
        EXPECT_TRUE(fetches.empty()) << fetches.size() << " fetches, first: " << fetches[0];
    } else {
        EXPECT_GE(fetches.size(), 1u);
        EXPECT_LE(fetches.size(), static_cast<std::size_t>(row.max_fetches))
            << "fetching went on after the failure: " << fetches.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Stdout, WriteFailure, ::testing::ValuesIn(rows()), [](const auto& info) {
    Case named;
    named.name = info.param.name;
    return case_name(named);
});

// A runner log beside a CSV that fails still ends with the exit line of status 16.
TEST(WriteFailureLog, CsvFailureLeavesExitLine) {
    Scratch scratch;
    const std::string script = scratch.write("clip.fixture", "frames 3\n");
    // The log is named after the CSV path, so point the CSV at a full device through a link
    // in the case folder and keep the log writable.
    const std::string csv = scratch.path("frames.csv");
    ASSERT_EQ(symlink("/dev/full", csv.c_str()), 0);
    RunRequest request;
    request.args = {"--validate", script, csv};
    request.fixture_env = script;
    const RunResult result = run_runner(scratch, request);
    EXPECT_EQ(result.status, 16) << result.err;
    const std::vector<std::string> log = split_lines(read_file(csv + ".runner.log"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "render: open validation csv");
    EXPECT_EQ(log.back(), "exit: 16");
}

}  // namespace
}  // namespace e2e
