// The readers of the runner's streams as the tests start them (ffmpeg, ffprobe, mkvtoolnix,
// mediainfo), what they make of a stream, and the check of Matroska chunks joined into the
// linear run: the decoder cases (decoder_test.cpp) and the documents' examples
// (../release/readme_test.cpp) read streams alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "run.h"
#include "streams.h"

namespace e2e {

// Runs a decoder with its standard output and error in files of the case folder (they stay
// there when the case fails), named after `label`; `p` tells where.
Finished spawn_decoder(const Scratch& scratch, const std::string& label,
                       const std::vector<std::string>& argv, Process& p);

// Runs a decoder that must succeed without a word on standard error (they run at -v error).
// Gives its standard output.
std::string run_decoder(const Scratch& scratch, const std::string& label,
                        const std::vector<std::string>& argv);

// Runs ffmpeg or ffprobe at -v warning: it must succeed and say nothing but what it says of
// every Matroska stream of the runner (is_expected_warning). Gives its standard output.
std::string run_reader(const Scratch& scratch, const std::string& label,
                       const std::vector<std::string>& argv,
                       const std::string& stdin_path = "/dev/null");
// What ffmpeg 5.1 says at -v warning about the runner's Matroska streams, and all it may say:
// a stream written into a pipe has no Duration (its length is known only at its end), so
// ffprobe estimates one, and a PCM track has no channel layout in Matroska, so ffmpeg takes the
// usual one for the channel count.
bool is_expected_warning(const std::string& line);

// The fields of a line of comma-separated values, each without its leading blanks.
std::vector<std::string> split_fields(const std::string& line);

// ffprobe's entries of the selected streams, as key=value lines.
std::string ffprobe_values(const Scratch& scratch, const std::string& label,
                           const std::string& stream, const std::string& select,
                           const std::string& entries, bool count_frames = false);

// The size and MD5 of each video frame that ffmpeg decodes from a stream (framemd5), whatever
// the stream's times; `input` are ffmpeg's options for the stream (a seek), `output` those of
// what it decodes (a count of frames).
std::vector<std::string> frame_checksums(const Scratch& scratch, const std::string& label,
                                         const std::string& stream,
                                         const std::vector<std::string>& input = {},
                                         const std::vector<std::string>& output = {});

// The decoded samples of a stream's audio, as `type`'s raw format.
std::string decoded_audio(const Scratch& scratch, const std::string& label,
                          const std::string& stream, const SampleType& type);

// The packets of one kind of a stream as ffprobe reads them: pts and duration in the stream's
// time base (for the runner's streams, nanoseconds) and size.
struct Packet {
    std::string pts, duration;
    int64_t size = 0;
};
std::vector<Packet> packets(const Scratch& scratch, const std::string& label,
                            const std::string& stream, const std::string& select,
                            const std::string& pts = "pts");

// The packets' times of one kind in nanoseconds, from ffprobe's pts in the stream's time base,
// rounded half up, with their sizes.
std::vector<std::pair<int64_t, int64_t>> packet_times(const Scratch& scratch,
                                                      const std::string& label,
                                                      const std::string& stream,
                                                      const std::string& select);

// The arguments of a Matroska run: --range and --timecodes ({dir}/timecodes.txt) where given,
// the form, the script.
std::vector<std::string> mkv_arguments(const MkvRun& run, bool timecodes);
// The progress lines of a Matroska run of the clip.
std::string mkv_progress(const MkvClip& clip, const MkvRun& run);

// The variable-rate clip (streams.h) at 64x48, with 16-bit stereo sound at 48 kHz.
MkvClip variable_rate_with_sound();

// How close the chunks of consecutive --range runs, joined, come to the linear run.
struct Join {
    int64_t video_ns;                // how far a frame may land from the whole run's time
    int64_t video_ns_per_join;       // and further for each join before it
    int64_t audio_ns;                // how far a block may land from its first sample's time
    int64_t audio_ns_late_per_join;  // and later for each join before it
};

// The command that joins chunk files (in order) into `joined`.
using JoinCommand = std::function<std::vector<std::string>(const std::string& joined,
                                                           const std::vector<std::string>& chunks)>;

// The linear --mkv run of the clip, each range's --mkv run (the files users keep), the join of
// the chunks by `command`, and the joined file against the linear run: the same frames
// (framemd5), every frame's packet at the linear run's time, every sample, every block of
// sound at its first sample's time, all within `join`.
Case mkv_join_case(std::string name, const MkvClip& clip,
                   const std::vector<std::pair<int, int>>& ranges, JoinCommand command,
                   const Join& join);

}  // namespace e2e
