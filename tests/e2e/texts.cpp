/*
 * Builds the fixed texts the cases compare runs with: the validation CSV header and rows,
 * clip_info lines, the runner log and the load-failure check. validation_log adds its frame lines
 * and end to log_until_clip's stages, and load_failure returns a closure that keeps the expected
 * PATH folders and reads the target only when the check runs.
 */
#include "texts.h"

#include <gtest/gtest.h>

namespace e2e {

const char* const kCsvHeader =
    "output_frame,source_id,source_frame,drop_frame,matrix,primaries,transfer,color_range,"
    "absolute_timestretch\n";

const char* const kLogCompleted = "render: close validation csv\nrender: complete\nexit: 0\n";

std::string clip_info(const std::string& fields) { return "clip_info," + fields + "\n"; }

std::string plain_clip_info(int frames, int width, int height) {
    return clip_info("width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                     ",chroma=C420jpeg,bit_depth=8,frames=" + std::to_string(frames) +
                     ",fps_num=25,fps_den=1,has_audio=0,audio_rate=0,audio_channels=0,"
                     "audio_samples=0");
}

std::string plain_rows(int from, int to) {
    std::string rows;
    // Columns follow kCsvHeader: source and matrix fields empty, drop_frame, primaries, transfer
    // and color_range 0; plain_rows(2, 4) gives rows 2 and 3, and from >= to gives an empty
    // string.
    for (int n = from; n < to; ++n) rows += std::to_string(n) + ",,,0,,0,0,0,\n";
    return rows;
}

std::string log_until_clip(int frames, const std::string& rest) {
    return "start\n{build}\n{script}\nload: {lib}\ndll: *\ncreate: script environment v8\n"
           "import: script\ntake: clip\nget: video info\ninfo: frames " +
           std::to_string(frames) + "\n" + rest;
}

std::string validation_log(int frames, const std::vector<int>& checkpoints,
                           const std::string& end) {
    std::string rest = "render: clip_info\nrender: open validation csv\n";
    // Frame lines come in the order given, after the clip_info and CSV-open lines.
    for (int n : checkpoints) rest += "render: frame " + std::to_string(n) + "\n";
    return log_until_clip(frames, rest + end);
}

Check load_failure(std::vector<std::string> path_folders) {
    return [path_folders](const RunResult& result, const Scratch& scratch) {
        const Target& t = target();
        const std::string lib = t.library_file_name();
        const std::string first = "failed to load " + lib + ". Install " + t.width() +
                                  " AviSynth+ and make sure " + lib + " can be found.";
        const std::vector<std::string> lines = text_lines(result.err);
        // Off Windows all of standard error is the single line.
        if (!t.windows) {
            EXPECT_EQ(result.err, first + "\n");
            return;
        }
        // Asserting stops the check here, so lines[1] is never read when the count is wrong.
        ASSERT_EQ(lines.size(), 2u) << result.err;
        EXPECT_EQ(result.err, t.text(first + "\n" + lines[1] + "\n"));
        // Keeps the runner path up to and including its last '/'; a path without '/' gives an
        // empty folder, as rfind's npos plus one is 0.
        const std::string runner_folder = wine_path(t.runner.substr(0, t.runner.rfind('/') + 1));
        const std::string start = "looked for " + lib + " beside the runner in " + runner_folder +
                                  ", in the system folder " + t.system_folder() +
                                  " and in the absolute folders of PATH: ";
        EXPECT_TRUE(starts_with(lines[1], start)) << lines[1] << "\nexpected to start with\n"
                                                  << start;
        if (path_folders.empty()) return;
        std::string folders;
        for (const std::string& folder : path_folders) {
            folders += wine_path(scratch.path(folder)) + "\\; ";
        }
        // The case's folders must come straight after the fixed start, ahead of Wine's own
        // entries.
        EXPECT_TRUE(starts_with(lines[1], start + folders))
            << lines[1] << "\nexpected to start with\n"
            << start + folders;
    };
}

}  // namespace e2e
