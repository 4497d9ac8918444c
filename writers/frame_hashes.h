// The frame hashes file of --frame-hashes: "frame,xxh3_128", then for every frame the run
// fetches its number in the clip and the XXH3-128 of its bytes as the streams carry them, so
// that chunks rendered apart can be checked against a linear pass frame by frame.
#pragma once

#include <cstddef>

#include "avs/frame_sink.h"
#include "avs/script.h"
#include "avs/video_format.h"
#include "base/output_file.h"

constexpr char FRAME_HASHES_HEADER[] = "frame,xxh3_128\n";
// The hash as xxhsum -H2 prints it: 32 lower-case hex digits.
constexpr std::size_t kFrameHashLength = 32;

// The layout whose bytes a frame's hash covers: the YUV4MPEG2 record's planes where the
// stream carries the clip, else the frame server's planes as Matroska carries them (the
// packed RGB rows top-down); none (no planes) for a pixel type that names no format.
RecordLayout hashed_layout(const PixelFormat& format);

// The hash of the frame's planes of `layout`, each row's bytes without the padding the pitch
// adds, written as kFrameHashLength hex digits and a terminating zero into `out`.
void frame_hash(const AVS_VideoFrame* frame, const RecordLayout& layout, char* out);

struct FrameHashesRequest {
    const char* path = nullptr;
    bool path_utf8 = false;  // platform::Argument
};

class FrameHashesSink : public FrameSink {
public:
    FrameHashesSink(const ScriptClip& script, const FrameHashesRequest& request)
        : script_(script), request_(request) {}
    FrameHashesSink(const FrameHashesSink&) = delete;
    FrameHashesSink& operator=(const FrameHashesSink&) = delete;

    // Whether the clip's frames can be hashed: y4m_unsupported, with its message, for a clip
    // with video whose pixel type names no format. Nothing is created.
    ExitStatus check();
    // Creates the file and writes its header, before the run's opening progress line (after
    // check()): csv_open_failed when the file cannot be created, write_failed when the header
    // cannot be written.
    ExitStatus create();
    // Every fetched frame's line, kept or dropped: the file describes the clip's frames.
    ExitStatus write_frame(const FrameView& frame) override;
    ExitStatus close() override;

private:
    const ScriptClip& script_;
    FrameHashesRequest request_;
    RecordLayout layout_;
    OutputFile file_;
};
