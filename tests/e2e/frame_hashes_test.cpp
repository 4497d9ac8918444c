// --frame-hashes: the file beside every frame form, byte for byte, its hashes worked out here
// from the bytes the test frame server gives (fakeavs/pattern.h) with the test's own XXH3-128;
// the same lines from every form, the lines of the Y4M stream's own records, a line for every
// frame fetched, and what a refused or failed run leaves of the file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fakeavs/pattern.h"
#include "run.h"
#include "streams.h"
#include "texts.h"
#include "xxh3_hex.h"

namespace e2e {
namespace {

const char* const kHashes = "{dir}/hashes.csv";
const char* const kHeader = "frame,xxh3_128\n";

// Packed RGB: one plane whose logical row 0 is the picture's last, hashed top-down.
FrameBytes packed_rgb(int row_size, int height) {
    return [row_size, height](int n) {
        std::string bytes;
        for (int row = height - 1; row >= 0; --row) {
            for (int b = 0; b < row_size; ++b) {
                bytes += static_cast<char>(fake_plane_byte(n, 1, row, b));
            }
        }
        return bytes;
    };
}

// The hashes file holds exactly `expected` (line feeds alone on every build); kAbsent: there is
// none.
Check writes_hashes(std::string expected) {
    return [expected](const RunResult&, const Scratch& scratch) {
        const std::string path = scratch.path("hashes.csv");
        if (expected == kAbsent) {
            EXPECT_FALSE(file_exists(path)) << read_file(path);
        } else {
            EXPECT_EQ(read_file(path), expected);
        }
    };
}

// A file a run before left where the run is to write its own.
const char* const kOlderFile = "frame,xxh3_128\n0,00000000000000000000000000000000\n";
void older_file_there(const Scratch& scratch, const std::string&) {
    scratch.write("hashes.csv", kOlderFile);
}

// The case's hashes file is a link to the full device.
void hashes_on_full_device(const Scratch& scratch, const std::string&) {
    ASSERT_EQ(symlink("/dev/full", scratch.path("hashes.csv").c_str()), 0);
}

std::vector<std::string> with_hashes(std::vector<std::string> args) {
    args.insert(args.begin(), {"--frame-hashes", kHashes});
    return args;
}

// A folder and a file name outside the ANSI code page: "Утка 鴨 🦆" and "хэши.csv".
const std::string kUnicodeFolder = "\xD0\xA3\xD1\x82\xD0\xBA\xD0\xB0 \xE9\xB4\xA8 \xF0\x9F\xA6\x86";
const std::string kUnicodeName = "\xD1\x85\xD1\x8D\xD1\x88\xD0\xB8.csv";

// A 4x2 4:2:0 clip of 4 frames, frames 1 and 3 marked dropped.
const char* const kClip =
    "width 4\nheight 2\nframes 4\nprop 1 qlv_drop_frame int 1\nprop 3 qlv_drop_frame int 1\n";

std::vector<Case> frame_hashes_cases() {
    const std::vector<Plane> small = planes_of(4, 2, video_format("yv12"));
    const std::string all_lines = hashes_file(frame_range(0, 4), planar(small));
    const std::string stream = y4m_header(4, 2, "25:1", "C420jpeg");
    const std::string info = plain_clip_info(4, 4, 2);
    return {
        // Every frame form, its own output as without the option.
        make_case("validate", kClip, with_hashes({"--validate", "{script}"}), 0,
                  text(info + "rendered=4\n"), "~progress qlv_progress 4\n")
            .and_check(writes_hashes(all_lines)),
        // The CSV keeps its own path and rows.
        make_case("validate-real with a csv", kClip,
                  with_hashes({"--validate-real", "{script}", "{csv}"}), 0,
                  text(info + "rendered=4\n"), "~progress qlv_progress 4\n")
            .writes_csv(kCsvHeader + std::string("0,,,0,,0,0,0,\n1,,,1,,0,0,0,\n2,,,0,,0,0,0,\n"
                                                 "3,,,1,,0,0,0,\n"))
            .and_check(writes_hashes(all_lines)),
        make_case("y4m", kClip, with_hashes({"--y4m", "{script}"}), 0,
                  bytes(stream + y4m_records(frame_range(0, 4), small)), "~progress qlv_render 4\n")
            .and_check(writes_hashes(all_lines)),
        // A line for every frame fetched: the dropped ones too.
        make_case("y4m-skip-drop", kClip, with_hashes({"--y4m-skip-drop", "25", "1", "{script}"}),
                  0, bytes(stream + y4m_records({0, 2}, small)), "~progress qlv_render 4\n")
            .and_check(writes_hashes(all_lines)),
        make_case("mkv", kClip, with_hashes({"--mkv", "{script}"}), 0, any_stdout(),
                  "~progress qlv_render 4\n")
            .and_check(writes_hashes(all_lines)),
        make_case("mkv-skip-drop", kClip, with_hashes({"--mkv-skip-drop", "{script}"}), 0,
                  any_stdout(), "~progress qlv_render 4\n")
            .and_check(writes_hashes(all_lines)),
        // A range: the clip's frame numbers.
        make_case("range", kClip, with_hashes({"--range", "1", "2", "--y4m", "{script}"}), 0,
                  bytes(stream + y4m_records({1, 2}, small)), "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({1, 2}, planar(small)))),
        make_case("range of validation", kClip,
                  with_hashes({"--range", "3", "3", "--validate", "{script}"}), 0,
                  text(plain_clip_info(4, 4, 2) + "rendered=1\n"), "~progress qlv_progress 1\n")
            .and_check(writes_hashes(hashes_file({3}, planar(small)))),
        // Beside the timecodes file and a script argument, in any order.
        make_case("with the timecodes file and an argument", "width 4\nheight 2\nframes ${n}\n",
                  {"--arg", "n=6", "--timecodes", "{dir}/t.txt", "--frame-hashes", kHashes,
                   "--range", "4", "5", "--mkv-skip-drop", "{script}"},
                  0, any_stdout(), "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({4, 5}, planar(small))))
            .and_check([](const RunResult&, const Scratch& scratch) {
                EXPECT_EQ(read_file(scratch.path("t.txt")),
                          "# timecode format v2\n0.000000\n40.000000\n"
                          "# qlv_frames 2 1/25 kept\n");
            }),

        // Formats the Y4M stream cannot carry: the frame server's planes as Matroska has them,
        // the same from --validate, which takes every format.
        make_case("bgr24 top-down", "format bgr24\nwidth 6\nheight 3\nframes 2\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, packed_rgb(18, 3)))),
        make_case("bgr24 top-down, padded and validated",
                  "format bgr24\nwidth 6\nheight 3\nframes 2\nplane Y pitch 32\n",
                  with_hashes({"--validate", "{script}"}), 0, any_stdout(),
                  "~progress qlv_progress 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, packed_rgb(18, 3)))),
        make_case("bgr32 with a negative pitch",
                  "format bgr32\nwidth 3\nheight 4\nframes 2\nplane Y pitch -16\n",
                  with_hashes({"--validate", "{script}"}), 0, any_stdout(),
                  "~progress qlv_progress 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, packed_rgb(12, 4)))),
        make_case("bgr64", "format bgr64\nwidth 2\nheight 2\nframes 2\n",
                  with_hashes({"--range", "1", "1", "--mkv", "{script}"}), 0, any_stdout(),
                  "~progress qlv_render 1\n")
            .and_check(writes_hashes(hashes_file({1}, packed_rgb(16, 2)))),
        make_case("rgbap alpha last", "format rgbap\nwidth 4\nheight 2\nframes 3\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 3\n")
            .and_check(writes_hashes(hashes_file(
                frame_range(0, 3), planar({{1, 4, 2}, {2, 4, 2}, {4, 4, 2}, {16, 4, 2}})))),
        make_case("y16", "format y16\nwidth 4\nheight 2\nframes 3\nplane Y pitch -64\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 3\n")
            .and_check(writes_hashes(hashes_file(frame_range(0, 3), planar({{1, 8, 2}})))),
        // Float samples, four bytes each: no stream carries them, the validation forms do.
        make_case("yuv420ps", "format yuv420ps\nwidth 4\nheight 2\nframes 2\n",
                  with_hashes({"--validate-real", "{script}"}), 0, any_stdout(),
                  "~progress qlv_progress 2\n")
            .and_check(
                writes_hashes(hashes_file({0, 1}, planar({{1, 16, 2}, {2, 8, 1}, {4, 8, 1}})))),
        // Where the Y4M stream carries the clip, its record: YUVA without the alpha plane.
        make_case("yuva420 as its Y4M record", "format yuva420\nwidth 4\nheight 2\nframes 2\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 2\n")
            .and_check(writes_hashes(hashes_file({0, 1}, planar(small)))),

        // A path outside the ANSI code page of the Windows builds: created at its Unicode name,
        // and named in UTF-8 by the message of a file that cannot be created.
        make_case(
            "file at a path outside the ANSI code page", kClip,
            {"--frame-hashes", "{dir}/" + kUnicodeFolder + "/" + kUnicodeName, "--y4m", "{script}"},
            0, bytes(stream + y4m_records(frame_range(0, 4), small)), "~progress qlv_render 4\n")
            .script_named(kUnicodeFolder + "/clip.fixture")
            .and_check([all_lines](const RunResult&, const Scratch& scratch) {
                EXPECT_EQ(read_file(scratch.path(kUnicodeFolder + "/" + kUnicodeName)), all_lines);
            }),
        refusal("file in a missing folder outside the ANSI code page", kClip,
                {"--frame-hashes", "{dir}/" + kUnicodeFolder + "/missing/" + kUnicodeName, "--mkv",
                 "{script}"},
                11,
                "failed to open frame hashes file for writing: {dir}/" + kUnicodeFolder +
                    "/missing/" + kUnicodeName + "\n")
            .script_named(kUnicodeFolder + "/clip.fixture")
            .never_calls({"avs_get_frame"}),
        // A Matroska run of a clip without video fetches no frame: the file has its header alone.
        make_case("clip without video",
                  "width 0\nheight 0\nframes 3\naudio_rate 8000\n"
                  "sample_type int16\nchannels 1\naudio_samples 10\n",
                  with_hashes({"--mkv", "{script}"}), 0, any_stdout(), "~progress qlv_render 0\n")
            .never_calls({"avs_get_frame"})
            .and_check(writes_hashes("frame,xxh3_128\n")),

        // The file is created before the opening progress line: one that cannot be created or
        // written ends the run before any fetch.
        refusal("file in a missing folder", kClip,
                {"--frame-hashes", "{dir}/missing/hashes.csv", "--y4m", "{script}"}, 11,
                "failed to open frame hashes file for writing: {dir}/missing/hashes.csv\n")
            .never_calls({"avs_get_frame"}),
        make_case("file in a missing folder, after the clip_info line", kClip,
                  {"--frame-hashes", "{dir}/missing/hashes.csv", "--validate", "{script}"}, 11,
                  text(info),
                  "failed to open frame hashes file for writing: {dir}/missing/hashes.csv\n")
            .never_calls({"avs_get_frame"}),
        refusal("file on a full device", kClip, with_hashes({"--mkv", "{script}"}), 16,
                "failed to write frame hashes file: {dir}/hashes.csv\n")
            .given(hashes_on_full_device)
            .never_calls({"avs_get_frame"}),
        // A pixel type that names no format, and format queries that name none either.
        // Refused before anything of the run is written: no clip_info line, no CSV.
        refusal("pixel type of no format",
                "width 4\nheight 2\nframes 4\npixel_type 0\n"
                "is_420 0\nis_yv12 0\n",
                with_hashes({"--validate", "{script}"}), 4,
                "unsupported Avisynth pixel format for frame hashes: 0\n")
            .given(older_file_there)
            .never_calls({"avs_get_frame"})
            .and_check(writes_hashes(kOlderFile)),
        // A run its stream refuses, or a range the clip does not hold, leaves the file a run
        // before left there as it was.
        refusal("clip without a Y4M tag", "format yv411\nwidth 4\nheight 2\nframes 2\n",
                with_hashes({"--y4m", "{script}"}), 4,
                "~progress-open qlv_render 2\n"
                "unsupported Avisynth pixel format for Y4M output: -1610611959\n")
            .given(older_file_there)
            .never_calls({"avs_get_frame"})
            .and_check(writes_hashes(kOlderFile)),
        refusal("clip Matroska cannot carry", "format yuv420ps\nwidth 4\nheight 2\nframes 2\n",
                with_hashes({"--mkv-skip-drop", "{script}"}), 4,
                "~progress-open qlv_render 2\n"
                "unsupported Avisynth pixel format for Matroska output: -1610481656\n")
            .given(older_file_there)
            .never_calls({"avs_get_frame"})
            .and_check(writes_hashes(kOlderFile)),
        refusal("range past the clip", kClip,
                with_hashes({"--range", "2", "4", "--validate", "{script}"}), 2,
                "frame range 2-4 reaches past the clip's last frame; the clip has 4 frames\n")
            .given(older_file_there)
            .and_check(writes_hashes(kOlderFile)),
        refusal("range past the clip, no file", kClip,
                with_hashes({"--range", "2", "4", "--y4m", "{script}"}), 2,
                "frame range 2-4 reaches past the clip's last frame; the clip has 4 frames\n")
            .and_check(writes_hashes(kAbsent)),

        // A failed fetch and an ending the frame server forces keep the lines before them.
        make_case("frame server that exits at frame 3",
                  "width 4\nheight 2\nframes 6\n"
                  "crash frame 3 exit\n",
                  with_hashes({"--y4m", "{script}"}), 5,
                  bytes(stream + y4m_records(frame_range(0, 3), small)), "")
            .with_stderr(ends_with("frame server ended abnormally at frame 3: exit()\n"))
            .and_check(writes_hashes(hashes_file(frame_range(0, 3), planar(small)))),
        make_case("frame server that aborts at frame 3",
                  "width 4\nheight 2\nframes 6\n"
                  "crash frame 3 abort\n",
                  with_hashes({"--mkv", "{script}"}), 5, any_stdout(), "")
            .with_stderr(ends_with("frame server ended abnormally at frame 3: abort()\n"))
            .and_check(writes_hashes(hashes_file(frame_range(0, 3), planar(small)))),
        make_case("failed fetch of frame 3", "width 4\nheight 2\nframes 6\nfail_frame 3\n",
                  with_hashes({"--validate", "{script}", "{csv}"}), 5,
                  text(plain_clip_info(6, 4, 2)), "")
            .with_stderr(ends_with("failed to get frame 3\n"))
            .writes_csv(kCsvHeader + plain_rows(0, 3))
            .and_check(writes_hashes(hashes_file(frame_range(0, 3), planar(small)))),
    };
}

class FrameHashes : public ::testing::TestWithParam<Case> {};
TEST_P(FrameHashes, Run) { run_case(GetParam()); }
INSTANTIATE_TEST_SUITE_P(FrameHashes, FrameHashes, ::testing::ValuesIn(frame_hashes_cases()),
                         CaseName());

// The records of a YUV4MPEG2 stream of `record_size` bytes a frame, each hashed as it stands
// after its "FRAME\n".
std::vector<std::string> record_hashes(const std::string& stream, std::size_t record_size) {
    std::vector<std::string> hashes;
    std::size_t at = stream.find('\n');
    EXPECT_NE(at, std::string::npos) << "no header line";
    for (++at; at < stream.size(); at += 6 + record_size) {
        EXPECT_EQ(stream.compare(at, 6, "FRAME\n"), 0) << "no record at byte " << at;
        EXPECT_LE(at + 6 + record_size, stream.size()) << "a record cut short";
        hashes.push_back(xxh3_128_hex(stream.substr(at + 6, record_size)));
    }
    return hashes;
}

// The hashes of the file's lines by frame number, checking the header and each line's shape.
std::map<int, std::string> lines_of(const std::string& file) {
    std::map<int, std::string> lines;
    const std::vector<std::string> all = split_lines(file);
    EXPECT_FALSE(all.empty());
    if (all.empty()) return lines;
    EXPECT_EQ(all[0] + "\n", kHeader);
    for (std::size_t i = 1; i < all.size(); ++i) {
        const std::size_t comma = all[i].find(',');
        EXPECT_NE(comma, std::string::npos) << all[i];
        EXPECT_EQ(all[i].size() - comma - 1, 32u) << all[i];
        EXPECT_EQ(all[i].find_first_not_of("0123456789abcdef", comma + 1), std::string::npos)
            << all[i];
        lines[std::stoi(all[i].substr(0, comma))] = all[i].substr(comma + 1);
    }
    return lines;
}

// Every frame form gives the same file for the same frames, and the Y4M forms' lines are the
// hashes of their own records: a 10-bit clip whose rows carry padding, one of its planes
// bottom-up, with a dropped frame the skip-drop forms leave out of the stream but not out of
// the file.
TEST(FrameHashesOfEveryForm, AreTheSameAndThoseOfTheY4mRecords) {
    const std::string fixture =
        "width 8\nheight 4\nframes 5\nformat yuv420p10\nplane U pitch -64\n"
        "prop 2 qlv_drop_frame int 1\n";
    const std::size_t record_size = 8 * 2 * 4 + 2 * (4 * 2 * 2);
    const std::vector<std::vector<std::string>> forms = {
        {"--validate", "{script}"}, {"--validate-real", "{script}", "{csv}"},
        {"--y4m", "{script}"},      {"--y4m-skip-drop", "50", "1", "{script}"},
        {"--mkv", "{script}"},      {"--mkv-skip-drop", "{script}"},
    };
    std::vector<std::string> files;
    for (const std::vector<std::string>& form : forms) {
        SCOPED_TRACE(form[0]);
        Case run;
        run.name = form[0];
        run.fixture = fixture;
        run.args = with_hashes(form);
        run.status = 0;
        run.out = any_stdout();
        run.err = any_stderr();
        std::string file;
        std::vector<std::string> records;
        run = run.and_check([&](const RunResult& result, const Scratch& scratch) {
            file = read_file(scratch.path("hashes.csv"));
            if (form[0].rfind("--y4m", 0) == 0) records = record_hashes(result.out, record_size);
        });
        run_case(run);
        files.push_back(file);
        std::map<int, std::string> lines = lines_of(file);
        ASSERT_EQ(lines.size(), 5u) << file;
        EXPECT_EQ(lines.begin()->first, 0);
        EXPECT_EQ(lines.rbegin()->first, 4);
        if (form[0] == "--y4m") {
            ASSERT_EQ(records.size(), 5u);
            for (int n = 0; n < 5; ++n) EXPECT_EQ(records[n], lines[n]) << "frame " << n;
        }
        if (form[0] == "--y4m-skip-drop") {
            ASSERT_EQ(records.size(), 4u);
            const int kept[] = {0, 1, 3, 4};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(records[i], lines[kept[i]]) << "frame " << kept[i];
        }
    }
    for (std::size_t i = 1; i < files.size(); ++i) {
        EXPECT_EQ(files[i], files[0]) << forms[i][0] << " and " << forms[0][0];
    }
    // And they are the frames' own: no two frames of the clip share a hash.
    const std::map<int, std::string> lines = lines_of(files[0]);
    for (const auto& [n, hash] : lines) {
        for (const auto& [m, other] : lines) {
            if (m != n) {
                EXPECT_NE(hash, other) << n << " and " << m;
            }
        }
    }
}

// A chunk that starts at a seek point its source lands beside (seek_drift) gives other lines
// from its first frame on, for every frame it drifts, while the same frames of a linear pass
// and of a chunk from a key frame are the clip's own.
TEST(FrameHashesOfEveryForm, ShowWhereASourceThatSeeksInexactlyDrifts) {
    const std::string fixture = "width 8\nheight 4\nframes 12\nseek_drift 4\n";
    const std::vector<Plane> planes = planes_of(8, 4, video_format("yv12"));
    auto file_of = [&](const std::string& name, std::vector<std::string> args) {
        Case run;
        run.name = name;
        run.fixture = fixture;
        run.args = with_hashes(args);
        run.status = 0;
        run.out = any_stdout();
        run.err = any_stderr();
        std::string file;
        run = run.and_check([&file](const RunResult&, const Scratch& scratch) {
            file = read_file(scratch.path("hashes.csv"));
        });
        run_case(run);
        return file;
    };
    // Linear: every frame exact.
    EXPECT_EQ(file_of("linear", {"--validate-real", "{script}"}),
              hashes_file(frame_range(0, 12), planar(planes)));
    EXPECT_EQ(file_of("from a key frame", {"--range", "4", "9", "--y4m", "{script}"}),
              hashes_file(frame_range(4, 10), planar(planes)));
    // From frame 6: frames 6 and 7 drift, 8 on are exact.
    const FrameBytes drifted = [&planes](int n) {
        std::string bytes = frame_planes(n, planes);
        for (char& c : bytes) c = static_cast<char>(static_cast<uint8_t>(c) ^ kSeekDriftXor);
        return bytes;
    };
    EXPECT_EQ(file_of("from a seek point", {"--range", "6", "9", "--mkv", "{script}"}),
              hashes_file({6, 7}, drifted) +
                  hashes_file({8, 9}, planar(planes)).substr(std::string(kHeader).size()));
}

}  // namespace
}  // namespace e2e
