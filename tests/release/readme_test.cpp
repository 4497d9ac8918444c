// README.md is the caller's contract: every status and message of its table of exit statuses
// must be what the runner prints. Each message is provoked by a case of its own and compared,
// with its placeholders filled, with the line the runner wrote.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/cases.h"

namespace e2e {
namespace {

struct StatusRow {
    int status;
    std::vector<std::string> messages;  // the backticked texts of the row
};

// The rows of the table under "### Exit statuses".
std::vector<StatusRow> readme_statuses() {
    const std::vector<std::string> lines = split_lines(read_file(QLV_README));
    std::vector<StatusRow> rows;
    bool in_section = false;
    for (const std::string& line : lines) {
        if (line.rfind("### ", 0) == 0) in_section = line == "### Exit statuses";
        if (!in_section || line.rfind("| ", 0) != 0) continue;
        StatusRow row;
        if (std::sscanf(line.c_str(), "| %d |", &row.status) != 1) continue;  // header rows
        const std::size_t last_column = line.rfind(" | ", line.size() - 3);
        const std::string messages = line.substr(last_column + 3);
        for (std::size_t at = messages.find('`'); at != std::string::npos;) {
            const std::size_t end = messages.find('`', at + 1);
            if (end == std::string::npos) break;
            row.messages.push_back(messages.substr(at + 1, end - at - 1));
            at = messages.find('`', end + 1);
        }
        rows.push_back(row);
    }
    return rows;
}

// How to make the runner print one message of the table.
struct Provoke {
    std::string fixture;
    std::vector<std::string> args;            // {script}, {dir}
    std::map<std::string, std::string> fill;  // placeholder -> value in this case
    std::string variant = "all";
    std::string stdout_path;
    bool only_win32 = false;  // the condition exists on the 32-bit build only
};

Provoke make(std::string fixture, std::vector<std::string> args,
             std::map<std::string, std::string> fill = {}) {
    Provoke p;
    p.fixture = std::move(fixture);
    p.args = std::move(args);
    p.fill = std::move(fill);
    return p;
}

Provoke with_variant(Provoke p, std::string variant) {
    p.variant = std::move(variant);
    return p;
}

Provoke with_stdout(Provoke p, std::string path) {
    p.stdout_path = std::move(path);
    return p;
}

Provoke on_win32_only(Provoke p) {
    p.only_win32 = true;
    return p;
}

const std::map<std::string, Provoke>& cases() {
    static const std::map<std::string, Provoke> table = {
        {"TEXT", make("import error \"no function named Foo\"\n", {"--y4m", "{script}"},
                      {{"TEXT", "no function named Foo"}})},
        {"Y4M fps numerator and denominator must be positive",
         make("", {"--y4m-skip-drop", "0", "1", "{script}"})},
        {"failed to load LIBRARY. Install 64-bit AviSynth+ and make sure LIBRARY can be found.",
         with_variant(make("", {"--wav", "{script}"}, {{"LIBRARY", "{lib}"}}), "")},
        {"failed to create Avisynth environment", make("create_env fail\n", {"--wav", "{script}"})},
        {"loaded AviSynth does not expose the frame property C API required by qelvane",
         with_variant(make("", {"--wav", "{script}"}), "required_only")},
        {"failed to set validation source mode",
         make("set_var_result 0\n", {"--validate", "{script}"})},
        {"script did not return a clip", make("import int 1\n", {"--validate", "{script}"})},
        {"unsupported Avisynth pixel format for Y4M output: PIXEL_TYPE",
         make("format yuv420p10\nbits 9\n", {"--y4m", "{script}"},
              {{"PIXEL_TYPE", "-1610285048"}})},
        {"unsupported Avisynth frame size for Y4M output: WIDTHxHEIGHT",
         make("width 0\nheight 2\nplane Y row_size 4\nplane U row_size 2\nplane V row_size 2\n",
              {"--y4m", "{script}"}, {{"WIDTH", "0"}, {"HEIGHT", "2"}})},
        {"unsupported Avisynth frame rate for Y4M output: NUM/DEN",
         make("fps 25 0\n", {"--y4m", "{script}"}, {{"NUM", "25"}, {"DEN", "0"}})},
        {"failed to get frame N", make("fail_frame 1\n", {"--y4m", "{script}"}, {{"N", "1"}})},
        {"failed to get frame N: TEXT",
         make("fail_frame 2 \"decoder died\"\n", {"--validate", "{script}"},
              {{"N", "2"}, {"TEXT", "decoder died"}})},
        {"script has no audio", make("", {"--wav", "{script}"})},
        {"unsupported Avisynth audio sample type for WAV output: TYPE",
         make("audio_rate 48000\nsample_type 1\nchannels 2\naudio_samples 10\n",
              {"--wav", "{script}"}, {{"TYPE", "1"}})},
        {"unsupported Avisynth audio channel count for WAV output: CHANNELS",
         make("audio_rate 48000\nsample_type 2\nchannels 0\naudio_samples 10\n",
              {"--wav", "{script}"}, {{"CHANNELS", "0"}})},
        {"unsupported Avisynth audio sample rate for WAV output: RATE",
         make("audio_rate -8000\nsample_type 2\nchannels 2\naudio_samples 10\n",
              {"--wav", "{script}"}, {{"RATE", "-8000"}})},
        {"unsupported Avisynth audio sample count for WAV output: COUNT",
         make("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples -3\n",
              {"--wav", "{script}"}, {{"COUNT", "-3"}})},
        {"WAV output would exceed RIFF size limit",
         make("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples 1073741815\n",
              {"--wav", "{script}"})},
        {"W64 output would exceed 64-bit size limit",
         make("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples 9223372036854775807\n",
              {"--w64", "{script}"})},
        {"failed to get audio at sample N",
         make("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples 70000\nfail_audio 65536\n",
              {"--wav", "{script}"}, {{"N", "65536"}})},
        {"failed to get audio at sample N: TEXT",
         make("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples 10\nfail_audio 3 \"no "
              "disk\"\n",
              {"--wav", "{script}"}, {{"N", "0"}, {"TEXT", "no disk"}})},
        // 8191 float channels make a 2 GiB buffer, which only a 32-bit process cannot have.
        {"failed to allocate audio buffer",
         on_win32_only(make("audio_rate 8000\nsample_type float\nchannels 8191\naudio_samples 10\n",
                            {"--wav", "{script}"}))},
        {"failed to open validation CSV for writing: PATH",
         make("", {"--validate", "{script}", "{dir}/missing/frames.csv"},
              {{"PATH", "{dir}/missing/frames.csv"}})},
        {"failed to read qelvane frame properties at frame N",
         make("prop 1 _Matrix float 2.5\n", {"--validate", "{script}", "{dir}/frames.csv"},
              {{"N", "1"}})},
        {"failed to read qlv_source_id at frame 0",
         make("prop 0 qlv_source_id data \"x\"\n", {"--check-source", "1", "{script}"})},
        {"script has no video frames", make("frames 0\n", {"--check-source", "1", "{script}"})},
        {"frame 0 is missing qlv_source_id", make("", {"--check-source", "1", "{script}"})},
        {"frame 0 has qlv_source_id ACTUAL, expected EXPECTED",
         make("prop 0 qlv_source_id int -4\n", {"--check-source", "9", "{script}"},
              {{"ACTUAL", "-4"}, {"EXPECTED", "9"}})},
        {"failed to write to standard output",
         with_stdout(make("", {"--y4m", "{script}"}), "/dev/full")},
        {"failed to write validation CSV: PATH",
         make("", {"--validate", "{script}", "/dev/full"}, {{"PATH", "/dev/full"}})},
    };
    return table;
}

// Messages the runner has no way to reach on these builds: the switch to binary standard
// output cannot fail on Linux, and Wine accepts it for every standard output the tests can
// give. Their text must still be in the runner exactly as the table has it.
const std::set<std::string> kUnreachable = {"failed to set binary stdout mode"};

TEST(ReadmeContract, TableListsEveryStatusOnce) {
    std::set<int> statuses;
    for (const StatusRow& row : readme_statuses()) {
        EXPECT_TRUE(statuses.insert(row.status).second)
            << "status " << row.status << " listed twice";
    }
    std::set<int> expected;
    for (int s = 0; s <= 16; ++s) expected.insert(s);
    EXPECT_EQ(statuses, expected);
}

TEST(ReadmeContract, EveryMessageIsWhatTheRunnerPrints) {
    const Target& t = target();
    const std::vector<StatusRow> rows = readme_statuses();
    ASSERT_FALSE(rows.empty()) << "no table of exit statuses in " << QLV_README;
    for (const StatusRow& row : rows) {
        for (const std::string& message : row.messages) {
            SCOPED_TRACE("status " + std::to_string(row.status) + ": " + message);
            if (kUnreachable.count(message)) {
                EXPECT_NE(read_file(t.runner).find(message + "\n"), std::string::npos)
                    << "not in the runner";
                continue;
            }
            const auto found = cases().find(message);
            ASSERT_NE(found, cases().end()) << "README message without a case here";
            const Provoke& p = found->second;
            if (p.only_win32 && t.name != "win32") {
                EXPECT_NE(read_file(t.runner).find(message + "\n"), std::string::npos)
                    << "not in the runner";
                continue;
            }
            Scratch scratch;
            const std::string script = scratch.write("clip.fixture", p.fixture);
            RunRequest request;
            request.variant = p.variant;
            request.fixture_env = script;
            request.stdout_path = p.stdout_path;
            for (const std::string& a : p.args) {
                request.args.push_back(
                    replace_all(replace_all(a, "{script}", script), "{dir}", scratch.dir()));
            }
            const RunResult result = run_runner(scratch, request);
            EXPECT_EQ(result.status, row.status) << result.err;
            std::string expected = message;
            for (const auto& [placeholder, value] : p.fill) {
                std::string v = replace_all(value, "{dir}", scratch.dir());
                v = replace_all(v, "{lib}", t.library_file_name());
                expected = replace_all(expected, placeholder, v);
            }
            bool printed = false;
            for (std::string line : split_lines(result.err)) {
                if (t.windows && !line.empty() && line.back() == '\r') line.pop_back();
                printed |= line == expected;
            }
            EXPECT_TRUE(printed) << "expected the line \"" << expected << "\"; stderr:\n"
                                 << result.err;
        }
    }
}

}  // namespace
}  // namespace e2e
