// README.md is the caller's contract: its table of exit statuses must be the runner's own table
// (base/exit_status.h), and every message it lists must be what the runner prints. Each README
// message is provoked by a case of its own and compared, with its placeholders filled, with
// the message the runner wrote.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/run.h"
#include "e2e/status_messages.h"

namespace e2e {
namespace {

struct ReadmeStatus {
    int status;
    std::vector<std::string> messages;  // the backticked texts of the row
    bool usage = false;                 // the row names "the usage text"
};

// The rows of the table under "### Exit statuses".
std::vector<ReadmeStatus> readme_statuses() {
    std::vector<ReadmeStatus> rows;
    bool in_section = false;
    for (const std::string& line : split_lines(read_file(QLV_README))) {
        if (line.rfind("### ", 0) == 0) in_section = line == "### Exit statuses";
        if (!in_section || line.rfind("| ", 0) != 0) continue;
        ReadmeStatus row;
        if (std::sscanf(line.c_str(), "| %d |", &row.status) != 1) continue;  // header rows
        const std::size_t last_column = line.rfind(" | ", line.size() - 3);
        const std::string messages = line.substr(last_column + 3);
        row.usage = messages.find("the usage text") != std::string::npos;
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

// The lines of the code block under "### Command line".
std::vector<std::string> readme_command_lines() {
    std::vector<std::string> lines;
    bool in_section = false, in_block = false;
    for (const std::string& line : split_lines(read_file(QLV_README))) {
        if (line.rfind("### ", 0) == 0) in_section = line == "### Command line";
        if (!in_section) continue;
        if (line.rfind("```", 0) == 0) {
            if (in_block) break;
            in_block = true;
        } else if (in_block) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(ReadmeContract, StatusesAreTheRunnersTable) {
    std::vector<int> statuses;
    for (const ReadmeStatus& row : readme_statuses()) statuses.push_back(row.status);
    EXPECT_EQ(statuses, exit_status_numbers()) << "README's statuses, in order, once each";
}

// Every README message is a message of its status (each printf conversion standing for the
// README's placeholder), and every message of the runner's table is in the README's.
TEST(ReadmeContract, MessagesAreTheRunnersTable) {
    std::set<std::string> covered;  // formats of the table the README shows
    for (const ReadmeStatus& row : readme_statuses()) {
        for (const std::string& message : row.messages) {
            bool found = false;
            for (const StatusMessage& m : messages_of(row.status)) {
                if (matches_format(message + "\n", m.format, Fill::AnyText)) {
                    found = true;
                    covered.insert(m.format);
                }
            }
            EXPECT_TRUE(found) << "status " << row.status << ": README message \"" << message
                               << "\" is none of the runner's messages of that status";
        }
        if (row.usage) covered.insert(message::usage.format);
    }
    for (const StatusMessage& m : kStatusMessages) {
        EXPECT_EQ(covered.count(m.format), 1u)
            << "status " << exit_code(m.status) << ": the runner's message \"" << m.format
            << "\" is not in the README";
    }
}

// "The usage text" of the table, as the runner prints it, is the README's command-line block,
// line for line.
TEST(ReadmeContract, UsageTextIsTheCommandLineBlock) {
    Scratch scratch;
    const RunResult result = run_runner(scratch, RunnerStart{});  // no arguments
    EXPECT_EQ(result.status, 2);
    std::vector<std::string> usage;
    for (const std::string& line : text_lines(result.err)) {
        const std::size_t command = line.find("qlv_avs_runner");
        ASSERT_NE(command, std::string::npos) << line;
        const std::string lead = line.substr(0, command);
        EXPECT_EQ(lead, usage.empty() ? "usage: " : std::string(7, ' ')) << line;
        usage.push_back(line.substr(command));
    }
    EXPECT_EQ(usage, readme_command_lines());
}

// One README message, how to make the runner print it and what its placeholders stand for.
struct Provoked {
    std::string name;  // "status N message", for the test's name
    int status = 0;
    std::string message;
    Case run;                                 // the command line, the clip and how it starts
    std::map<std::string, std::string> fill;  // placeholder -> value ({dir}, {csv}, {lib} too)
};
std::ostream& operator<<(std::ostream& os, const Provoked& p) { return os << p.name; }

// A run of the README's provoking table: the fixture and arguments; the status and the
// message come from the README.
Case provoke(std::string fixture, std::vector<std::string> args) {
    Case r;
    r.fixture = std::move(fixture);
    r.args = std::move(args);
    r.out = any_stdout();
    return r;
}

// How to make the runner print each README message.
const std::map<std::string, std::pair<Case, std::map<std::string, std::string>>>& provoking() {
    static const std::map<std::string, std::pair<Case, std::map<std::string, std::string>>> table =
        {
            {"TEXT",
             {provoke("import error \"no function named Foo\"\n", {"--y4m", "{script}"}),
              {{"TEXT", "no function named Foo"}}}},
            {"Y4M fps numerator and denominator must be positive",
             {provoke("", {"--y4m-skip-drop", "0", "1", "{script}"}), {}}},
            {"failed to load LIBRARY. Install 64-bit AviSynth+ and make sure LIBRARY can be found.",
             {provoke("", {"--wav", "{script}"}).on_variant(""), {{"LIBRARY", "{lib}"}}}},
            // A lone surrogate in the script path, which only a Windows command line can hold.
            {"command line argument N is not valid UTF-16",
             {provoke("", {"--validate", "{script}\\uD800"}).with_utf16_command_line(),
              {{"N", "2"}}}},
            {"failed to create Avisynth environment",
             {provoke("create_env fail\n", {"--wav", "{script}"}), {}}},
            {"loaded AviSynth does not expose the frame property C API required by qelvane",
             {provoke("", {"--wav", "{script}"}).on_variant("required_only"), {}}},
            {"frame range FIRST-LAST reaches past the clip's last frame; the clip has N frames",
             {provoke("frames 10\n", {"--range", "4", "10", "--y4m", "{script}"}),
              {{"FIRST", "4"}, {"LAST", "10"}, {"N", "10"}}}},
            {"failed to set validation source mode",
             {provoke("set_var_result 0\n", {"--validate", "{script}"}), {}}},
            {"script did not return a clip",
             {provoke("import int 1\n", {"--validate", "{script}"}), {}}},
            {"unsupported Avisynth pixel format for Y4M output: PIXEL_TYPE",
             {provoke("format yuv420p10\nbits 9\n", {"--y4m", "{script}"}),
              {{"PIXEL_TYPE", "-1610285048"}}}},
            {"unsupported Avisynth frame size for Y4M output: WIDTHxHEIGHT",
             {provoke(
                  "width 0\nheight 2\nplane Y row_size 4\nplane U row_size 2\nplane V row_size 2\n",
                  {"--y4m", "{script}"}),
              {{"WIDTH", "0"}, {"HEIGHT", "2"}}}},
            {"unsupported Avisynth frame rate for Y4M output: NUM/DEN",
             {provoke("fps 25 0\n", {"--y4m", "{script}"}), {{"NUM", "25"}, {"DEN", "0"}}}},
            {"failed to get frame N",
             {provoke("fail_frame 1\n", {"--y4m", "{script}"}), {{"N", "1"}}}},
            {"failed to get frame N: TEXT",
             {provoke("fail_frame 2 \"decoder died\"\n", {"--validate", "{script}"}),
              {{"N", "2"}, {"TEXT", "decoder died"}}}},
            {"script has no audio", {provoke("", {"--wav", "{script}"}), {}}},
            {"unsupported Avisynth audio sample type for WAV output: TYPE",
             {provoke("audio_rate 48000\nsample_type 1\nchannels 2\naudio_samples 10\n",
                      {"--wav", "{script}"}),
              {{"TYPE", "1"}}}},
            {"unsupported Avisynth audio channel count for WAV output: CHANNELS",
             {provoke("audio_rate 48000\nsample_type 2\nchannels 0\naudio_samples 10\n",
                      {"--wav", "{script}"}),
              {{"CHANNELS", "0"}}}},
            {"unsupported Avisynth audio sample rate for WAV output: RATE",
             {provoke("audio_rate -8000\nsample_type 2\nchannels 2\naudio_samples 10\n",
                      {"--wav", "{script}"}),
              {{"RATE", "-8000"}}}},
            {"unsupported Avisynth audio sample count for WAV output: COUNT",
             {provoke("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples -3\n",
                      {"--wav", "{script}"}),
              {{"COUNT", "-3"}}}},
            {"WAV output would exceed RIFF size limit",
             {provoke("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples 1073741815\n",
                      {"--wav", "{script}"}),
              {}}},
            {"W64 output would exceed 64-bit size limit",
             {provoke("audio_rate 8000\nsample_type 2\nchannels 2\n"
                      "audio_samples 9223372036854775807\n",
                      {"--w64", "{script}"}),
              {}}},
            {"failed to get audio at sample N",
             {provoke("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples 70000\n"
                      "fail_audio 65536\n",
                      {"--wav", "{script}"}),
              {{"N", "65536"}}}},
            {"failed to get audio at sample N: TEXT",
             {provoke("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples 10\n"
                      "fail_audio 3 \"no disk\"\n",
                      {"--wav", "{script}"}),
              {{"N", "0"}, {"TEXT", "no disk"}}}},
            // 8191 float channels make a 2 GiB buffer, which a process with a small address space
            // cannot have (a 32-bit one never has room for it).
            {"failed to allocate audio buffer",
             {provoke("audio_rate 8000\nsample_type float\nchannels 8191\naudio_samples 10\n",
                      {"--wav", "{script}"})
                  .in_small_address_space(),
              {}}},
            {"failed to open validation CSV for writing: PATH",
             {provoke("", {"--validate", "{script}", "{dir}/missing/frames.csv"}),
              {{"PATH", "{dir}/missing/frames.csv"}}}},
            {"failed to read qelvane frame properties at frame N",
             {provoke("prop 1 _Matrix float 2.5\n", {"--validate", "{script}", "{csv}"}),
              {{"N", "1"}}}},
            {"failed to read qlv_source_id at frame 0",
             {provoke("prop 0 qlv_source_id data \"x\"\n", {"--check-source", "1", "{script}"}),
              {}}},
            {"script has no video frames",
             {provoke("frames 0\n", {"--check-source", "1", "{script}"}), {}}},
            {"frame 0 is missing qlv_source_id",
             {provoke("", {"--check-source", "1", "{script}"}), {}}},
            {"frame 0 has qlv_source_id ACTUAL, expected EXPECTED",
             {provoke("prop 0 qlv_source_id int -4\n", {"--check-source", "9", "{script}"}),
              {{"ACTUAL", "-4"}, {"EXPECTED", "9"}}}},
            {"failed to write to standard output",
             {provoke("", {"--y4m", "{script}"}).stdout_to(Output::FullDevice), {}}},
            // The CSV path is a link to the full device in the case folder.
            {"failed to write validation CSV: PATH",
             {provoke("", {"--validate", "{script}", "{csv}"})
                  .given([](const Scratch& scratch, const std::string&) {
                      ASSERT_EQ(symlink("/dev/full", scratch.path("frames.csv").c_str()), 0);
                  }),
              {{"PATH", "{csv}"}}}},
        };
    return table;
}

// Messages the runner has no way to reach on these builds: the switch to binary standard
// output cannot fail on Linux, and Wine accepts it for every standard output the tests can
// give. Their text must still be in the runner exactly as the table has it.
const std::set<std::string> kUnreachable = {"failed to set binary stdout mode"};

std::vector<Provoked> provoked_messages() {
    std::vector<Provoked> rows;
    for (const ReadmeStatus& status : readme_statuses()) {
        for (const std::string& message : status.messages) {
            Provoked p;
            p.name = "status " + std::to_string(status.status) + " " + message;
            p.status = status.status;
            p.message = message;
            const auto found = provoking().find(message);
            if (found != provoking().end()) {
                p.run = found->second.first;
                p.fill = found->second.second;
            }
            p.run.name = p.name;
            rows.push_back(p);
        }
    }
    return rows;
}

class ReadmeMessage : public ::testing::TestWithParam<Provoked> {};

TEST_P(ReadmeMessage, IsWhatTheRunnerPrints) {
    const Provoked& p = GetParam();
    if (kUnreachable.count(p.message)) {
        EXPECT_NE(read_file(target().runner).find(p.message + "\n"), std::string::npos)
            << "not in the runner";
        return;
    }
    ASSERT_TRUE(provoking().count(p.message)) << "README message without a case here";
    std::string expected = p.message;
    for (const auto& [placeholder, value] : p.fill) {
        expected = replace_all(expected, placeholder, value);
    }
    Case r = p.run;
    r.status = p.status;
    r.err = ends_with(expected + "\n");
    run_case(r);
}

INSTANTIATE_TEST_SUITE_P(ReadmeContract, ReadmeMessage, ::testing::ValuesIn(provoked_messages()),
                         CaseName());

}  // namespace
}  // namespace e2e
