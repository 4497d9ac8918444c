/*
 * Tests for the command-line parser and its helpers. A local `parse` wraps each word list in an
 * argv-style array and calls `parse_command_line`, which fills a `RunOptions` and returns a
 * `ParseResult`. The tests cover every run form and the `--range`, `--timecodes`, `--frame-hashes`
 * and `--arg` options that may come before a form. They also check the order in which refusals are
 * reported: the line's shape first, then argument names, then a zero rate, then a reversed range.
 * Further tests pin the usage text, the saturating and wrapping readers `parse_uint32` and
 * `parse_frame_number`, and the mode predicates.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "runner/command_line.h"

namespace {

// The options point into argv, as they point into main's: the texts are kept for the whole
// test program so that the checks after a call read live memory.
ParseResult parse(const std::vector<std::string>& args, RunOptions& options) {
    // A deque keeps each element in place on push_back, so earlier `c_str()` pointers stay valid;
    // a vector could reallocate and leave them dangling. Being static, the texts outlive every
    // call, so options kept from one call still read live memory in later checks.
    static std::deque<std::string> kept;
    // The first entry stands in for the program name, as in main's argv, so the words under test
    // begin at index 1.
    std::vector<const char*> argv = {"qlv_avs_runner"};
    for (const std::string& a : args) {
        kept.push_back(a);
        argv.push_back(kept.back().c_str());
    }
    // argc is the entry count, with no null entry after the last word.
    return parse_command_line(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(ParseCommandLine, EveryForm) {
    // One `RunOptions` is reused across all the calls below. Later checks, such as `csv_path` and
    // `script_path` being null or `fps_num` being 0 after an earlier call set them, show that each
    // call resets fields its form does not set.
    RunOptions o;
    ASSERT_EQ(parse({"--validate", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_VALIDATE);
    EXPECT_STREQ(o.script_path, "s.avs");
    EXPECT_EQ(o.csv_path, nullptr);

    ASSERT_EQ(parse({"--validate-real", "s.avs", "f.csv"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_VALIDATE_REAL);
    EXPECT_STREQ(o.csv_path, "f.csv");

    // The expected source id is read as a signed number, so a leading minus is kept here rather
    // than taken for an option.
    ASSERT_EQ(parse({"--check-source", "-7", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_CHECK_SOURCE);
    EXPECT_EQ(o.expected_source_id, -7);
    EXPECT_STREQ(o.script_path, "s.avs");

    ASSERT_EQ(parse({"--y4m", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_Y4M);
    // `--y4m` takes no rate, and both rate fields read 0 afterwards.
    EXPECT_EQ(o.fps_num, 0u);
    EXPECT_EQ(o.fps_den, 0u);

    // The rate's two numbers come before the script path, in the order numerator, then
    // denominator.
    ASSERT_EQ(parse({"--y4m-skip-drop", "30000", "1001", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_Y4M_SKIP_DROP);
    EXPECT_EQ(o.fps_num, 30000u);
    EXPECT_EQ(o.fps_den, 1001u);
    EXPECT_STREQ(o.script_path, "s.avs");

    ASSERT_EQ(parse({"--wav", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_WAV);

    ASSERT_EQ(parse({"--w64", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_W64);
    EXPECT_STREQ(o.script_path, "s.avs");

    ASSERT_EQ(parse({"--info", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_INFO);
    EXPECT_STREQ(o.script_path, "s.avs");
    EXPECT_EQ(o.csv_path, nullptr);
    // Without `--range` the optional stays empty.
    EXPECT_FALSE(o.range.has_value());

    ASSERT_EQ(parse({"--version"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_VERSION);
    EXPECT_EQ(o.script_path, nullptr);

    // The Matroska forms take the script alone: their times are in the stream.
    ASSERT_EQ(parse({"--mkv", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_MKV);
    EXPECT_STREQ(o.script_path, "s.avs");
    ASSERT_EQ(parse({"--mkv-skip-drop", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_MKV_SKIP_DROP);
    EXPECT_EQ(o.fps_num, 0u);
    // A rate given to the Matroska skip-drop form makes the line the wrong shape.
    EXPECT_EQ(parse({"--mkv-skip-drop", "30", "1", "s.avs"}, o), ParseResult::usage);
    EXPECT_EQ(parse({"--mkv"}, o), ParseResult::usage);
    // Options go before the form; the form's own words still follow it as they would alone.
    ASSERT_EQ(parse({"--range", "2", "9", "--timecodes", "t", "--mkv", "s.avs"}, o),
              ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_MKV);
    EXPECT_STREQ(o.timecodes_path, "t");
    EXPECT_EQ(o.range->first, 2);
    EXPECT_EQ(o.range->last, 9);
}

// --range and its two numbers, then a frame form read as it is read without them.
TEST(ParseCommandLine, RangeBeforeAFrameForm) {
    struct Row {
        std::vector<std::string> args;
        RunMode mode;
        int64_t first, last;
    };
    // "007" reads as 7, and a frame number too large for int64 saturates to INT64_MAX instead of
    // being refused here.
    const Row rows[] = {
        {{"--range", "0", "0", "--y4m", "s.avs"}, MODE_Y4M, 0, 0},
        {{"--range", "007", "10", "--validate", "s.avs", "f.csv"}, MODE_VALIDATE, 7, 10},
        {{"--range", "5", "5", "--validate-real", "s.avs"}, MODE_VALIDATE_REAL, 5, 5},
        {{"--range", "1000", "2147483647", "--y4m-skip-drop", "30", "1", "s.avs"},
         MODE_Y4M_SKIP_DROP,
         1000,
         2147483647},
        // Past any clip, which only the clip can tell: refused once it is taken.
        {{"--range", "0", "99999999999999999999", "--y4m", "s.avs"}, MODE_Y4M, 0, INT64_MAX},
    };
    for (const Row& row : rows) {
        RunOptions o;
        // On failure, the message shows the two range texts so the failing row can be identified.
        ASSERT_EQ(parse(row.args, o), ParseResult::ok) << row.args[1] << " " << row.args[2];
        EXPECT_EQ(o.mode, row.mode);
        ASSERT_TRUE(o.range.has_value());
        EXPECT_EQ(o.range->first, row.first);
        EXPECT_EQ(o.range->last, row.last);
        EXPECT_STREQ(o.script_path, "s.avs");
    }
    RunOptions o;
    ASSERT_EQ(parse({"--range", "2", "3", "--validate", "s.avs", "f.csv"}, o), ParseResult::ok);
    EXPECT_STREQ(o.csv_path, "f.csv");
    ASSERT_EQ(parse({"--range", "2", "3", "--y4m-skip-drop", "24", "1", "s.avs"}, o),
              ParseResult::ok);
    EXPECT_EQ(o.fps_num, 24u);
    EXPECT_EQ(o.fps_den, 1u);
    // The form's own refusal stands.
    EXPECT_EQ(parse({"--range", "2", "3", "--y4m-skip-drop", "0", "1", "s.avs"}, o),
              ParseResult::rate_not_positive);
}

// A range whose first frame is above its last, on a line of the right shape, is refused for
// itself; the line's shape, the --arg names and a zero rate are said first.
TEST(ParseCommandLine, RangeThatEndsBeforeItStarts) {
    struct Row {
        std::vector<std::string> texts;
        ParseResult result;
    };
    // Each row pits a reversed range against an earlier refusal. The wrong shape (usage), a bad
    // `--arg` name and a zero rate each win over `range_reversed`; equal first and last frames are
    // accepted.
    const Row rows[] = {
        {{"--range", "2", "1", "--y4m", "s"}, ParseResult::range_reversed},
        {{"--range", "20", "10", "--validate", "s", "f.csv"}, ParseResult::range_reversed},
        {{"--range", "99999999999999999999", "0", "--mkv", "s"}, ParseResult::range_reversed},
        {{"--timecodes", "t", "--range", "1", "0", "--mkv-skip-drop", "s"},
         ParseResult::range_reversed},
        {{"--range", "2", "1", "--wav", "s"}, ParseResult::usage},
        {{"--range", "2", "1", "--y4m", "s", "x"}, ParseResult::usage},
        {{"--range", "2", "1", "--arg", "1x=2", "--y4m", "s"}, ParseResult::argument_name_invalid},
        {{"--range", "2", "1", "--y4m-skip-drop", "0", "1", "s"}, ParseResult::rate_not_positive},
        {{"--range", "1", "1", "--y4m", "s"}, ParseResult::ok},
    };
    for (const Row& row : rows) {
        RunOptions o;
        // A fresh `RunOptions` per row, so no row sees another's fields.
        EXPECT_EQ(parse(row.texts, o), row.result) << row.texts[1] << " " << row.texts[2];
    }
    // The message names the range as it was read.
    RunOptions o;
    // The range is stored even when refused, with "007" read as 7, so the caller can name it.
    ASSERT_EQ(parse({"--range", "007", "3", "--y4m", "s"}, o), ParseResult::range_reversed);
    ASSERT_TRUE(o.range.has_value());
    EXPECT_EQ(o.range->first, 7);
    EXPECT_EQ(o.range->last, 3);
}

TEST(ParseCommandLine, RefusedForms) {
    // Every entry must give `ParseResult::usage` and not a more specific refusal. This includes
    // signs, spaces, hex or decimal points in range numbers, case variants, "--name=value" joins,
    // options after the form, repeated options and `--arg x` without '=' in a line of the wrong
    // shape.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--validate"},
        {"--validate", "s", "c", "x"},
        {"--validate-real", "s", "c", "x"},
        {"--check-source", "1"},
        {"--check-source", "1", "s", "x"},
        {"--y4m", "a", "b"},
        {"--wav", "a", "b"},
        {"--w64", "a", "b"},
        {"--w64"},
        {"--W64", "s"},
        {"--wave64", "s"},
        {"--y4m-skip-drop", "1", "s"},
        {"--VALIDATE", "s"},
        {"--y4m-skip", "s"},
        {"-validate", "s"},
        {"--validate=1", "s"},
        {"s.avs", "--validate"},
        {"--validate", "a", "b", "c", "d", "e"},
        {"--info"},
        {"--info", "s", "x"},
        {"--INFO", "s"},
        {"--version", "s"},
        {"--Version"},
        {"-v"},
        {"--range", "0", "1", "--version"},
        // --range: only before a frame form, with two plain numbers.
        {"--range", "0", "1", "--check-source", "1", "s"},
        {"--range", "0", "1", "--wav", "s"},
        {"--range", "0", "1", "--w64", "s"},
        {"--range", "0", "1", "--info", "s"},
        {"--range", "-1", "1", "--y4m", "s"},
        {"--range", "+1", "1", "--y4m", "s"},
        {"--range", " 1", "1", "--y4m", "s"},
        {"--range", "1", "1 ", "--y4m", "s"},
        {"--range", "1x", "2", "--y4m", "s"},
        {"--range", "0x1", "2", "--y4m", "s"},
        {"--range", "1.0", "2", "--y4m", "s"},
        {"--range", "", "2", "--y4m", "s"},
        {"--range", "1", "", "--y4m", "s"},
        {"--range", "1", "2"},
        {"--range", "1"},
        {"--range"},
        {"--range", "1", "2", "--y4m"},
        {"--range", "1", "2", "--y4m", "a", "b"},
        {"--range", "1", "2", "--validate", "s", "c", "x"},
        {"--range", "1", "2", "--range", "1", "2", "--y4m", "s"},
        {"--range", "1", "2", "s", "--y4m"},
        {"--y4m", "--range", "1", "2", "s"},
        {"--RANGE", "1", "2", "--y4m", "s"},
        {"--range=1", "2", "--y4m", "s"},
        // --timecodes: once, with its file, before a Y4M form only.
        {"--timecodes", "t", "--validate", "s"},
        {"--timecodes", "t", "--validate-real", "s", "c"},
        {"--timecodes", "t", "--check-source", "1", "s"},
        {"--timecodes", "t", "--wav", "s"},
        {"--timecodes", "t", "--w64", "s"},
        {"--timecodes", "t", "--info", "s"},
        {"--timecodes", "t", "--version"},
        {"--timecodes", "t", "--timecodes", "u", "--y4m", "s"},
        {"--timecodes", "t"},
        {"--timecodes"},
        {"--y4m", "s", "--timecodes", "t"},
        {"--timecodes=t", "--y4m", "s"},
        {"--range", "1", "2", "--timecodes", "t", "--validate", "s"},
        // --frame-hashes: once, with its file, before a frame form only.
        {"--frame-hashes", "h", "--check-source", "1", "s"},
        {"--frame-hashes", "h", "--wav", "s"},
        {"--frame-hashes", "h", "--w64", "s"},
        {"--frame-hashes", "h", "--info", "s"},
        {"--frame-hashes", "h", "--version"},
        {"--frame-hashes", "h", "--frame-hashes", "h", "--y4m", "s"},
        {"--frame-hashes", "h"},
        {"--frame-hashes"},
        {"--y4m", "s", "--frame-hashes", "h"},
        {"--validate", "s", "c", "--frame-hashes", "h"},
        {"--frame-hashes=h", "--y4m", "s"},
        {"--arg", "a=1", "--frame-hashes", "h", "--wav", "s"},
        // --arg: with its text, before any form but --version.
        {"--arg", "a=1", "--version"},
        {"--arg", "a=1"},
        {"--arg"},
        {"--y4m", "s", "--arg", "a=1"},
        {"--arg=a=1", "--y4m", "s"},
        {"--ARG", "a=1", "--y4m", "s"},
        // The shape of the line is checked before the names: a bad name in a line of the
        // wrong shape gives the usage text.
        {"--arg", "1=x", "--info"},
        {"--arg", "x", "--range", "0", "1", "--wav", "s"},
    };
    for (const auto& args : refused) {
        RunOptions o;
        std::string joined;
        // The words are joined with spaces only so a failing case shows in the assertion message.
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(parse(args, o), ParseResult::usage) << joined;
    }
}

// --range, --timecodes and --arg in any order before the form; --arg again and again.
TEST(ParseCommandLine, OptionsInAnyOrderBeforeTheForm) {
    RunOptions o;
    ASSERT_EQ(parse({"--timecodes", "t.txt", "--y4m", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_Y4M);
    EXPECT_STREQ(o.timecodes_path, "t.txt");
    EXPECT_FALSE(o.range.has_value());
    EXPECT_TRUE(o.arguments.empty());

    // `--arg` may repeat and mix with the other options in any order; the arguments keep the order
    // given.
    ASSERT_EQ(parse({"--arg", "b=2", "--timecodes", "t.txt", "--range", "3", "4", "--arg",
                     "source=C:\\clips\\a=b.mkv", "--arg", "empty=", "--y4m-skip-drop", "24", "1",
                     "s.avs"},
                    o),
              ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_Y4M_SKIP_DROP);
    EXPECT_STREQ(o.timecodes_path, "t.txt");
    ASSERT_TRUE(o.range.has_value());
    EXPECT_EQ(o.range->first, 3);
    EXPECT_EQ(o.range->last, 4);
    // Three `--arg` words give three entries: the name is the text before the first '=', and the
    // value is the rest, which may itself contain '='.
    ASSERT_EQ(o.arguments.size(), 3u);
    EXPECT_EQ(o.arguments[0].name, "b");
    EXPECT_STREQ(o.arguments[0].value, "2");
    // The value is everything after the first '='.
    EXPECT_EQ(o.arguments[1].name, "source");
    EXPECT_STREQ(o.arguments[1].value, "C:\\clips\\a=b.mkv");
    EXPECT_EQ(o.arguments[2].name, "empty");
    // An empty value after '=' is accepted and read as an empty string, not a null.
    EXPECT_STREQ(o.arguments[2].value, "");
    EXPECT_EQ(o.fps_num, 24u);
    EXPECT_STREQ(o.script_path, "s.avs");

    // --frame-hashes before every frame form, beside the other options in any order.
    const std::vector<std::vector<std::string>> frame_forms = {
        {"--validate", "s"}, {"--validate-real", "s", "c"},
        {"--y4m", "s"},      {"--y4m-skip-drop", "1", "1", "s"},
        {"--mkv", "s"},      {"--mkv-skip-drop", "s"},
    };
    // Each form is copied by value, so inserting `--frame-hashes` does not change the table.
    for (std::vector<std::string> args : frame_forms) {
        args.insert(args.begin(), {"--frame-hashes", "h.csv"});
        RunOptions f;
        // `args[2]` is the form word, just after the two inserted words.
        ASSERT_EQ(parse(args, f), ParseResult::ok) << args[2];
        EXPECT_STREQ(f.frame_hashes_path, "h.csv");
        EXPECT_STREQ(f.script_path, "s");
    }
    // The four options in another order before a Matroska form.
    ASSERT_EQ(parse({"--range", "1", "2", "--frame-hashes", "h.csv", "--arg", "a=1", "--timecodes",
                     "t.txt", "--mkv", "s.avs"},
                    o),
              ParseResult::ok);
    EXPECT_EQ(o.mode, MODE_MKV);
    EXPECT_STREQ(o.frame_hashes_path, "h.csv");
    EXPECT_STREQ(o.timecodes_path, "t.txt");
    EXPECT_EQ(o.range->first, 1);
    // The file is named by the option alone: a CSV path stays the CSV's.
    ASSERT_EQ(parse({"--frame-hashes", "h.csv", "--validate", "s.avs", "f.csv"}, o),
              ParseResult::ok);
    EXPECT_STREQ(o.frame_hashes_path, "h.csv");
    EXPECT_STREQ(o.csv_path, "f.csv");
    // A later call without `--frame-hashes` leaves the path null, even on the reused options.
    ASSERT_EQ(parse({"--y4m", "s.avs"}, o), ParseResult::ok);
    EXPECT_EQ(o.frame_hashes_path, nullptr);

    // --arg before every form that runs a script.
    const std::vector<std::vector<std::string>> forms = {
        {"--validate", "s"},
        {"--validate-real", "s", "c"},
        {"--check-source", "1", "s"},
        {"--y4m", "s"},
        {"--y4m-skip-drop", "1", "1", "s"},
        {"--wav", "s"},
        {"--w64", "s"},
        {"--info", "s"},
    };
    // The options are reused, yet each call yields exactly one argument, so the list is replaced
    // per call, not appended to.
    for (std::vector<std::string> args : forms) {
        args.insert(args.begin(), {"--arg", "_x1=v"});
        ASSERT_EQ(parse(args, o), ParseResult::ok) << args[2];
        ASSERT_EQ(o.arguments.size(), 1u);
        EXPECT_EQ(o.arguments[0].name, "_x1");
    }
}

// Each --arg text must be NAME=VALUE with NAME a script identifier, given once in any case and
// not the runner's own variable; the refusal names the first that is not.
TEST(ParseCommandLine, ArgumentNamesAreCheckedInOrder) {
    struct Row {
        std::vector<std::string> texts;
        ParseResult result;
        // The text expected in `refused_argument`: the name before '=', the whole text when there
        // is no '=', empty when all pass.
        std::string refused;
    };
    // The reserved-name and duplicate checks ignore letter case ("count" against "Count"). A name
    // may start with an underscore or letter but not a digit, and bytes outside ASCII letters,
    // digits and '_' are refused.
    const Row rows[] = {
        {{"a=1", "_=2", "Z9_=3"}, ParseResult::ok, ""},
        {{"name"}, ParseResult::argument_not_assignment, "name"},
        {{""}, ParseResult::argument_not_assignment, ""},
        {{"=value"}, ParseResult::argument_name_invalid, ""},
        {{"1x=2"}, ParseResult::argument_name_invalid, "1x"},
        {{"a-b=2"}, ParseResult::argument_name_invalid, "a-b"},
        {{"a b=2"}, ParseResult::argument_name_invalid, "a b"},
        {{"\xC3\xA9t\xC3\xA9=2"}, ParseResult::argument_name_invalid, "\xC3\xA9t\xC3\xA9"},
        {{"qlv_validation_blank=true"},
         ParseResult::argument_name_reserved,
         "qlv_validation_blank"},
        {{"QLV_Validation_Blank=1"}, ParseResult::argument_name_reserved, "QLV_Validation_Blank"},
        {{"count=1", "Count=2"}, ParseResult::argument_given_twice, "Count"},
        {{"a=1", "b=2", "a=3"}, ParseResult::argument_given_twice, "a"},
        // The first refused text wins.
        {{"a=1", "bad name=1", "a=2"}, ParseResult::argument_name_invalid, "bad name"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args;
        // Each text becomes its own `--arg` pair, in row order.
        for (const std::string& text : row.texts) args.insert(args.end(), {"--arg", text});
        // A zero-rate form ends every line, so an all-valid row must come back as
        // `rate_not_positive`. That proves names are checked before the rate.
        args.insert(args.end(), {"--y4m-skip-drop", "0", "1", "s"});
        RunOptions o;
        // A zero rate is reported only when the names pass.
        const ParseResult want =
            row.result == ParseResult::ok ? ParseResult::rate_not_positive : row.result;
        EXPECT_EQ(parse(args, o), want) << row.texts[0];
        EXPECT_EQ(o.refused_argument, row.refused) << row.texts[0];
    }
}

// The usage text: the six lines it has always opened with, in their order, the forms added
// since, then a line per option.
TEST(UsageLines, FormsThenOptions) {
    // Only the start and the end of the text are pinned; the lines between them may change.
    const std::string usage = usage_lines();
    // Each line after the first begins with this indent and the program name.
    const std::string indent = "       qlv_avs_runner ";
    const std::string first_six =
        "qlv_avs_runner --validate script.avs [frames.csv]\n" + indent +
        "--validate-real script.avs [frames.csv]\n" + indent +
        "--check-source expected_source_id script.avs\n" + indent + "--y4m script.avs\n" + indent +
        "--y4m-skip-drop fps_num fps_den script.avs\n" + indent + "--wav script.avs\n";
    EXPECT_EQ(usage.substr(0, first_six.size()), first_six);
    const std::string options =
        indent +
        "--range first_frame last_frame --validate|--validate-real|--y4m|--y4m-skip-drop|--mkv|"
        "--mkv-skip-drop ...\n" +
        indent + "--timecodes timecodes.txt --y4m|--y4m-skip-drop|--mkv|--mkv-skip-drop ...\n" +
        indent +
        "--frame-hashes hashes.csv "
        "--validate|--validate-real|--y4m|--y4m-skip-drop|--mkv|--mkv-skip-drop ...\n" +
        indent +
        "--arg name=value --validate|--validate-real|--check-source|--y4m|--y4m-skip-drop|--wav|"
        "--w64|--mkv|--mkv-skip-drop|--info ...\n";
    // Guards the `substr` below, which would throw `std::out_of_range` if the usage text were
    // shorter than the option lines.
    ASSERT_GE(usage.size(), options.size());
    EXPECT_EQ(usage.substr(usage.size() - options.size()), options);
}

// The rate is read the way `parse_uint32` reads it. "abc" gives 0 and is refused. "4294967296"
// saturates, but its zero denominator is refused. "-1" wraps to 4294967295, which is accepted.
TEST(ParseCommandLine, ZeroRateIsItsOwnRefusal) {
    RunOptions o;
    EXPECT_EQ(parse({"--y4m-skip-drop", "0", "1", "s"}, o), ParseResult::rate_not_positive);
    EXPECT_EQ(parse({"--y4m-skip-drop", "30", "abc", "s"}, o), ParseResult::rate_not_positive);
    EXPECT_EQ(parse({"--y4m-skip-drop", "4294967296", "0", "s"}, o),
              ParseResult::rate_not_positive);
    ASSERT_EQ(parse({"--y4m-skip-drop", "-1", "1", "s"}, o), ParseResult::ok);
    EXPECT_EQ(o.fps_num, 4294967295u);
}

// `parse_uint32` skips leading whitespace, takes one sign and stops at the first non-digit, with
// no hex prefix ("0x1F" reads the 0). Negatives wrap modulo 2^32 ("-4294967295" gives 1).
// Magnitudes past 4294967295 saturate to it for either sign.
TEST(ParseUint32, ReadsLikeA32BitStrtoul) {
    struct Row {
        const char* text;
        uint32_t value;
    };
    const Row rows[] = {
        {"25", 25},
        {"  \t\n25", 25},
        {"+25", 25},
        {"25fps", 25},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-5", 0},
        {" - 5", 0},
        {"0x1F", 0},
        {"-1", 4294967295u},
        {"-0", 0},
        {"-4294967295", 1},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"99999999999999999999999", 4294967295u},
        {"-4294967296", 4294967295u},
        {"-99999999999999999999", 4294967295u},
        {"000000000000000000000030", 30},
        {"3 0", 3},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parse_uint32(row.text), row.value) << '"' << row.text << '"';
}

// Unlike `parse_uint32`, a frame number must be all ASCII digits with no sign or space. Leading
// zeros are allowed, and values past INT64_MAX saturate to it rather than failing.
TEST(ParseFrameNumber, DigitsAndNothingElse) {
    struct Row {
        const char* text;
        bool ok;
        int64_t value;
    };
    const Row rows[] = {
        {"0", true, 0},
        {"25", true, 25},
        {"000", true, 0},
        {"0042", true, 42},
        {"2147483648", true, 2147483648},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", true, INT64_MAX},
        {"99999999999999999999999", true, INT64_MAX},
        {"", false, 0},
        {"-0", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5a", false, 0},
        {"1e3", false, 0},
        {"\xd9\xa3", false, 0},
    };
    for (const Row& row : rows) {
        // Preset to -1 and compared only on success; what a refusal leaves in `value` is not
        // checked.
        int64_t value = -1;
        EXPECT_EQ(parse_frame_number(row.text, value), row.ok) << '"' << row.text << '"';
        if (row.ok) {
            EXPECT_EQ(value, row.value) << '"' << row.text << '"';
        }
    }
}

// The predicates split the modes into classes. Validation is the two validate forms; Y4M is the
// two y4m forms; audio is WAV and W64.
TEST(RunModeClasses, ValidationAndY4mModes) {
    EXPECT_TRUE(is_validation_mode(MODE_VALIDATE));
    EXPECT_TRUE(is_validation_mode(MODE_VALIDATE_REAL));
    EXPECT_FALSE(is_validation_mode(MODE_Y4M));
    EXPECT_FALSE(is_y4m_mode(MODE_VALIDATE));
    EXPECT_FALSE(is_y4m_mode(MODE_VALIDATE_REAL));
    EXPECT_TRUE(is_y4m_mode(MODE_Y4M));
    EXPECT_TRUE(is_y4m_mode(MODE_Y4M_SKIP_DROP));
    EXPECT_FALSE(is_y4m_mode(MODE_WAV));
    EXPECT_FALSE(is_y4m_mode(MODE_CHECK_SOURCE));
    EXPECT_FALSE(is_y4m_mode(MODE_W64));
    EXPECT_FALSE(is_validation_mode(MODE_W64));
    EXPECT_TRUE(is_audio_mode(MODE_WAV));
    EXPECT_TRUE(is_audio_mode(MODE_W64));
    EXPECT_FALSE(is_audio_mode(MODE_CHECK_SOURCE));
    EXPECT_FALSE(is_validation_mode(MODE_INFO));
    EXPECT_FALSE(is_y4m_mode(MODE_INFO));
    EXPECT_FALSE(is_audio_mode(MODE_INFO));
    // The stream modes are the Y4M, Matroska and audio forms.
    for (RunMode mode :
         {MODE_Y4M, MODE_Y4M_SKIP_DROP, MODE_MKV, MODE_MKV_SKIP_DROP, MODE_WAV, MODE_W64}) {
        EXPECT_TRUE(is_stream_mode(mode)) << mode;
    }
    // The checking, info and version forms are not stream modes.
    for (RunMode mode :
         {MODE_VALIDATE, MODE_VALIDATE_REAL, MODE_CHECK_SOURCE, MODE_INFO, MODE_VERSION}) {
        EXPECT_FALSE(is_stream_mode(mode)) << mode;
    }
    // The Matroska class includes its skip-drop form and excludes Y4M.
    EXPECT_TRUE(is_mkv_mode(MODE_MKV_SKIP_DROP));
    EXPECT_FALSE(is_mkv_mode(MODE_Y4M));
}

}  // namespace
