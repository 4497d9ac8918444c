// Output that does not reach its reader is never reported as success: a full device, a closed
// standard output or a consumer that goes away end the run with status 16.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run.h"
#include "streams.h"
#include "texts.h"

namespace e2e {
namespace {

const char* const kStdoutFailure = "failed to write to standard output\n";

const std::string kBigClip = "width 1920\nheight 1080\nframes 500\npattern static\n";
const std::string kLongAudio =
    "frames 0\naudio_rate 48000\nsample_type int16\nchannels 2\naudio_samples 48000000\n";
// The same sound without a picture, for Matroska.
const std::string kLongAudioAlone = "width 0\n" + kLongAudio;

// Fetching stops at the failure: after what the pipe can hold (the runner widens it to 1 MiB),
// the record in flight and the one whose write fails, nothing more is fetched. 0: nothing is
// fetched at all.
Check fetches_at_most(std::size_t most) {
    return [most](const RunResult& result, const Scratch&) {
        const std::vector<std::string> fetches =
            trace_calls(result, {"avs_get_frame", "avs_get_audio"});
        if (most == 0) {
            EXPECT_TRUE(fetches.empty()) << fetches.size() << " fetches, first: " << fetches[0];
        } else {
            EXPECT_GE(fetches.size(), 1u);
            EXPECT_LE(fetches.size(), most)
                << "fetching went on after the failure: " << fetches.back();
        }
    };
}

// Makes the case's CSV path a link to the full device.
void csv_on_full_device(const Scratch& scratch, const std::string&) {
    ASSERT_EQ(symlink("/dev/full", scratch.path("frames.csv").c_str()), 0);
}

// A run whose output cannot be written: status 16 and standard error `err`, with no more than
// `most` fetches; what reached standard output is not looked at.
Case fails_to_write(std::string name, std::string fixture, std::vector<std::string> args,
                    std::string err, std::size_t most) {
    return make_case(std::move(name), std::move(fixture), std::move(args), 16, any_stdout(),
                     std::move(err))
        .and_check(fetches_at_most(most));
}

std::vector<Case> stdout_cases() {
    // A reader that takes the Y4M header line or the 44-byte WAV header and leaves.
    const std::size_t y4m_header =
        std::string("YUV4MPEG2 W1920 H1080 F25:1 Ip A0:0 C420jpeg\n").size();
    // Matroska's header (EBML header, Segment head, Info, Tracks) goes out with the first frame;
    // without a picture, before the first block of sound.
    MkvClip big;
    big.width = 1920;
    big.height = 1080;
    MkvClip sound;
    sound.width = 0;
    sound.frames = 0;
    sound.rate = 48000;
    sound.channels = 2;
    sound.samples = 48000000;
    return {
        fails_to_write("y4m on a full device", "frames 3\n", {"--y4m", "{script}"},
                       std::string("~progress-open qlv_render 3\n") + kStdoutFailure, 0)
            .stdout_to(Output::FullDevice),
        fails_to_write("y4m with standard output closed", "frames 3\n", {"--y4m", "{script}"},
                       std::string("~progress-open qlv_render 3\n") + kStdoutFailure, 0)
            .stdout_to(Output::Closed),
        // A 3 MB frame is more than the pipe holds.
        fails_to_write("y4m into a reader that leaves after the header", kBigClip,
                       {"--y4m", "{script}"}, "", 2)
            .stdout_to(Output::ReaderLeaves, y4m_header)
            .with_stderr(ends_with(kStdoutFailure)),
        fails_to_write("wav on a full device", kLongAudio, {"--wav", "{script}"}, kStdoutFailure, 0)
            .stdout_to(Output::FullDevice),
        // Four 256 KiB chunks fill the widened pipe.
        fails_to_write("wav into a reader that leaves after the header", kLongAudio,
                       {"--wav", "{script}"}, kStdoutFailure, 6)
            .stdout_to(Output::ReaderLeaves, 44),
        fails_to_write("w64 on a full device", kLongAudio, {"--w64", "{script}"}, kStdoutFailure, 0)
            .stdout_to(Output::FullDevice),
        fails_to_write("mkv on a full device", "frames 3\n", {"--mkv", "{script}"},
                       std::string("~progress-open qlv_render 3\n") + kStdoutFailure, 1)
            .stdout_to(Output::FullDevice),
        fails_to_write("mkv with standard output closed", "frames 3\n", {"--mkv", "{script}"},
                       std::string("~progress-open qlv_render 3\n") + kStdoutFailure, 1)
            .stdout_to(Output::Closed),
        fails_to_write("mkv into a reader that leaves after the header", kBigClip,
                       {"--mkv", "{script}"}, "", 2)
            .stdout_to(Output::ReaderLeaves, mkv_header(big).size())
            .with_stderr(ends_with(kStdoutFailure)),
        fails_to_write("mkv of sound alone on a full device", kLongAudioAlone,
                       {"--mkv", "{script}"},
                       std::string("qlv_render,0,0,100.00,0.000,0.000\n") + kStdoutFailure, 0)
            .stdout_to(Output::FullDevice),
        fails_to_write("mkv of sound alone into a reader that leaves after the header",
                       kLongAudioAlone, {"--mkv", "{script}"},
                       std::string("qlv_render,0,0,100.00,0.000,0.000\n") + kStdoutFailure, 6)
            .stdout_to(Output::ReaderLeaves, mkv_header(sound).size()),
        fails_to_write("clip_info on a full device", "frames 3\n", {"--validate", "{script}"},
                       kStdoutFailure, 0)
            .stdout_to(Output::FullDevice),
        fails_to_write("clip_info with standard output closed", "frames 3\n",
                       {"--validate-real", "{script}", "{csv}"}, kStdoutFailure, 0)
            .stdout_to(Output::Closed),
        fails_to_write("info on a full device", "frames 3\n", {"--info", "{script}"},
                       kStdoutFailure, 0)
            .stdout_to(Output::FullDevice),
        fails_to_write("match line on a full device", "prop 0 qlv_source_id int 4\n",
                       {"--check-source", "4", "{script}"}, kStdoutFailure, 1)
            .stdout_to(Output::FullDevice),
        // The runner log is named after the CSV path, so the CSV goes to a full device through a
        // link in the case folder and the log stays writable: it ends with the exit line.
        fails_to_write("validation csv on a full device", "frames 3\n",
                       {"--validate", "{script}", "{csv}"},
                       "failed to write validation CSV: {csv}\n", 0)
            .given(csv_on_full_device)
            .logs(validation_log(3, {}, "exit: 16\n")),
        // The timecodes file's first line is written before the first fetch and before the
        // stream's header.
        fails_to_write("timecodes file on a full device", "frames 3\n",
                       {"--timecodes", "{dir}/timecodes.txt", "--y4m", "{script}"},
                       "failed to write timecodes file: {dir}/timecodes.txt\n", 0)
            .given([](const Scratch& scratch, const std::string&) {
                ASSERT_EQ(symlink("/dev/full", scratch.path("timecodes.txt").c_str()), 0);
            })
            .with_stdout(text("")),
        fails_to_write("timecodes file beside mkv on a full device", "frames 3\n",
                       {"--timecodes", "{dir}/timecodes.txt", "--mkv", "{script}"},
                       "failed to write timecodes file: {dir}/timecodes.txt\n", 0)
            .given([](const Scratch& scratch, const std::string&) {
                ASSERT_EQ(symlink("/dev/full", scratch.path("timecodes.txt").c_str()), 0);
            })
            .with_stdout(text("")),
    };
}

// A file that would grow past the process's file-size limit (RLIMIT_FSIZE): the write fails
// (on Linux the runner takes SIGXFSZ, which would end it, as that failure), so the run ends with
// status 16 and its message, the stream cut at the limit, and the files beside it keep the
// lines of every frame whose record went out before. The limit covers every file the process
// writes, the test frame server's trace too, which stays well below it.
std::vector<Case> file_size_cases() {
    constexpr std::uint64_t kLimit = 64 * 1024;
    const std::vector<Plane> planes = planes_of(64, 48, video_format("yv12"));
    // The header and 14 records of 4614 bytes fit, the 15th (frame 14) crosses the limit.
    const std::string stream =
        y4m_header(64, 48, "25:1", "C420jpeg") + y4m_records(frame_range(0, 15), planes);
    const std::string hashes = hashes_file(frame_range(0, 14), planar(planes));
    const std::string audio = audio_fixture(48000, kInt16.code, 2, 480000);
    const std::string wav =
        wav_header(1, 2, 48000, 2, 480000 * 4) + audio_samples(kInt16, 2, 0, 65536);
    return {
        make_case("y4m beside frame hashes past the file-size limit", "frames 100\n",
                  {"--frame-hashes", "{dir}/hashes.csv", "--y4m", "{script}"}, 16,
                  bytes(stream.substr(0, kLimit)), "")
            .with_stderr(ends_with(kStdoutFailure))
            .with_file_size_limit(kLimit)
            .and_check([hashes](const RunResult&, const Scratch& scratch) {
                EXPECT_EQ(read_file(scratch.path("hashes.csv")), hashes);
            }),
        make_case("wav past the file-size limit", audio, {"--wav", "{script}"}, 16,
                  bytes(wav.substr(0, kLimit)), kStdoutFailure)
            .with_file_size_limit(kLimit),
    };
}

class WriteFailure : public ::testing::TestWithParam<Case> {};

TEST_P(WriteFailure, EndsWithStatus16) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Stdout, WriteFailure, ::testing::ValuesIn(stdout_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(FileSizeLimit, WriteFailure, ::testing::ValuesIn(file_size_cases()),
                         CaseName());

}  // namespace
}  // namespace e2e
