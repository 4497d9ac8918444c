// A strict reading of a Matroska stream as the runner lays it out, apart from the runner's own
// code and from the tests' writer of expected streams: every element's size within its parent,
// the EBML header and the Segment first, the Segment's Info and Tracks before its Clusters, and
// every Cluster a Timestamp and one block. The sweep reads streams whose values it cannot
// predict byte for byte with it, and checks what the walk found against the clip.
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
    std::optional<uint64_t> default_duration;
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
};

struct MkvWalk {
    std::string doc_type;
    uint64_t timestamp_scale = 0;
    std::string muxing_app, writing_app;
    std::vector<MkvTrackEntry> tracks;
    std::vector<MkvClusterBlock> blocks;  // one for each Cluster, in stream order
    const MkvTrackEntry* track(uint64_t number) const;
};

// Walks `stream` to its end. Gives "" when every element holds, else what does not and at which
// byte; `walk` then holds what was read before it.
std::string walk_matroska(const std::string& stream, MkvWalk& walk);

}  // namespace e2e
