// README.md and docs/ state the caller's contract, and the runner of every build is held to
// what they say where they say it: the table of exit statuses (docs/contract.md) must be the
// runner's own table (base/exit_status.h), every message it lists is provoked by a case of its
// own and compared, with its placeholders filled, with the message the runner wrote; the usage
// block, the version line, the --info example and the Python examples of the documents are run.
// Each block is read from the section that holds it; a section or block that is not where a test
// looks for it fails that test, so that no block can move out of the tests' sight.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/decoders.h"
#include "e2e/run.h"
#include "e2e/status_messages.h"
#include "e2e/streams.h"

namespace e2e {
namespace {

// The documents, by their paths in the checkout.
const char* const kReadme = "README.md";
const char* const kContract = "docs/contract.md";
const char* const kCalling = "docs/calling.md";

std::vector<std::string> document_lines(const std::string& document) {
    return split_lines(read_file(std::string(QLV_SOURCE_DIR) + "/" + document));
}

// The lines of the section under `heading` ("## Command line") in `document`, up to the next
// heading of its level or above; none where no line outside the code blocks is that heading.
std::optional<std::vector<std::string>> section(const std::string& document,
                                                const std::string& heading) {
    const std::size_t level = heading.find(' ');
    std::optional<std::vector<std::string>> lines;
    bool in_section = false, in_block = false;
    for (const std::string& line : document_lines(document)) {
        const std::size_t hashes = line.find_first_not_of('#');
        if (!in_block && hashes > 0 && hashes <= level && hashes < line.size() &&
            line[hashes] == ' ') {
            in_section = line == heading;
            if (in_section) lines.emplace();
            continue;
        }
        if (line.rfind("```", 0) == 0) in_block = !in_block;
        if (in_section) lines->push_back(line);
    }
    return lines;
}

// The lines of the `index`-th code block (from 0) in the section under `heading` of
// `document`. A section or block that is not there fails the calling test, naming it.
std::vector<std::string> code_block(const std::string& document, const std::string& heading,
                                    std::size_t index = 0) {
    const std::optional<std::vector<std::string>> lines = section(document, heading);
    if (!lines) {
        ADD_FAILURE() << document << " has no section \"" << heading << "\"";
        return {};
    }
    std::vector<std::vector<std::string>> blocks;
    bool in_block = false;
    for (const std::string& line : *lines) {
        if (line.rfind("```", 0) == 0) {
            if (!in_block) blocks.emplace_back();
            in_block = !in_block;
        } else if (in_block) {
            blocks.back().push_back(line);
        }
    }
    if (index >= blocks.size()) {
        ADD_FAILURE() << document << ", section \"" << heading << "\": no code block " << index
                      << " (it has " << blocks.size() << ")";
        return {};
    }
    return blocks[index];
}

// The backticked texts of a table cell, in order.
std::vector<std::string> backticked(const std::string& cell) {
    std::vector<std::string> texts;
    for (std::size_t at = cell.find('`'); at != std::string::npos;) {
        const std::size_t end = cell.find('`', at + 1);
        if (end == std::string::npos) break;
        texts.push_back(cell.substr(at + 1, end - at - 1));
        at = cell.find('`', end + 1);
    }
    return texts;
}

const char* const kStatusHeading = "## Exit statuses";

struct ReadmeStatus {
    int status;
    std::vector<std::string> messages;  // the backticked texts of the row
    bool usage = false;                 // the row names "the usage text"
};

// The rows of the table of exit statuses; none where the section is missing (the test
// StatusesAreTheRunnersTable fails then).
std::vector<ReadmeStatus> readme_statuses() {
    std::vector<ReadmeStatus> rows;
    const std::vector<std::string> lines =
        section(kContract, kStatusHeading).value_or(std::vector<std::string>());
    for (const std::string& line : lines) {
        if (line.rfind("| ", 0) != 0) continue;
        ReadmeStatus row;
        if (std::sscanf(line.c_str(), "| %d |", &row.status) != 1) continue;  // header rows
        const std::size_t last_column = line.rfind(" | ", line.size() - 3);
        const std::string messages = line.substr(last_column + 3);
        row.usage = messages.find("the usage text") != std::string::npos;
        row.messages = backticked(messages);
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> readme_command_lines() { return code_block(kContract, "## Command line"); }

TEST(ReadmeContract, StatusesAreTheRunnersTable) {
    ASSERT_TRUE(section(kContract, kStatusHeading))
        << kContract << " has no \"" << kStatusHeading << "\"";
    std::vector<int> statuses;
    for (const ReadmeStatus& row : readme_statuses()) statuses.push_back(row.status);
    EXPECT_EQ(statuses, exit_status_numbers()) << "the table's statuses, in order, once each";
}

// Every message of the status table is a message of its status (each printf conversion standing
// for the table's placeholder), and every message of the runner's table is in the document's.
TEST(ReadmeContract, MessagesAreTheRunnersTable) {
    std::set<std::string> covered;  // formats of the runner's table that the document shows
    for (const ReadmeStatus& row : readme_statuses()) {
        for (const std::string& message : row.messages) {
            bool found = false;
            for (const StatusMessage& m : messages_of(row.status)) {
                if (matches_format(message + "\n", m.format, Fill::AnyText)) {
                    found = true;
                    covered.insert(m.format);
                }
            }
            EXPECT_TRUE(found) << "status " << row.status << ": message \"" << message
                               << "\" is none of the runner's messages of that status";
        }
        if (row.usage) covered.insert(message::usage.format);
    }
    for (const StatusMessage& m : kStatusMessages) {
        EXPECT_EQ(covered.count(m.format), 1u)
            << "status " << exit_code(m.status) << ": the runner's message \"" << m.format
            << "\" is not in " << kContract;
    }
}

// "The usage text" of the status table, as the runner prints it, is the command-line block,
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

// The version line the contract shows is the runner's for the x86-64 Windows build, and each
// build prints it with its own name.
TEST(ReadmeContract, VersionLine) {
    const std::vector<std::string> example = code_block(kContract, "## Command line", 1);
    ASSERT_EQ(example.size(), 1u);
    EXPECT_EQ(example[0], "qlv_avs_runner " QLV_VERSION " (windows x86-64)");
    Scratch scratch;
    RunnerStart start;
    start.args = {"--version"};
    const RunResult result = run_runner(scratch, start);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(text_lines(result.out),
              std::vector<std::string>{"qlv_avs_runner " QLV_VERSION " (" +
                                       std::string(target().target_name()) + ")"});
    EXPECT_TRUE(result.err.empty()) << result.err;
}

// The --info example is what the runner prints for that clip: both lines, field for field.
TEST(ReadmeContract, InfoExample) {
    const std::vector<std::string> example = code_block(kContract, "## Probing a clip: `--info`");
    ASSERT_EQ(example.size(), 2u);
    Scratch scratch;
    RunnerStart start;
    start.args = {scratch.write("clip.fixture",
                                "width 1920\nheight 1080\nformat yuv420p10\nframes 12345\n"
                                "fps 24000 1001\naudio_rate 48000\nsample_type float\n"
                                "channels 6\naudio_samples 24714690\nchannel_mask_known 1\n"
                                "channel_mask 63\n")};
    start.args.insert(start.args.begin(), "--info");
    const RunResult result = run_runner(scratch, start);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(text_lines(result.out), example);
}

// The Python example of "Calling the runner", run as a caller runs it: against this build's
// runner (under Wine for the Windows builds), with a stream larger than any pipe holds and
// progress lines on the way, then with a script error whose text spans two lines. A caller
// copies the example: its own memory must not grow with the stream, so the example runs inside
// a Python that then prints its peak resident size.
TEST(ReadmeContract, PythonExampleReadsBothStreamsAndTheStatus) {
    const Target& t = target();
    std::string code;
    for (const std::string& line : code_block(kCalling, "# Calling the runner"))
        code += line + "\n";
    ASSERT_NE(code.find("def run_worker("), std::string::npos) << "no Python example found";
    Scratch scratch;
    const std::string example = scratch.write("example.py", code);
    struct Row {
        std::string fixture;
        std::vector<std::string> args;
        std::string first_line_start, first_line_end;
        std::vector<std::string> messages;
    };
    // 100 frames of 3 MB: 311 MB, far beyond what the pipes hold, and beyond what a caller may
    // keep.
    const Row rows[] = {
        {"width 1920\nheight 1080\npattern static\nframes 100\n",
         {"--y4m"},
         "status 0, 311040645 bytes, ",
         " progress lines, last 100",
         {}},
        {"import error \"Script error: there is no function named Foo\\n(clip.avs, line 3)\"\n",
         {"--validate"},
         "status 1, 0 bytes, 0 progress lines, last none",
         "",
         {"message: Script error: there is no function named Foo", "message: (clip.avs, line 3)"}},
    };
    // The example as `python3 example.py ARGUMENTS...` runs it, then the peak resident size of
    // the Python that ran it, in KiB, on a line of its own: VmHWM, the peak of the memory it
    // mapped itself. Not getrusage's ru_maxrss, which Linux keeps across the exec: it would count
    // the forked copy of this test program (beyond the limit below under the sanitizers).
    const std::string peak_of_example =
        "import runpy, sys\n"
        "sys.argv = sys.argv[1:]\n"
        "runpy.run_path(sys.argv[0], run_name='__main__')\n"
        "status = open('/proc/self/status').read()\n"
        "print('peak_rss_kib', status.split('VmHWM:')[1].split()[0])\n";
    const long kPeakLimitKib = 100 * 1024;
    for (const Row& row : rows) {
        Process p;
        p.argv = {"python3", "-c", peak_of_example, example};
        if (t.windows) {
            p.argv.push_back(t.wine);
            p.environment.emplace_back("WINEPATH", wine_path(t.fakeavs + "/all"));
        } else {
            p.environment.emplace_back("LD_LIBRARY_PATH", t.fakeavs + "/all");
        }
        p.argv.push_back(t.runner);
        p.argv.insert(p.argv.end(), row.args.begin(), row.args.end());
        p.argv.push_back(scratch.write("clip.fixture", row.fixture));
        p.unset = {"QLV_FAKEAVS_FIXTURE", "QLV_FAKEAVS_TRACE", "WINEPATH"};
        p.stdout_path = scratch.path("example.out");
        p.stderr_path = scratch.path("example.err");
        ASSERT_EQ(spawn(p).status, 0) << read_file(p.stderr_path);
        std::vector<std::string> lines = split_lines(read_file(p.stdout_path));
        ASSERT_EQ(lines.size(), row.messages.size() + 2) << read_file(p.stdout_path);
        long peak_kib = 0;
        ASSERT_EQ(std::sscanf(lines.back().c_str(), "peak_rss_kib %ld", &peak_kib), 1)
            << lines.back();
        EXPECT_LT(peak_kib, kPeakLimitKib) << "the example kept what it read";
        lines.pop_back();
        EXPECT_TRUE(starts_with(lines[0], row.first_line_start)) << lines[0];
        EXPECT_EQ(lines[0].substr(lines[0].size() - row.first_line_end.size()), row.first_line_end);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), row.messages);
    }
}

// README's table of forms names every form of the usage text, in its order: a new form or
// option shows on the front page.
TEST(ReadmeContract, FormsTableNamesEveryForm) {
    const std::optional<std::vector<std::string>> forms = section(kReadme, "## Forms");
    ASSERT_TRUE(forms) << kReadme << " has no \"## Forms\"";
    std::vector<std::string> listed;
    for (const std::string& line : *forms) {
        const std::vector<std::string> texts = backticked(line.substr(0, line.find(" | ")));
        if (line.rfind("| `", 0) == 0 && !texts.empty()) {
            listed.push_back(texts[0].substr(0, texts[0].find(' ')));
        }
    }
    std::vector<std::string> usage;
    for (const std::string& line : readme_command_lines()) {
        const std::size_t word = line.find(' ') + 1;
        usage.push_back(line.substr(word, line.find(' ', word) - word));
    }
    ASSERT_EQ(usage.size(), 15u);
    EXPECT_EQ(listed, usage);
}

// README's probe, run as a caller runs it: `python3 probe.py script.avs` with the runner on
// PATH (for a Windows build, a command of that name that starts it under Wine). It prints the
// clip's size, length and rate where the runner ends with 0, and otherwise ends with the
// runner's status and message.
TEST(ReadmeContract, ProbeExampleChecksTheStatus) {
    const Target& t = target();
    std::string code;
    for (const std::string& line : code_block(kReadme, "## Calling the runner")) {
        code += line + "\n";
    }
    ASSERT_NE(code.find("\"--info\""), std::string::npos) << "no probe found";
    Scratch scratch;
    const std::string example = scratch.write("probe.py", code);
    const std::string bin = scratch.path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    if (t.windows) {
        const std::string command = scratch.write(
            "bin/qlv_avs_runner", "#!/bin/sh\nexec '" + t.wine + "' '" + t.runner + "' \"$@\"\n");
        ASSERT_EQ(chmod(command.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(symlink(t.runner.c_str(), (bin + "/qlv_avs_runner").c_str()), 0);
    }
    struct Row {
        std::string fixture;
        int status;
        std::string out, err;
    };
    const Row rows[] = {
        {"width 1920\nheight 1080\nframes 100\nfps 25 1\n", 0,
         "1920x1080, 100 frames at 25/1 fps\n", ""},
        {"width 640\nheight 480\nframes 12345\nfps 24000 1001\n", 0,
         "640x480, 12345 frames at 24000/1001 fps\n", ""},
        {"import error \"Script error: there is no function named Foo\"\n", 1, "",
         "status 1: Script error: there is no function named Foo\n"},
        {"import int 1\n", 1, "", "status 3: script did not return a clip\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        Process p;
        p.argv = {"python3", example, scratch.write("clip.fixture", row.fixture)};
        p.environment.emplace_back("PATH", bin + ":" + getenv("PATH"));
        if (t.windows) {
            p.environment.emplace_back("WINEPATH", wine_path(t.fakeavs + "/all"));
        } else {
            p.environment.emplace_back("LD_LIBRARY_PATH", t.fakeavs + "/all");
        }
        p.unset = {"QLV_FAKEAVS_FIXTURE", "QLV_FAKEAVS_TRACE", "WINEPATH"};
        p.stdout_path = scratch.path("probe.out");
        p.stderr_path = scratch.path("probe.err");
        EXPECT_EQ(spawn(p).status, row.status);
        EXPECT_EQ(read_file(p.stdout_path), row.out);
        EXPECT_EQ(read_file(p.stderr_path), row.err);
    }
}

// "ms.dddddd" of a timecodes line as whole nanoseconds.
long long line_nanoseconds(const std::string& line) {
    const std::size_t point = line.find('.');
    return std::stoll(line.substr(0, point)) * 1000000 + std::stoll(line.substr(point + 1));
}

// The contract's join of the timecodes files of consecutive ranges, run as a caller runs it: on a
// variable-rate clip, with dropped frames at the ranges' edges, the three files it joins are
// the whole clip's file byte for byte. On this clip, adding each range's start to its rounded
// times (what the lines alone allow) gives another file: the join must use the exact
// durations.
// The text of the file NAME that a run on `fixture` with `args` writes (they name it as
// {dir}/NAME); the run ends with status 0.
std::string file_of_run(const std::string& fixture, const std::string& name,
                        std::vector<std::string> args) {
    Case run;
    run.name = name;
    run.fixture = fixture;
    run.args = std::move(args);
    run.status = 0;
    run.out = any_stdout();
    run.err = any_stderr();
    std::string text;
    run = run.and_check([&text, name](const RunResult&, const Scratch& folder) {
        text = read_file(folder.path(name));
    });
    run_case(run);
    return text;
}

TEST(ReadmeContract, TimecodesJoinExample) {
    std::string code;
    for (const std::string& line :
         code_block(kContract, "## Variable-rate sources: `--timecodes`", 1)) {
        code += line + "\n";
    }
    ASSERT_NE(code.find("def join_timecodes("), std::string::npos) << "no Python example found";
    // 12 frames at 60000/1001, two of 1001/30000 s and one of 1/25 s.
    const std::string fixture =
        "width 4\nheight 2\nframes 12\nfps 60000 1001\n"
        "prop 1 _DurationNum int 1001\nprop 1 _DurationDen int 30000\n"
        "prop 6 _DurationNum int 1001\nprop 6 _DurationDen int 30000\n"
        "prop 7 _DurationNum int 1\nprop 7 _DurationDen int 25\n"
        "prop 3 qlv_drop_frame int 1\nprop 8-9 qlv_drop_frame int 1\n";
    const int ranges[3][2] = {{0, 3}, {4, 8}, {9, 11}};
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"--y4m", "{script}"},
          std::vector<std::string>{"--y4m-skip-drop", "60000", "1001", "{script}"}}) {
        SCOPED_TRACE(form[0]);
        Scratch scratch;
        const std::string example = scratch.write("join_timecodes.py", code);
        auto timecodes_of = [&](const std::string& name, std::vector<std::string> args) {
            args.insert(args.begin(), {"--timecodes", "{dir}/" + name});
            args.insert(args.end(), form.begin(), form.end());
            return file_of_run(fixture, name, args);
        };
        const std::string whole = timecodes_of("whole.txt", {});
        std::vector<std::string> parts;
        std::vector<std::string> part_paths;
        for (const auto& range : ranges) {
            const std::string name = "part" + std::to_string(parts.size() + 1) + ".txt";
            parts.push_back(timecodes_of(
                name, {"--range", std::to_string(range[0]), std::to_string(range[1])}));
            part_paths.push_back(scratch.path(name));
            scratch.write(name, parts.back());
        }
        Process p;
        p.argv = {"python3", example, scratch.path("joined.txt")};
        p.argv.insert(p.argv.end(), part_paths.begin(), part_paths.end());
        p.stdout_path = scratch.path("join.out");
        p.stderr_path = scratch.path("join.err");
        ASSERT_EQ(spawn(p).status, 0) << read_file(p.stderr_path);
        EXPECT_EQ(read_file(scratch.path("joined.txt")), whole);

        // The naive join: the whole file's time of the second range's first frame (kept in
        // both forms) added to that range's own rounded times.
        const std::vector<std::string> whole_lines = split_lines(whole);
        const std::vector<std::string> second = split_lines(parts[1]);
        const bool skip = form[0] == "--y4m-skip-drop";
        const long long offset = line_nanoseconds(whole_lines[skip ? 4 : 5]);  // frame 4
        std::vector<long long> naive, exact;
        for (const std::string& line : second) {
            if (!line.empty() && line[0] != '#') naive.push_back(offset + line_nanoseconds(line));
        }
        for (std::size_t i = 0; i < naive.size(); ++i) {
            exact.push_back(line_nanoseconds(whole_lines[(skip ? 4 : 5) + i]));
        }
        EXPECT_NE(naive, exact) << "on this clip the naive join must fail";
    }
}

// The contract's example of a frame hashes file is the file the runner writes for the clip it
// describes: three 8x4 frames at 30000/1001, the last lasting 1001/60000, with 4800 sample
// frames of 48 kHz stereo sound.
TEST(ReadmeContract, FrameHashesExampleIsTheRunnersFile) {
    std::string example;
    for (const std::string& line : code_block(kContract, "## Frame hashes: `--frame-hashes`")) {
        example += line + "\n";
    }
    ASSERT_EQ(example.rfind("frame,picture_xxh3_128,", 0), 0u) << example;
    const std::string fixture =
        "width 8\nheight 4\nframes 3\nfps 30000 1001\naudio_rate 48000\nsample_type int16\n"
        "channels 2\naudio_samples 4800\nprop 2 _DurationNum int 1001\n"
        "prop 2 _DurationDen int 60000\n";
    EXPECT_EQ(file_of_run(fixture, "hashes.csv",
                          {"--frame-hashes", "{dir}/hashes.csv", "--validate-real", "{script}"}),
              example);
}

// The contract's join of Matroska chunks, run as the document gives it: its command with its
// whole.mkv and partN.mkv named after the case's files, on --mkv runs of as many consecutive
// ranges as it joins, into files as a caller keeps them. The joined file has the linear --mkv
// run's frames (framemd5), every frame's packet at the linear run's time within a nanosecond
// for each join before it, every sample, and each block of sound within a nanosecond a join of
// its first sample's time: for a clip of one rate and for a variable-rate clip with sound,
// whose chunks' sound and frames end at different times.
TEST(ReadmeContract, MatroskaJoinExample) {
    const std::vector<std::string> block = code_block(kContract, "## Matroska: `--mkv`");
    ASSERT_EQ(block.size(), 1u) << "one command";
    std::vector<std::string> words;
    for (std::size_t at = 0; at < block[0].size();) {
        const std::size_t end = std::min(block[0].find(' ', at), block[0].size());
        if (end > at) words.push_back(block[0].substr(at, end - at));
        at = end + 1;
    }
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words[0], "mkvmerge") << block[0];
    std::size_t parts = 0;
    for (const std::string& word : words) parts += starts_with(word, "part");
    ASSERT_GE(parts, 2u) << block[0];
    const JoinCommand command = [words](const std::string& joined,
                                        const std::vector<std::string>& chunks) {
        std::vector<std::string> argv;
        for (const std::string& word : words) {
            if (word == "whole.mkv") {
                argv.push_back(joined);
            } else if (starts_with(word, "part")) {
                // partN.mkv: the Nth chunk.
                const std::size_t n = std::stoul(word.substr(4));
                EXPECT_EQ(word, "part" + std::to_string(n) + ".mkv");
                argv.push_back(n >= 1 && n <= chunks.size() ? chunks[n - 1] : word);
            } else {
                argv.push_back(word);
            }
        }
        return argv;
    };
    // Ranges that join inside the 60000/1001 stretch (frames 2 to 5) and after the pause of a
    // tenth of a second (frame 6).
    const std::vector<std::pair<int, int>> three = {{0, 2}, {3, 6}, {7, 11}};
    ASSERT_EQ(parts, three.size()) << "the ranges below are for the command's parts";
    MkvClip constant = variable_rate_with_sound();
    constant.durations.clear();
    const Join exact = {0, 1, 1, 1};
    for (const MkvClip& clip : {variable_rate_with_sound(), constant}) {
        SCOPED_TRACE(clip.durations.empty() ? "one rate" : "variable rate");
        run_case(mkv_join_case("join", clip, three, command, exact));
    }
}

// The calling guide's check of chunks against a linear pass, run as a caller runs it: the
// reference from a linear --validate-real pass, the chunks as --y4m runs of --range, of a clip
// with sound through a source that gives other frames after a seek up to its next key frame
// (seek_drift). The chunks that start at a key frame match; each other one is named by its first
// frame and its picture; chunks rendered from a clip with other sound or with a frame of another
// duration are named by the first frame where that shows, and a chunk file changed at one frame
// by that frame.
TEST(ReadmeContract, FrameHashesExampleNamesTheFirstFrameThatDiffers) {
    std::string code;
    for (const std::string& line :
         code_block(kCalling, "## Checking chunks against a linear pass: `--frame-hashes`")) {
        code += line + "\n";
    }
    ASSERT_NE(code.find("def first_difference("), std::string::npos) << "no Python example found";
    const std::string clip =
        "width 8\nheight 4\nframes 20\nseek_drift 5\naudio_rate 48000\n"
        "sample_type int16\naudio_samples 38400\n";
    const std::string fixture = clip + "channels 2\n";
    Scratch scratch;
    const std::string example = scratch.write("check_chunk.py", code);
    auto hashes_of = [&](const std::string& name, std::vector<std::string> args,
                         const std::string& of = "") {
        args.insert(args.begin(), {"--frame-hashes", "{dir}/" + name});
        return scratch.write(name, file_of_run(of.empty() ? fixture : of, name, args));
    };
    auto check = [&](const std::string& chunk) {
        Process p;
        p.argv = {"python3", example, scratch.path("reference.csv"), chunk};
        p.stdout_path = scratch.path("check.out");
        p.stderr_path = scratch.path("check.err");
        const int status = spawn(p).status;
        EXPECT_EQ(read_file(p.stderr_path), "");
        return std::to_string(status) + " " + read_file(p.stdout_path);
    };
    hashes_of("reference.csv", {"--validate-real", "{script}"});
    struct Row {
        int first, last;
        std::string verdict;  // the status and what the example prints
    };
    const Row rows[] = {
        {0, 4, "0 frames 0 to 4 match\n"},         {5, 9, "0 frames 5 to 9 match\n"},
        {7, 12, "1 frame 7 differs: picture\n"},   {10, 19, "0 frames 10 to 19 match\n"},
        {13, 16, "1 frame 13 differs: picture\n"}, {19, 19, "1 frame 19 differs: picture\n"},
    };
    for (const Row& row : rows) {
        const std::string range = std::to_string(row.first) + "-" + std::to_string(row.last);
        SCOPED_TRACE(range);
        const std::string chunk = hashes_of(
            "chunk" + range + ".csv",
            {"--range", std::to_string(row.first), std::to_string(row.last), "--y4m", "{script}"});
        EXPECT_EQ(check(chunk), row.verdict);
    }
    // Chunks of other clips, from a key frame: sound of three channels, and frame 12 lasting a
    // tenth of a second.
    const std::vector<std::string> chunk = {"--range", "10", "14", "--y4m", "{script}"};
    EXPECT_EQ(check(hashes_of("other_sound.csv", chunk, clip + "channels 3\n")),
              "1 frame 10 differs: sample span\n");
    EXPECT_EQ(
        check(hashes_of("other_duration.csv", chunk,
                        fixture + "prop 12 _DurationNum int 1\nprop 12 _DurationDen int 10\n")),
        "1 frame 12 differs: duration\n");
    // A frame the reference does not hold differs in every part: a chunk of a clip one frame
    // longer, whose other frames match.
    EXPECT_EQ(check(hashes_of("longer.csv", {"--range", "15", "20", "--y4m", "{script}"},
                              fixture + "frames 21\n")),
              "1 frame 20 differs: picture, sample span, duration\n");
    // A difference inside a chunk that matches at its start: the frame it is at.
    std::string changed = read_file(scratch.path("chunk5-9.csv"));
    const std::size_t line = changed.find("\n8,");
    ASSERT_NE(line, std::string::npos) << changed;
    changed[line + 4] = changed[line + 4] == '0' ? '1' : '0';
    EXPECT_EQ(check(scratch.write("changed.csv", changed)), "1 frame 8 differs: picture\n");
}

// Values of placeholders that only the target under test knows, and one that stands for any
// text.
const char* const kRunnerFolder = "<the runner's folder>";
const char* const kSystemFolder = "<the system folder>";

std::string known_value(const std::string& value) {
    const Target& t = target();
    if (value == kRunnerFolder) return wine_path(t.runner.substr(0, t.runner.rfind('/') + 1));
    if (value == kSystemFolder) return t.system_folder();
    return value;
}

// Whether a line is the pattern, each '*' of it standing for any text.
bool matches_pattern(const std::string& line, const std::string& pattern) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return line == pattern;
    if (line.compare(0, star, pattern, 0, star) != 0) return false;
    for (std::size_t at = star; at <= line.size(); ++at) {
        if (matches_pattern(line.substr(at), pattern.substr(star + 1))) return true;
    }
    return false;
}

// One message of the status table, how to make the runner print it and what its placeholders
// stand for.
struct Provoked {
    std::string name;  // "status N message", for the test's name
    int status = 0;
    std::string message;
    Case run;                                 // the command line, the clip and how it starts
    std::map<std::string, std::string> fill;  // placeholder -> value ({dir}, {csv}, {lib} too)
};
std::ostream& operator<<(std::ostream& os, const Provoked& p) { return os << p.name; }

// A run of the provoking table below: the fixture and arguments; the status and the message
// come from the status table.
Case provoke(std::string fixture, std::vector<std::string> args) {
    Case r;
    r.fixture = std::move(fixture);
    r.args = std::move(args);
    r.out = any_stdout();
    return r;
}

// How to make the runner print each message of the status table.
const std::map<std::string, std::pair<Case, std::map<std::string, std::string>>>& provoking() {
    static const std::map<std::string, std::pair<Case, std::map<std::string, std::string>>> table =
        {
            {"TEXT",
             {provoke("import error \"no function named Foo\"\n", {"--y4m", "{script}"}),
              {{"TEXT", "no function named Foo"}}}},
            {"Y4M fps numerator and denominator must be positive",
             {provoke("", {"--y4m-skip-drop", "0", "1", "{script}"}), {}}},
            {"failed to load LIBRARY. Install WIDTH AviSynth+ and make sure LIBRARY can be found.",
             {provoke("", {"--wav", "{script}"}).on_variant(""),
              {{"LIBRARY", "{lib}"}, {"WIDTH", "{width}"}}}},
            // Wine puts folders of its own on PATH: its part is any text here (the end-to-end
            // cases of the library search check it).
            {"looked for LIBRARY beside the runner in RUNNER_FOLDER, in the system folder "
             "SYSTEM_FOLDER and in the absolute folders of PATH: PATH_FOLDERS",
             {provoke("", {"--wav", "{script}"})
                  .on_variant("")
                  .on_windows_only("the Linux build leaves the search to the dynamic loader"),
              {{"LIBRARY", "{lib}"},
               {"RUNNER_FOLDER", kRunnerFolder},
               {"SYSTEM_FOLDER", kSystemFolder},
               {"PATH_FOLDERS", "*"}}}},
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
            {"frame range FIRST-LAST starts after it ends",
             {provoke("", {"--range", "20", "10", "--y4m", "{script}"}),
              {{"FIRST", "20"}, {"LAST", "10"}}}},
            {"standard output is a terminal: redirect the stream to a file or pipe it into a "
             "program",
             {provoke("", {"--mkv", "{script}"}).stdout_to(Output::Terminal), {}}},
            {"OUTPUT PATH and OTHER_OUTPUT OTHER_PATH are the same file",
             {provoke("", {"--frame-hashes", "{dir}/same.txt", "--timecodes", "{dir}/same.txt",
                           "--mkv", "{script}"}),
              {{"OUTPUT", "timecodes file"},
               {"PATH", "{dir}/same.txt"},
               {"OTHER_OUTPUT", "frame hashes file"},
               {"OTHER_PATH", "{dir}/same.txt"}}}},
            {"OUTPUT PATH and standard output are the same file",
             {provoke("", {"--frame-hashes", "{stdout}", "--mkv", "{script}"}),
              {{"OUTPUT", "frame hashes file"}, {"PATH", "{stdout}"}}}},
            {"failed to set validation source mode",
             {provoke("set_var_result 0\n", {"--validate", "{script}"}), {}}},
            {"script argument is not NAME=VALUE: TEXT",
             {provoke("", {"--arg", "count", "--info", "{script}"}), {{"TEXT", "count"}}}},
            {"script argument name is not a script identifier: \"NAME\"",
             {provoke("", {"--arg", "1x=2", "--info", "{script}"}), {{"NAME", "1x"}}}},
            {"script argument given twice: NAME",
             {provoke("", {"--arg", "a=1", "--arg", "A=2", "--y4m", "{script}"}), {{"NAME", "A"}}}},
            {"script argument name is reserved for the runner: NAME",
             {provoke("", {"--arg", "qlv_validation_blank=1", "--validate", "{script}"}),
              {{"NAME", "qlv_validation_blank"}}}},
            {"script argument NAME is already a global variable of the frame server",
             {provoke("", {"--arg", "LOG_ERROR=1", "--info", "{script}"}),
              {{"NAME", "LOG_ERROR"}}}},
            {"failed to set script argument NAME",
             {provoke("set_global_var_result -1\n", {"--arg", "x=1", "--info", "{script}"}),
              {{"NAME", "x"}}}},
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
            // The frame server's name of the format.
            {"unsupported Avisynth pixel format for Matroska output: PIXEL_TYPE",
             {provoke("format yuv420ps\n", {"--mkv", "{script}"}), {{"PIXEL_TYPE", "YUV420PS"}}}},
            {"unsupported Avisynth frame size for Matroska output: WIDTHxHEIGHT",
             {provoke("width 4\nheight 0\n", {"--mkv", "{script}"}),
              {{"WIDTH", "4"}, {"HEIGHT", "0"}}}},
            {"unsupported Avisynth frame rate for Matroska output: NUM/DEN",
             {provoke("fps 0 1\n", {"--mkv-skip-drop", "{script}"}), {{"NUM", "0"}, {"DEN", "1"}}}},
            {"script has neither video nor audio for Matroska output",
             {provoke("width 0\nheight 2\n", {"--mkv", "{script}"}), {}}},
            // A pixel type no format has, which the format queries do not name either.
            {"unsupported Avisynth pixel format for frame hashes: PIXEL_TYPE",
             {provoke("pixel_type 16\nis_420 0\nis_yv12 0\n",
                      {"--frame-hashes", "{dir}/h.csv", "--validate", "{script}"}),
              {{"PIXEL_TYPE", "16"}}}},
            {"unsupported frame rate for nanosecond times: NUM/DEN, a frame lasts less than 1 ns",
             {provoke("fps 4294967295 1\n", {"--mkv", "{script}"}),
              {{"NUM", "4294967295"}, {"DEN", "1"}}}},
            {"unsupported frame rate for nanosecond times: NUM/DEN, frame N ends past "
             "9223372036854775807 ns",
             {provoke("frames 5\nfps 1 4294967295\n",
                      {"--timecodes", "{dir}/t.txt", "--y4m", "{script}"}),
              {{"NUM", "1"}, {"DEN", "4294967295"}, {"N", "4"}}}},
            {"unsupported frame duration at frame N: NUM/DEN s is less than 1 ns",
             {provoke("prop 1 _DurationNum int 1\nprop 1 _DurationDen int 1000000001\n",
                      {"--mkv", "{script}"}),
              {{"N", "1"}, {"NUM", "1"}, {"DEN", "1000000001"}}}},
            {"unsupported frame time at frame N: the frame ends past 9223372036854775807 ns",
             {provoke("prop 1 _DurationNum int 9223372037\nprop 1 _DurationDen int 1\n",
                      {"--timecodes", "{dir}/t.txt", "--mkv-skip-drop", "{script}"}),
              {{"N", "1"}}}},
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
            {"unsupported Avisynth audio sample type for Matroska output: TYPE",
             {provoke("audio_rate 48000\nsample_type 1\nchannels 2\naudio_samples 10\n",
                      {"--mkv", "{script}"}),
              {{"TYPE", "1"}}}},
            {"unsupported Avisynth audio channel count for Matroska output: CHANNELS",
             {provoke("audio_rate 48000\nsample_type 2\nchannels 0\naudio_samples 10\n",
                      {"--mkv", "{script}"}),
              {{"CHANNELS", "0"}}}},
            {"unsupported Avisynth audio sample rate for Matroska output: RATE",
             {provoke("audio_rate -8000\nsample_type 2\nchannels 2\naudio_samples 10\n",
                      {"--mkv", "{script}"}),
              {{"RATE", "-8000"}}}},
            {"unsupported Avisynth audio sample count for Matroska output: COUNT",
             {provoke("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples -3\n",
                      {"--mkv", "{script}"}),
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
            // cannot have.
            {"failed to allocate audio buffer",
             {provoke("audio_rate 8000\nsample_type float\nchannels 8191\naudio_samples 10\n",
                      {"--wav", "{script}"})
                  .in_small_address_space(),
              {}}},
            // The frame server takes all the memory there is after the first fetch: the
            // Matroska header, the runner's own, cannot be made.
            {"failed to allocate memory in the runner",
             {provoke("exhaust_memory 0\n", {"--mkv", "{script}"})
                  .in_small_address_space()
                  .on_linux_only(kExhaustedUnderWine),
              {}}},
            {"failed to open validation CSV for writing: PATH",
             {provoke("", {"--validate", "{script}", "{dir}/missing/frames.csv"}),
              {{"PATH", "{dir}/missing/frames.csv"}}}},
            {"failed to open timecodes file for writing: PATH",
             {provoke("", {"--timecodes", "{dir}/missing/t.txt", "--y4m", "{script}"}),
              {{"PATH", "{dir}/missing/t.txt"}}}},
            {"failed to open frame hashes file for writing: PATH",
             {provoke("", {"--frame-hashes", "{dir}/missing/h.csv", "--mkv", "{script}"}),
              {{"PATH", "{dir}/missing/h.csv"}}}},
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
            {"frame server ended abnormally while loading LIBRARY: CAUSE",
             {provoke("crash load exit\n", {"--info", "{script}"}),
              {{"LIBRARY", "{lib}"}, {"CAUSE", "exit()"}}}},
            {"frame server ended abnormally during import: CAUSE",
             {provoke("crash import exit\n", {"--info", "{script}"}), {{"CAUSE", "exit()"}}}},
            {"frame server ended abnormally at frame N: CAUSE",
             {provoke("crash frame 1 exit\n", {"--y4m", "{script}"}),
              {{"N", "1"}, {"CAUSE", "exit()"}}}},
            {"frame server ended abnormally at audio sample N: CAUSE",
             {provoke("audio_rate 8000\nsample_type 2\nchannels 2\naudio_samples 10\n"
                      "crash audio 3 exit\n",
                      {"--wav", "{script}"}),
              {{"N", "0"}, {"CAUSE", "exit()"}}}},
            {"failed to get frame N: plane P has BYTES bytes a row and ROWS rows, the stream "
             "header announces HEADER_BYTES and HEADER_ROWS",
             {provoke("plane Y row_size 32\n", {"--y4m", "{script}"}),
              {{"N", "0"},
               {"P", "Y"},
               {"BYTES", "32"},
               {"ROWS", "48"},
               {"HEADER_BYTES", "64"},
               {"HEADER_ROWS", "48"}}}},
            {"failed to write to standard output",
             {provoke("", {"--y4m", "{script}"}).stdout_to(Output::FullDevice), {}}},
            // The CSV path is a link to the full device in the case folder.
            {"failed to write validation CSV: PATH",
             {provoke("", {"--validate", "{script}", "{csv}"})
                  .given([](const Scratch& scratch, const std::string&) {
                      ASSERT_EQ(symlink("/dev/full", scratch.path("frames.csv").c_str()), 0);
                  }),
              {{"PATH", "{csv}"}}}},
            {"failed to write timecodes file: PATH",
             {provoke("", {"--timecodes", "{dir}/timecodes.txt", "--y4m", "{script}"})
                  .given([](const Scratch& scratch, const std::string&) {
                      ASSERT_EQ(symlink("/dev/full", scratch.path("timecodes.txt").c_str()), 0);
                  }),
              {{"PATH", "{dir}/timecodes.txt"}}}},
            {"failed to write frame hashes file: PATH",
             {provoke("", {"--frame-hashes", "{dir}/hashes.csv", "--validate-real", "{script}"})
                  .given([](const Scratch& scratch, const std::string&) {
                      ASSERT_EQ(symlink("/dev/full", scratch.path("hashes.csv").c_str()), 0);
                  }),
              {{"PATH", "{dir}/hashes.csv"}}}},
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
    ASSERT_TRUE(provoking().count(p.message)) << "message of the status table without a case here";
    // Longer placeholders first, so that one that holds another (HEADER_BYTES, BYTES) is
    // filled whole.
    std::vector<std::pair<std::string, std::string>> fill(p.fill.begin(), p.fill.end());
    std::stable_sort(fill.begin(), fill.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string expected = p.message;
    for (const auto& [placeholder, value] : fill) {
        expected = replace_all(expected, placeholder, known_value(value));
    }
    Case r = p.run;
    r.status = p.status;
    // On Windows a load that finds no library gives two messages, one line each: the one that
    // asks for AviSynth+, then the one that names where the runner looked. Each is checked in
    // its place.
    std::vector<std::string> want = {expected};
    if (target().windows && r.variant.empty()) {
        if (starts_with(p.message, "failed to load ")) want.emplace_back("looked for *");
        if (starts_with(p.message, "looked for ")) want.insert(want.begin(), "failed to load *");
    }
    if (want.size() == 1 && expected.find('*') == std::string::npos) {
        r.err = ends_with(expected + "\n");
        run_case(r);
        return;
    }
    r.err = any_stderr();
    run_case(r.and_check([want](const RunResult& result, const Scratch& scratch) {
        const std::vector<std::string> lines = text_lines(result.err);
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        EXPECT_EQ(result.err, target().text(text)) << "lines that do not end as text lines do";
        ASSERT_EQ(lines.size(), want.size()) << result.err;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const std::string pattern = expand(want[i], {"", "", scratch.dir()});
            EXPECT_TRUE(matches_pattern(lines[i], pattern)) << lines[i] << "\nis not\n" << pattern;
        }
    }));
}

INSTANTIATE_TEST_SUITE_P(ReadmeContract, ReadmeMessage, ::testing::ValuesIn(provoked_messages()),
                         CaseName());

}  // namespace
}  // namespace e2e
