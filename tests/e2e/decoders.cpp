/*
 * Helpers for end-to-end tests that run ffmpeg and ffprobe on rendered streams and turn their
 * output into values tests can compare: stdout text, per-frame checksums, decoded audio bytes and
 * packet times in nanoseconds. Every run goes through spawn_decoder, which sends stdout and stderr
 * to files named after the label in the scratch directory. run_decoder demands an empty stderr,
 * while run_reader accepts only a fixed set of ffmpeg warnings. mkv_join_case renders a clip in
 * ranges, joins the chunks with a given command, and checks the joined file against the whole run,
 * with timing tolerances that grow with each join.
 */
#include "decoders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2e {

// The label names the .out and .err files, so two runs with one label in one scratch overwrite
// each other's output. Exit status 127 is the usual sign that the program could not be run; the
// check is non-fatal, so the result is still returned.
Finished spawn_decoder(const Scratch& scratch, const std::string& label,
                       const std::vector<std::string>& argv, Process& p) {
    p.argv = argv;
    p.stdout_path = scratch.path(label + ".out");
    p.stderr_path = scratch.path(label + ".err");
    const Finished finished = spawn(p);
    EXPECT_NE(finished.status, 127) << argv[0] << " could not be started (not on PATH?)";
    return finished;
}

// Fails the test unless the exit status is 0 and stderr is wholly empty, yet still returns stdout
// so later checks can run.
std::string run_decoder(const Scratch& scratch, const std::string& label,
                        const std::vector<std::string>& argv) {
    Process p;
    const Finished finished = spawn_decoder(scratch, label, argv, p);
    const std::string err = read_file(p.stderr_path);
    EXPECT_EQ(finished.status, 0) << argv[0] << " failed; stderr:\n" << err;
    EXPECT_EQ(err, "") << argv[0] << " complained";
    return read_file(p.stdout_path);
}

// Splits on commas and strips only leading spaces, so "0, 12, abc" gives "0", "12", "abc", while
// trailing spaces stay. An empty line gives no fields.
std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        const std::size_t first = field.find_first_not_of(' ');
        fields.push_back(first == std::string::npos ? "" : field.substr(first));
    }
    return fields;
}

// A leading "[...] " tag is cut off before matching. A line that starts with "[" but has no "] "
// is matched whole.
bool is_expected_warning(const std::string& line) {
    std::string text = line;
    if (starts_with(text, "[")) {
        const std::size_t close = text.find("] ");
        if (close != std::string::npos) text = text.substr(close + 2);
    }
    return text == "Estimating duration from bitrate, this may be inaccurate" ||
           starts_with(text, "Guessed Channel Layout for Input Stream #") ||
           starts_with(text, "    Last message repeated ");
}

// Like run_decoder, but stderr may carry the warnings that is_expected_warning accepts; any other
// non-empty line fails the test.
std::string run_reader(const Scratch& scratch, const std::string& label,
                       const std::vector<std::string>& argv, const std::string& stdin_path) {
    Process p;
    p.stdin_path = stdin_path;
    const Finished finished = spawn_decoder(scratch, label, argv, p);
    const std::string err = read_file(p.stderr_path);
    EXPECT_EQ(finished.status, 0) << argv[0] << " failed; stderr:\n" << err;
    for (const std::string& line : split_lines(err)) {
        if (!line.empty()) {
            EXPECT_TRUE(is_expected_warning(line)) << argv[0] << " complained: " << line;
        }
    }
    return read_file(p.stdout_path);
}

// Builds "ffprobe -v warning [-count_frames] -select_streams select -show_entries entries -of
// default=noprint_wrappers=1 stream", which prints bare key=value lines.
std::string ffprobe_values(const Scratch& scratch, const std::string& label,
                           const std::string& stream, const std::string& select,
                           const std::string& entries, bool count_frames) {
    std::vector<std::string> argv = {"ffprobe", "-v", "warning"};
    if (count_frames) argv.push_back("-count_frames");
    for (const std::string& a :
         {std::string("-select_streams"), select, std::string("-show_entries"), entries,
          std::string("-of"), std::string("default=noprint_wrappers=1"), stream}) {
        argv.push_back(a);
    }
    return run_reader(scratch, label, argv);
}

// Input options go before -i and output options after -map 0:v. Lines starting with '#' are
// skipped, and six-field rows keep only their last two fields, so the sums carry no timestamps and
// differ only when frame contents differ. Rows of any other shape are kept whole.
std::vector<std::string> frame_checksums(const Scratch& scratch, const std::string& label,
                                         const std::string& stream,
                                         const std::vector<std::string>& input,
                                         const std::vector<std::string>& output) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "warning"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-i", stream, "-map", "0:v"});
    argv.insert(argv.end(), output.begin(), output.end());
    argv.insert(argv.end(), {"-c:v", "rawvideo", "-f", "framemd5", "-"});
    const std::string md5 = run_reader(scratch, label, argv);
    std::vector<std::string> sums;
    for (const std::string& line : split_lines(md5)) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = split_fields(line);
        sums.push_back(fields.size() == 6 ? fields[4] + " " + fields[5] : line);
    }
    return sums;
}

// The decoded samples of a stream's audio, as `type`'s raw format.
std::string decoded_audio(const Scratch& scratch, const std::string& label,
                          const std::string& stream, const SampleType& type) {
    // type.raw serves both as the muxer name and as the suffix of the pcm codec, so the output is
    // bare samples with no header.
    return run_reader(scratch, label,
                      {"ffmpeg", "-nostdin", "-v", "warning", "-i", stream, "-map", "0:a", "-f",
                       type.raw, "-c:a", std::string("pcm_") + type.raw, "-"});
}

// Each row must have three fields: the first is kept as text in the pts slot, the second as the
// duration, and the third is parsed as the size. Rows of another width fail the test and are
// skipped; std::stoll throws on a non-numeric size.
std::vector<Packet> packets(const Scratch& scratch, const std::string& label,
                            const std::string& stream, const std::string& select,
                            const std::string& pts) {
    const std::string csv =
        run_reader(scratch, label,
                   {"ffprobe", "-v", "warning", "-select_streams", select, "-show_entries",
                    "packet=" + pts + ",duration,size", "-of", "csv=p=0", stream});
    std::vector<Packet> out;
    for (const std::string& line : split_lines(csv)) {
        if (line.empty()) continue;
        const std::vector<std::string> f = split_fields(line);
        EXPECT_EQ(f.size(), 3u) << line;
        if (f.size() != 3) continue;
        out.push_back({f[0], f[1], std::stoll(f[2])});
    }
    return out;
}

// The arguments of a Matroska run: --range and --timecodes where given, the form, the script.
std::vector<std::string> mkv_arguments(const MkvRun& run, bool timecodes) {
    std::vector<std::string> args;
    if (run.range) {
        // A range of {10, 19} gives "--range 10 19 --mkv {script}"; the {dir} and {script}
        // placeholders are left as text.
        args = {"--range", std::to_string(run.range->first), std::to_string(run.range->second)};
    }
    if (timecodes) args.insert(args.end(), {"--timecodes", "{dir}/timecodes.txt"});
    args.push_back(run.skip_drop ? "--mkv-skip-drop" : "--mkv");
    args.push_back("{script}");
    return args;
}

// A clip with width 0 counts as having no frames. A range is inclusive, so {10, 19} gives 10
// frames; with no range the whole clip is counted. Zero frames expect a fixed final line, while
// any other count expects a progress marker.
std::string mkv_progress(const MkvClip& clip, const MkvRun& run) {
    const int frames = clip.width == 0 ? 0
                       : run.range     ? run.range->second - run.range->first + 1
                                       : clip.frames;
    return frames == 0 ? "qlv_render,0,0,100.00,0.000,0.000\n"
                       : "~progress qlv_render " + std::to_string(frames) + "\n";
}

// Keeps the variable-rate clip's timing but gives it 64x48 video and two channels of 16-bit sound
// at 48000 Hz; 44000 sample frames last just under a second.
MkvClip variable_rate_with_sound() {
    MkvClip clip = variable_rate_clip();
    clip.width = 64;
    clip.height = 48;
    clip.rate = 48000;
    clip.sample_type = kInt16.code;
    clip.channels = 2;
    clip.samples = 44000;
    return clip;
}

std::vector<std::pair<int64_t, int64_t>> packet_times(const Scratch& scratch,
                                                      const std::string& label,
                                                      const std::string& stream,
                                                      const std::string& select) {
    const std::string base =
        ffprobe_values(scratch, label + "-time-base", stream, select, "stream=time_base");
    long long num = 0, den = 0;
    EXPECT_EQ(std::sscanf(base.c_str(), "time_base=%lld/%lld", &num, &den), 2) << base;
    std::vector<std::pair<int64_t, int64_t>> times;
    for (const Packet& p : packets(scratch, label, stream, select)) {
        if (den == 0) break;
        // __int128 keeps pts * 1e9 * num from overflowing. (2 * ns + den) / (2 * den) rounds
        // halves up: with time base 1/3 and pts 1, ns is 1e9 and the result is 2000000003 / 6 =
        // 333333333. When the time base fails to parse, den stays 0 and the list is empty.
        const __int128 ns = __int128{std::stoll(p.pts)} * 1000000000 * num;
        times.emplace_back(static_cast<int64_t>((2 * ns + den) / (2 * den)), p.size);
    }
    return times;
}

// Every frame of the clip is kept, so frame n of the joined file is the clip's frame n. A join
// counts from the range that starts after it: a chunk's times are rounded from its own start.
Case mkv_join_case(std::string name, const MkvClip& clip,
                   const std::vector<std::pair<int, int>>& ranges, JoinCommand command,
                   const Join& join) {
    const std::string fixture = clip.fixture();
    return make_case(
        std::move(name), fixture, {"--mkv", "{script}"}, 0,
        decoded([=](const Scratch& scratch, const std::string& whole) {
            std::vector<std::string> chunks;
            std::vector<int64_t> first_samples;
            // Each range is rendered as its own case, whose output is copied to chunkN.mkv. The
            // first sample of each range's audio span is kept so the sound check can tell which
            // chunk a sample falls in.
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                const MkvRun run{false, ranges[i]};
                first_samples.push_back(mkv_audio_span(clip, run).first);
                chunks.push_back(scratch.path("chunk" + std::to_string(i) + ".mkv"));
                const std::string kept = chunks.back();
                run_case(make_case("chunk", fixture, mkv_arguments(run, false), 0,
                                   decoded([kept](const Scratch&, const std::string& chunk) {
                                       std::ofstream(kept, std::ios::binary) << read_file(chunk);
                                   }),
                                   mkv_progress(clip, run)));
            }
            const std::string joined = scratch.path("joined.mkv");
            Process p;
            const std::vector<std::string> argv = command(joined, chunks);
            // ASSERT leaves the lambda on failure, since no later check has a file to read.
            const Finished merged = spawn_decoder(scratch, "join", argv, p);
            ASSERT_EQ(merged.status, 0)
                << "the join failed: " << read_file(p.stdout_path) << read_file(p.stderr_path);

            // The sums carry only sizes and hashes, so this checks frame contents and order, not
            // timing.
            EXPECT_EQ(frame_checksums(scratch, "framemd5-joined", joined),
                      frame_checksums(scratch, "framemd5-whole", whole))
                << "the frames of the joined chunks and of the whole run";
            const SampleType& type = sample_type(clip.sample_type);
            expect_same_bytes(decoded_audio(scratch, "audio-joined", joined, type),
                              audio_samples(type, clip.channels, 0, clip.samples),
                              "the samples of the joined chunks");

            // Each frame against the whole run's time; all frames are kept, so frame n of the
            // joined stream is the clip's frame n.
            const auto got = packet_times(scratch, "video-joined", joined, "v");
            const auto want = packet_times(scratch, "video-whole", whole, "v");
            // Frame n of each file is paired with frame n of the other, which only holds if both
            // files have the same packet count.
            ASSERT_EQ(got.size(), want.size());
            std::size_t joins = 0;
            for (std::size_t n = 0; n < got.size(); ++n) {
                // joins counts the range starts, after the first, that lie at or before frame n.
                // With ranges {0, 9} and {10, 19}, frames 0 to 9 get joins 0 and frames from 10 on
                // get joins 1, which widens the tolerance by video_ns_per_join.
                while (joins + 1 < ranges.size() &&
                       static_cast<int>(n) >= ranges[joins + 1].first) {
                    ++joins;
                }
                const int64_t off = got[n].first - want[n].first;
                EXPECT_LE(std::abs(off),
                          join.video_ns + join.video_ns_per_join * static_cast<int64_t>(joins))
                    << "frame " << n << " of the joined chunks lands " << off << " ns off";
            }

            // Each block of sound against its first sample's time.
            const int block = clip.channels * type.bytes;
            int64_t sample = 0;
            joins = 0;
            for (const auto& [at, size] : packet_times(scratch, "audio-joined", joined, "a")) {
                // Same walk for sound, by sample index against each range's first sample.
                while (joins + 1 < first_samples.size() && sample >= first_samples[joins + 1]) {
                    ++joins;
                }
                // The sample's ideal time, rounded to the nanosecond: sample 1 at 48000 Hz gives
                // (1000000000 + 24000) / 48000 = 20833.
                const int64_t late = at - (sample * 1000000000 + clip.rate / 2) / clip.rate;
                EXPECT_LE(late,
                          join.audio_ns + join.audio_ns_late_per_join * static_cast<int64_t>(joins))
                    << "the block of sample " << sample << " lands " << late << " ns late";
                // Each chunk's times are rounded from its own start: a nanosecond a join.
                EXPECT_GE(late, -join.audio_ns - static_cast<int64_t>(joins))
                    << "the block of sample " << sample << " lands " << -late << " ns early";
                // block is the size in bytes of one sample frame, so a 4096-byte packet of two
                // 2-byte channels moves on 1024 samples.
                sample += size / block;
            }
            // The packet sizes must add up to exactly the clip's sample count, so no sound is lost
            // or doubled at a join.
            EXPECT_EQ(sample, clip.samples) << "sample frames in the joined sound";
        }),
        mkv_progress(clip, {}));
}

}  // namespace e2e
