#include "hostile_oracle.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeavs/pattern.h"
#include "status_messages.h"
#include "streams.h"

namespace e2e {

namespace {

constexpr int64_t kChunk = 65536;  // sample frames per WAV fetch

bool is_progress_line(const std::string& line) {
    return starts_with(line, "qlv_progress,") || starts_with(line, "qlv_render,");
}

// The message a failed run ends with: everything after the last progress line (the frame
// server's texts that some messages quote may hold line feeds) must be one message of the
// status in the runner's table, its conversions filled as printf fills them.
void expect_message_of_status(int status, const std::vector<std::string>& lines) {
    std::size_t first = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_progress_line(lines[i])) first = i + 1;
    }
    std::string message;
    for (std::size_t i = first; i < lines.size(); ++i) message += lines[i] + "\n";
    EXPECT_TRUE(is_message_of(status, message, Fill::Printed))
        << "status " << status << " with the message:\n"
        << message;
}

// Reads the trace for the planes each fetched frame answered and returns, frame by frame in
// fetch order, the frames whose planes the runner asked for.
struct TracedFrame {
    int number = 0;
    bool queried = false;
    int row_size[3] = {0, 0, 0};
    int height[3] = {0, 0, 0};
    int pitch[3] = {0, 0, 0};
};

std::vector<TracedFrame> traced_frames(const RunResult& result) {
    std::vector<TracedFrame> frames;
    for (const std::string& line : result.trace) {
        int n = 0, plane = 0, value = 0;
        char handle[32];
        if (std::sscanf(line.c_str(), "avs_get_frame clip %d -> %31s", &n, handle) == 2) {
            if (std::strcmp(handle, "null") != 0) frames.push_back(TracedFrame{n});
            continue;
        }
        int* field = nullptr;
        if (frames.empty()) continue;
        TracedFrame& f = frames.back();
        if (std::sscanf(line.c_str(), "avs_get_row_size_p frame%*d %d -> %d", &plane, &value) ==
            2) {
            field = f.row_size;
        } else if (std::sscanf(line.c_str(), "avs_get_height_p frame%*d %d -> %d", &plane,
                               &value) == 2) {
            field = f.height;
        } else if (std::sscanf(line.c_str(), "avs_get_pitch_p frame%*d %d -> %d", &plane, &value) ==
                   2) {
            field = f.pitch;
        }
        const int index = plane == 1 ? 0 : plane == 2 ? 1 : plane == 4 ? 2 : -1;
        if (field && index >= 0) {
            f.queried = true;
            field[index] = value;
        }
    }
    return frames;
}

// The bytes a reader finds in row `row` of a plane the test frame server filled: it writes rows
// 0 .. height - 1 in order at read pointer + row * pitch, so where rows overlap (a pitch smaller
// than the row) a later row's bytes are what an earlier row shows.
std::vector<uint8_t> plane_rows(int frame, int code, int row_size, int height, int pitch) {
    const int64_t last = static_cast<int64_t>(height - 1) * pitch;
    const int64_t low = last < 0 ? last : 0;
    std::vector<uint8_t> memory(static_cast<std::size_t>((last < 0 ? -last : last) + row_size));
    for (int r = 0; r < height; ++r) {
        for (int b = 0; b < row_size; ++b) {
            memory[static_cast<std::size_t>(static_cast<int64_t>(r) * pitch - low + b)] =
                fake_plane_byte(frame, code, r, b);
        }
    }
    std::vector<uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(row_size) * static_cast<std::size_t>(height));
    for (int r = 0; r < height; ++r) {
        const auto start = memory.begin() + (static_cast<int64_t>(r) * pitch - low);
        rows.insert(rows.end(), start, start + row_size);
    }
    return rows;
}

// The bytes a row and the rows of each plane of a record, as readers of YUV4MPEG2 compute them
// from the header: chroma halved and rounded up across for 4:2:0 and 4:2:2, down for 4:2:0,
// two bytes a sample for the tags with a depth.
void record_plane_sizes(int64_t width, int64_t height, const std::string& tag, int64_t rows[3],
                        int64_t heights[3]) {
    const int64_t bytes = tag.compare(4, 1, "p") == 0 && tag.size() > 5 &&
                                  std::isdigit(static_cast<unsigned char>(tag[5]))
                              ? 2
                              : 1;
    const bool half_across = tag.compare(0, 4, "C444") != 0;
    const bool half_down = tag.compare(0, 4, "C420") == 0;
    rows[0] = width * bytes;
    heights[0] = height;
    rows[1] = rows[2] = (half_across ? (width + 1) / 2 : width) * bytes;
    heights[1] = heights[2] = half_down ? (height + 1) / 2 : height;
}

// Walks a YUV4MPEG2 stream: the header for the clip, then one record per frame whose planes
// were asked for, each holding exactly the rows the frame server described, byte for byte. A
// frame whose planes differ from the header's sizes has no record and ends the run (status 5).
void expect_y4m_stream(const SweepFacts& run, const RunResult& result) {
    const std::string& out = result.out;
    const std::size_t header_end = out.find('\n');
    ASSERT_NE(header_end, std::string::npos) << "no header line";
    int w = 0, h = 0;
    unsigned num = 0, den = 0;
    char tag[32];
    ASSERT_EQ(
        std::sscanf(out.c_str(), "YUV4MPEG2 W%d H%d F%u:%u Ip A0:0 %31s", &w, &h, &num, &den, tag),
        5)
        << out.substr(0, header_end);
    EXPECT_EQ(w, run.width);
    EXPECT_EQ(h, run.height);
    EXPECT_NE(num, 0u);
    EXPECT_NE(den, 0u);
    int64_t sizes[3], heights[3];
    record_plane_sizes(w, h, tag, sizes, heights);
    std::size_t at = header_end + 1;
    bool refused = false;
    for (const TracedFrame& f : traced_frames(result)) {
        if (!f.queried) continue;
        ASSERT_FALSE(refused) << "frame " << f.number << " fetched after a refused frame";
        for (int p = 0; p < 3; ++p)
            refused |= f.row_size[p] != sizes[p] || f.height[p] != heights[p];
        if (refused) {
            EXPECT_EQ(result.status, 5) << "frame " << f.number << " does not fit the header";
            continue;
        }
        ASSERT_EQ(out.compare(at, 6, "FRAME\n"), 0)
            << "no record of frame " << f.number << " at byte " << at;
        at += 6;
        static const int codes[3] = {1, 2, 4};
        for (int p = 0; p < 3; ++p) {
            const int pattern_frame = run.static_pattern ? 0 : f.number;
            const std::vector<uint8_t> rows =
                plane_rows(pattern_frame, codes[p], f.row_size[p], f.height[p], f.pitch[p]);
            ASSERT_LE(at + rows.size(), out.size())
                << "stream ends inside frame " << f.number << " plane " << codes[p];
            for (std::size_t i = 0; i < rows.size(); ++i, ++at) {
                ASSERT_EQ(static_cast<uint8_t>(out[at]), rows[i])
                    << "frame " << f.number << " plane " << codes[p] << " row "
                    << i / static_cast<std::size_t>(f.row_size[p]) << " byte "
                    << i % static_cast<std::size_t>(f.row_size[p]);
            }
        }
    }
    EXPECT_EQ(at, out.size()) << "bytes after the last record";
}

// The sample type a fixture names, as a stream carries it; null for the others.
const SampleType* carried_type(const std::string& name) {
    if (name == "int16") return &kInt16;
    if (name == "int24") return &kInt24;
    if (name == "int32") return &kInt32;
    if (name == "float") return &kFloat;
    return nullptr;
}

// A WAV or W64 stream whose header describes the clip exactly; complete (status 0) or cut after
// whole fetched chunks (status 9).
void expect_audio_stream(const SweepFacts& run, const RunResult& result) {
    const SampleType* type = carried_type(run.sample_type);
    ASSERT_NE(type, nullptr) << "a stream of sample type '" << run.sample_type << "'";
    const uint64_t block = static_cast<uint64_t>(run.channels) * type->bytes;
    const uint64_t data_size = static_cast<uint64_t>(run.audio_samples) * block;
    const std::string header =
        run.mode == Mode::Wav
            ? wav_header(type->wav_tag, run.channels, run.audio_rate, type->bytes, data_size)
            : w64_header(type->wav_tag, run.channels, run.audio_rate, type->bytes, data_size,
                         // Only integer tracks carry the layout.
                         run.layout_known && type->wav_tag == 1
                             ? std::optional<uint32_t>(run.channel_mask)
                             : std::nullopt);
    const std::string& out = result.out;
    ASSERT_GE(out.size(), header.size()) << "the stream ends inside its header";
    expect_same_bytes(out.substr(0, header.size()), header, "header");
    const uint64_t written = out.size() - header.size();
    if (result.status == 0) {
        EXPECT_EQ(written, data_size);
    } else {
        EXPECT_LT(written, data_size);
        EXPECT_EQ(written % (block * kChunk), 0u) << "a fetch failure cut a chunk";
    }
    if (block == 0) return;
    // The samples, as the test frame server makes them.
    const int64_t frames = static_cast<int64_t>(written / block);
    for (int64_t s = 0; s < frames; s += kChunk) {
        // Each chunk's first sample frame tells where the pattern stands.
        const int64_t end = std::min(frames, s + kChunk);
        const int64_t first = run.static_pattern ? 0 : s;
        const std::string want = audio_samples(*type, run.channels, first, first + (end - s));
        const std::size_t at = header.size() + static_cast<std::size_t>(s) * block;
        if (out.compare(at, want.size(), want) != 0) {
            expect_same_bytes(out.substr(at, want.size()), want,
                              "samples from sample frame " + std::to_string(s));
            return;
        }
    }
}

}  // namespace

void check_sweep_run(const SweepFacts& run, const RunResult& result, const Scratch& scratch) {
    const Target& t = target();
    // A status outside the runner's table is a crash, a sanitizer's exit code or a wrapper's.
    const std::vector<int> statuses = exit_status_numbers();
    ASSERT_NE(std::find(statuses.begin(), statuses.end(), result.status), statuses.end())
        << "status " << result.status << " is not one of the runner's; stderr:\n"
        << result.err;
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;

    if (!result.err.empty()) {
        EXPECT_EQ(result.err.back(), '\n') << "standard error ends mid-line:\n" << result.err;
        if (t.windows) {
            EXPECT_EQ(result.err.compare(result.err.size() - 2, 2, "\r\n"), 0) << result.err;
        }
    }
    const std::vector<std::string> err = text_lines(result.err);

    switch (run.early) {
        case SweepFacts::BadRate:
        case SweepFacts::EnvFails:
        case SweepFacts::OldInterface:
        case SweepFacts::SetVarRefused: EXPECT_EQ(result.status, 2) << result.err; break;
        case SweepFacts::ImportError: EXPECT_EQ(result.status, 1) << result.err; break;
        case SweepFacts::NotAClip: EXPECT_EQ(result.status, 3) << result.err; break;
        case SweepFacts::None: EXPECT_NE(result.status, 1) << result.err; break;
    }

    const bool y4m = run.mode == Mode::Y4m || run.mode == Mode::Y4mSkipDrop;
    const bool validation = run.mode == Mode::Validate || run.mode == Mode::ValidateReal;
    const bool audio = run.mode == Mode::Wav || run.mode == Mode::W64;
    if (run.output != Output::Captured) {
        // Nothing reaches the reader: no run that writes to standard output succeeds.
        EXPECT_NE(result.status, 0) << result.err;
        if (result.status != 0) expect_message_of_status(result.status, err);
        return;
    }
    // Every byte reaches a captured standard output and a CSV in the scratch folder.
    if (!run.csv_full) {
        EXPECT_NE(result.status, 16) << result.err;
    }
    if (result.status != 0) {
        // Every failure says why, after any progress line.
        ASSERT_FALSE(err.empty()) << "status " << result.status << " without a message";
        EXPECT_FALSE(is_progress_line(err.back()))
            << "status " << result.status << " after a progress line:\n"
            << result.err;
        expect_message_of_status(result.status, err);
        if (y4m && result.status == 5) expect_y4m_stream(run, result);
        if (y4m && result.status == 4) {
            EXPECT_TRUE(result.out.empty()) << "bytes before a refused header";
        }
        if (audio && result.status == 9) expect_audio_stream(run, result);
        if (audio && result.status >= 6 && result.status <= 8) {
            EXPECT_TRUE(result.out.empty()) << "bytes before a refused header";
        }
        return;
    }

    // Success: standard error holds the progress lines alone and standard output what the
    // clip describes.
    const std::string progress = run.frames > 0 ? "~progress " : "~progress-open ";
    if (validation) {
        expect_stderr(result, progress + "qlv_progress " + std::to_string(run.frames) + "\n");
        const std::vector<std::string> out = text_lines(result.out);
        ASSERT_EQ(out.size(), 2u) << result.out;
        EXPECT_TRUE(starts_with(out[0], "clip_info,width=" + std::to_string(run.width) +
                                            ",height=" + std::to_string(run.height) + ","))
            << out[0];
        EXPECT_EQ(out[1], "rendered=" + std::to_string(run.frames));
        if (run.csv) {
            const std::vector<std::string> rows =
                split_lines(read_file(scratch.path("frames.csv")));
            ASSERT_EQ(static_cast<int64_t>(rows.size()), 1 + std::max(run.frames, 0));
            for (std::size_t i = 1; i < rows.size(); ++i) {
                EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 8) << rows[i];
                EXPECT_TRUE(starts_with(rows[i], std::to_string(i - 1) + ",")) << rows[i];
            }
        }
    } else if (y4m) {
        expect_stderr(result, progress + "qlv_render " + std::to_string(run.frames) + "\n");
        expect_y4m_stream(run, result);
    } else if (audio) {
        EXPECT_TRUE(result.err.empty()) << result.err;
        expect_audio_stream(run, result);
    } else {
        EXPECT_TRUE(result.err.empty()) << result.err;
        EXPECT_EQ(
            result.out,
            t.text("source_id=" +
                   std::to_string(std::strtoll(run.expected_id.c_str(), nullptr, 10)) + "\n"));
    }
}

}  // namespace e2e
