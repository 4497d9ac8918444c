// The strict walk that the hostile sweep reads Matroska streams with (mkv_walk.h): it reads the
// tests' own expected streams whole, and names what breaks one.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mkv_walk.h"
#include "streams.h"

namespace e2e {
namespace {

// IDs the tests assemble broken Clusters from; the Timestamp and the SimpleBlock are a Cluster's
// children.
constexpr uint32_t kCluster = 0x1F43B675, kTimestamp = 0xE7, kSimpleBlock = 0xA3;

// A clip of picture and sound: twelve variable-rate frames and 3000 sample frames.
MkvClip clip_with_sound() {
    // The clip keeps the variable-rate pictures and adds 2 channels of int16 at 8000 Hz, so each
    // sample frame takes 4 bytes, the divisor used when the sound blocks are summed below.
    MkvClip clip = variable_rate_clip();
    clip.rate = 8000;
    clip.sample_type = kInt16.code;
    clip.channels = 2;
    clip.samples = 3000;
    return clip;
}

std::string sound_cluster(uint64_t timestamp, uint64_t track, const std::string& samples) {
    // A SimpleBlock's head: the track number as a one-byte EBML number (0x80 | track, so track 2
    // gives 0x82), a relative time of 0 in two bytes, then the flags byte 0x80 that the walk reads
    // as a key frame.
    const std::string head = std::string(1, static_cast<char>(0x80 | track)) +
                             std::string(2, '\0') + std::string(1, '\x80');
    // A Timestamp first and exactly one block after it, the only Cluster form the walk accepts.
    return ebml_element(
        kCluster, ebml_uint(kTimestamp, timestamp) + ebml_element(kSimpleBlock, head + samples));
}

TEST(MkvWalk, ReadsAStreamOfPictureAndSound) {
    const MkvClip clip = clip_with_sound();
    const std::string stream = mkv_stream(clip, MkvRun{});
    MkvWalk walk;
    ASSERT_EQ(walk_matroska(stream, walk), "");
    EXPECT_EQ(walk.doc_type, "matroska");
    // With a scale of 1, block timestamps are nanoseconds and compare directly with start_ns.
    EXPECT_EQ(walk.timestamp_scale, 1u);
    ASSERT_EQ(walk.tracks.size(), 2u);
    EXPECT_EQ(walk.tracks[0].codec, "V_UNCOMPRESSED");
    EXPECT_EQ(walk.tracks[0].pixel_width, 8u);
    EXPECT_EQ(walk.tracks[0].colour_space, fourcc_of(mkv_format("yv12")));
    EXPECT_EQ(walk.tracks[1].codec, "A_PCM/INT/LIT");
    EXPECT_EQ(walk.tracks[1].sampling_frequency, 8000.0);
    EXPECT_EQ(walk.tracks[1].channels, 2u);
    const MkvTimes times = mkv_times(clip, MkvRun{});
    std::size_t frames = 0;
    uint64_t sound = 0;
    for (const MkvClusterBlock& b : walk.blocks) {
        // Track 1 holds the pictures: each must be a Block in a BlockGroup carrying the frame's
        // start and duration, taken in stream order, with frame bytes equal to the expected 8x4
        // yv12 frame.
        if (b.track == 1) {
            ASSERT_LT(frames, times.start_ns.size());
            EXPECT_FALSE(b.simple);
            EXPECT_EQ(b.timestamp, times.start_ns[frames]);
            EXPECT_EQ(b.duration, times.duration_ns[frames]);
            EXPECT_EQ(stream.substr(b.data_at, b.data_size),
                      mkv_frame(times.frame[frames], 8, 4, mkv_format("yv12")));
            ++frames;
        } else {
            EXPECT_TRUE(b.simple && b.key);
            // Sound must come as key SimpleBlocks; data_size / 4 turns bytes into sample frames,
            // and the total over every block must be the clip's 3000.
            sound += b.data_size / 4;
        }
    }
    EXPECT_EQ(frames, 12u);
    EXPECT_EQ(sound, 3000u);
}

TEST(MkvWalk, ReadsAFileWithItsIndexAndOneCutWithItsRoom) {
    const MkvClip clip = clip_with_sound();
    const std::string file = mkv_stream(clip, MkvRun{}, MkvOutput::file);
    MkvWalk walk;
    ASSERT_EQ(walk_matroska(file, walk), "");
    // A file's Segment size is filled in at the end and covers every byte from the Segment's body
    // to the end of the file.
    EXPECT_EQ(walk.segment_size, file.size() - walk.segment_body);
    ASSERT_FALSE(walk.children.empty());
    EXPECT_EQ(walk.children[0].id, kMkvSeekHead);
    // Three seeks, to Info, Tracks and Cues in that order; each position must be where the single
    // element of that ID starts, counted from the Segment's body.
    ASSERT_EQ(walk.seeks.size(), 3u);
    const uint32_t pointed[3] = {kMkvInfo, kMkvTracks, kMkvCues};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(walk.seeks[i].id, pointed[i]);
        ASSERT_EQ(walk.children_of(pointed[i]).size(), 1u);
        EXPECT_EQ(walk.seeks[i].position, walk.children_of(pointed[i])[0].at);
    }
    EXPECT_TRUE(walk.duration.has_value());
    // A cue point for each frame's Cluster.
    std::vector<const MkvClusterBlock*> pictures;
    for (const MkvClusterBlock& b : walk.blocks) {
        if (b.track == 1) pictures.push_back(&b);
    }
    // Each picture's Cluster needs one cue point, in the same order, with the same time and the
    // same Cluster position.
    ASSERT_EQ(walk.cues.size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(walk.cues[i].time, pictures[i]->timestamp);
        EXPECT_EQ(walk.cues[i].cluster, pictures[i]->cluster);
    }

    const std::string cut = mkv_stream(clip, MkvRun{}, MkvOutput::file_cut);
    // A cut file keeps its header's room unfilled: no Segment size, a 68-byte Void where the
    // SeekHead goes, Voids of 11 and 12 bytes in Info and the track entry, and no Cues.
    ASSERT_EQ(walk_matroska(cut, walk), "");
    EXPECT_FALSE(walk.segment_size);
    EXPECT_EQ(walk.children[0].id, kMkvVoid);
    EXPECT_EQ(walk.children[0].size, 68u);
    EXPECT_EQ(walk.info_voids, std::vector<uint64_t>{11});
    EXPECT_EQ(walk.tracks[0].voids, std::vector<uint64_t>{12});
    EXPECT_TRUE(walk.cues.empty());
}

struct Broken {
    const char* name;
    // Builds the broken stream from a well-formed header and its Clusters; either part can be
    // ignored.
    std::function<std::string(const std::string& header, const std::string& clusters)> stream;
    const char* error;  // what the walk says, from its start
};

TEST(MkvWalk, NamesWhatBreaksAStream) {
    const MkvClip clip = clip_with_sound();
    const std::string header = mkv_header(clip);
    const std::string clusters = mkv_clusters(clip, MkvRun{});
    const std::string samples(8, '\x11');
    const std::vector<Broken> cases = {
        {"nothing", [](const std::string&, const std::string&) { return std::string(); },
         "the stream is empty"},
        {"cut inside its last Cluster",
         [](const std::string& h, const std::string& c) { return h + c.substr(0, c.size() - 1); },
         "element 0x1F43B675 of "},
        {"a byte after its last Cluster",
         [](const std::string& h, const std::string& c) { return h + c + std::string(1, '\0'); },
         "an element ID longer than 4 bytes"},
        {"a Cluster before the Tracks",
         [&](const std::string& h, const std::string&) {
             // The Tracks ID's four bytes; the first match is taken as Tracks itself, and the
             // Cluster goes right before it.
             const std::size_t tracks = h.find("\x16\x54\xAE\x6B");
             return h.substr(0, tracks) + sound_cluster(0, 2, samples) + h.substr(tracks);
         },
         "element 0x1F43B675 in the Segment where Tracks belongs"},
        {"a Cluster without its Timestamp",
         [&](const std::string& h, const std::string&) {
             // A Cluster whose only child is a block of track 2, with no Timestamp ahead of it.
             return h + ebml_element(
                            kCluster,
                            ebml_element(kSimpleBlock, std::string("\x82\0\0\x80", 4) + samples));
         },
         "a Cluster that does not start with its Timestamp"},
        {"two blocks in a Cluster",
         [&](const std::string& h, const std::string&) {
             const std::string block =
                 ebml_element(kSimpleBlock, std::string("\x82\0\0\x80", 4) + samples);
             // The same block twice after one Timestamp.
             return h + ebml_element(kCluster, ebml_uint(kTimestamp, 0) + block + block);
         },
         "a Cluster with more than one block"},
        {"a block of a track the stream does not have",
         [&](const std::string& h, const std::string&) { return h + sound_cluster(0, 3, samples); },
         "a block of track 3, which Tracks does not hold"},
        {"a block with a time of its own",
         [&](const std::string& h, const std::string&) {
             // The relative time bytes 0x00 0x01 give the block a time of 1, while the walk
             // requires 0.
             return h + ebml_element(kCluster,
                                     ebml_uint(kTimestamp, 0) +
                                         ebml_element(kSimpleBlock,
                                                      std::string("\x82\0\x01\x80", 4) + samples));
         },
         "a block whose time is not its Cluster's"},
        {"a SeekHead after Info",
         [&](const std::string& h, const std::string& c) {
             // An empty SeekHead after Info and Tracks, where only Clusters or the Cues may come.
             return h + ebml_element(kMkvSeekHead, "") + c;
         },
         "element 0x114D9B74 in the Segment where a Cluster or the Cues belongs"},
        {"a Cluster after the Cues",
         [&](const std::string& h, const std::string& c) {
             // An empty Cues element placed before the Clusters.
             return h + ebml_element(kMkvCues, "") + c;
         },
         "element 0x1F43B675 in the Segment where nothing after the Cues belongs"},
        {"a Cluster of unknown size",
         [&](const std::string& h, const std::string&) {
             // A size byte of 0x01 marks an eight-byte size, and the seven 0xFF bytes after it set
             // every value bit, which EBML uses for an unknown size.
             return h + ebml_id(kCluster) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) +
                    ebml_uint(kTimestamp, 0);
         },
         "element 0x1F43B675 in the Segment has an unknown size"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        MkvWalk walk;
        const std::string error = walk_matroska(c.stream(header, clusters), walk);
        // Only the start of the message is fixed, because the byte position follows it; the full
        // error is printed when the check fails.
        EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << error;
    }
}

}  // namespace
}  // namespace e2e
