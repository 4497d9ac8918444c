// A strict reading of a Matroska stream as the runner lays it out, apart from the runner's own
// code and from the tests' writer of expected streams: every element's size within its parent,
// the EBML header and the Segment first, in the Segment a SeekHead (or the Void in its place),
// Info and Tracks before the Clusters and the Cues after them, and every Cluster a Timestamp and
// one block. The sweep reads streams whose values it cannot predict byte for byte with it, and
// checks what the walk found against the clip and against where the stream went (a file gets
// its index and sizes at a successful end; a pipe never).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct MkvTrackEntry {
    uint64_t number = 0;
    uint64_t type = 0;  // 1 video, 2 audio
    std::string codec;
    std::string language;
    std::optional<uint64_t> default_duration;
    std::vector<uint64_t> voids;  // the sizes (head included) of its Void elements
    // Video
    std::optional<uint64_t> pixel_width, pixel_height;
    std::string colour_space;  // the FourCC's four bytes
    // Audio
    std::optional<double> sampling_frequency;
    std::optional<uint64_t> channels, bit_depth;
};

// One Cluster's block: the Cluster's Timestamp, the block's track and flags, where its frame
// bytes lie in the stream, and its BlockDuration where a BlockGroup holds one.
struct MkvClusterBlock {
    uint64_t timestamp = 0;
    uint64_t track = 0;
    bool simple = false;  // a SimpleBlock; else a Block in a BlockGroup
    bool key = false;     // a SimpleBlock's key-frame flag
    std::optional<uint64_t> duration;
    std::size_t data_at = 0, data_size = 0;
    uint64_t cluster = 0;  // where its Cluster starts, from the Segment's body
};

// An element of the Segment: its ID, where it starts from the Segment's body, its whole size.
struct MkvSegmentChild {
    uint32_t id = 0;
    uint64_t at = 0, size = 0;
};

struct MkvSeek {
    uint32_t id = 0;
    uint64_t position = 0;
};

struct MkvCuePoint {
    uint64_t time = 0, track = 0, cluster = 0;
};

struct MkvWalk {
    std::string doc_type;
    std::size_t segment_body = 0;           // where the Segment's body starts in the stream
    std::optional<uint64_t> segment_size;   // none for an unknown size
    std::vector<MkvSegmentChild> children;  // the Segment's elements, in order
    std::vector<MkvSeek> seeks;             // the SeekHead's
    uint64_t timestamp_scale = 0;
    std::string muxing_app, writing_app;
    std::optional<double> duration;    // Info's
    std::vector<uint64_t> info_voids;  // the sizes of Info's Void elements
    std::vector<MkvTrackEntry> tracks;
    std::vector<MkvClusterBlock> blocks;  // one for each Cluster, in stream order
    std::vector<MkvCuePoint> cues;
    const MkvTrackEntry* track(uint64_t number) const;
    // The Segment's elements of one ID.
    std::vector<MkvSegmentChild> children_of(uint32_t id) const;
};

// Element IDs the walk's users name.
inline constexpr uint32_t kMkvVoid = 0xEC, kMkvSeekHead = 0x114D9B74, kMkvInfo = 0x1549A966,
                          kMkvTracks = 0x1654AE6B, kMkvCluster = 0x1F43B675, kMkvCues = 0x1C53BB6B;

// Walks `stream` to its end. Gives "" when every element holds, else what does not and at which
// byte; `walk` then holds what was read before it.
std::string walk_matroska(const std::string& stream, MkvWalk& walk);

}  // namespace e2e
