/*
 * Checks that a byte stream is a Matroska file in one strict layout, and records what it holds
 * into an MkvWalk for tests to inspect. walk_matroska clears the walk, and Walker::run reads the
 * EBML header and then the Segment. segment() allows the top-level elements only in a fixed order
 * and hands each one to a reader that walks its children through children() and head(). Every step
 * returns an empty string on success or a message naming the problem and its byte offset. The
 * first failure ends the walk, and the walk keeps whatever was recorded before it.
 */
#include "mkv_walk.h"

#include <cstring>

namespace e2e {

// Linear search by track number; returns a pointer into tracks, or null when no entry has that
// number. A later push_back on tracks may invalidate the pointer.
const MkvTrackEntry* MkvWalk::track(uint64_t number) const {
    for (const MkvTrackEntry& t : tracks) {
        if (t.number == number) return &t;
    }
    return nullptr;
}

// Returns copies of the Segment's children with this ID, in stream order; the result is empty when
// none match.
std::vector<MkvSegmentChild> MkvWalk::children_of(uint32_t id) const {
    std::vector<MkvSegmentChild> out;
    for (const MkvSegmentChild& c : children) {
        if (c.id == id) out.push_back(c);
    }
    return out;
}

namespace {

// Element IDs, as the container's specification numbers them (marker bits included).
constexpr uint32_t kEbml = 0x1A45DFA3, kDocType = 0x4282;
constexpr uint32_t kSegment = 0x18538067, kSeek = 0x4DBB, kSeekId = 0x53AB, kSeekPosition = 0x53AC;
constexpr uint32_t kTimestampScale = 0x2AD7B1, kMuxingApp = 0x4D80, kWritingApp = 0x5741,
                   kDuration = 0x4489;
constexpr uint32_t kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83, kCodecId = 0x86,
                   kLanguage = 0x22B59C, kDefaultDuration = 0x23E383;
constexpr uint32_t kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA, kColourSpace = 0x2EB524;
constexpr uint32_t kAudio = 0xE1, kSamplingFrequency = 0xB5, kChannels = 0x9F, kBitDepth = 0x6264;
constexpr uint32_t kTimestamp = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1,
                   kBlockDuration = 0x9B;
constexpr uint32_t kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7, kCueTrack = 0xF7,
                   kCueClusterPosition = 0xF1;

// One element head as head() decoded it. When unknown is set, size is 0, so end() equals body and
// does not mark the element's real end.
struct Element {
    uint32_t id = 0;
    std::size_t at = 0;    // where its ID starts
    std::size_t body = 0;  // where its body starts
    uint64_t size = 0;     // of the body
    bool unknown = false;  // a size with every value bit set
    std::size_t end() const { return body + static_cast<std::size_t>(size); }
};

// Uppercase hex with no leading zeros, e.g. 0x1A45DFA3 gives "0x1A45DFA3". The do-while runs at
// least once, so 0 gives "0x0".
std::string hex(uint64_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + out;
}

// Offsets in messages count from the start of the whole stream, not from the Segment.
std::string at_byte(std::size_t at) { return " at byte " + std::to_string(at); }

// Holds references to the stream and the walk, so both must outlive it. Each reader writes into
// walk_ as it goes.
class Walker {
public:
    Walker(const std::string& stream, MkvWalk& walk) : s_(stream), walk_(walk) {}

    // The stream must be exactly one EBML header followed by one Segment that reaches the last
    // byte.
    std::string run() {
        if (s_.empty()) return "the stream is empty";
        Element e;
        if (std::string error = head(0, s_.size(), e); !error.empty()) return error;
        if (e.id != kEbml) return "the stream does not start with the EBML header" + at_byte(0);
        // The Segment is found at the header's end, so the header needs a known size.
        if (e.unknown) return "the EBML header has an unknown size";
        if (std::string error = ebml_header(e); !error.empty()) return error;
        const std::size_t segment_at = e.end();
        // An empty remainder would make head() report a head past the parent's end, so this case
        // gets its own message.
        if (segment_at == s_.size()) return "the stream ends after the EBML header";
        if (std::string error = head(segment_at, s_.size(), e); !error.empty()) return error;
        if (e.id != kSegment) {
            return "the EBML header is followed by " + hex(e.id) + ", not the Segment";
        }
        walk_.segment_body = e.body;
        // When the size is unknown, segment_size is left as walk_matroska reset it.
        if (!e.unknown) walk_.segment_size = e.size;
        // A Segment of unknown size reaches to the stream's end; one of known size must too.
        const std::size_t end = e.unknown ? s_.size() : e.end();
        if (end != s_.size()) return "bytes after the Segment" + at_byte(end);
        // The Segment's children are bounded by the computed end, which is the stream's end in
        // both cases.
        return segment(e.body, end);
    }

private:
    // The head of the element at `at`, which its parent ends at `end`.
    std::string head(std::size_t at, std::size_t end, Element& e) {
        // The element is reset first, so on an error the caller sees no fields left over from an
        // earlier head.
        e = Element{};
        e.at = at;
        std::size_t p = at;
        if (p >= end) return "an element head past its parent's end" + at_byte(at);
        const auto first = static_cast<unsigned char>(s_[p]);
        // The ID's length is one more than the number of leading zero bits in its first byte. For
        // example, 0x1A (00011010) gives 4 and 0x42 gives 2.
        int length = 1;
        while (length <= 4 && !(first & (0x80 >> (length - 1)))) ++length;
        // A first byte with all four top bits clear would need an ID longer than 4 bytes.
        if (length > 4) return "an element ID longer than 4 bytes" + at_byte(at);
        if (end - p < static_cast<std::size_t>(length)) {
            return "an element ID reaches past its parent's end" + at_byte(at);
        }
        // The ID keeps its marker bits, so it compares directly with the k* constants.
        for (int i = 0; i < length; ++i) e.id = (e.id << 8) | static_cast<unsigned char>(s_[p++]);
        if (p >= end) return "element " + hex(e.id) + " has no size" + at_byte(at);
        const auto size_first = static_cast<unsigned char>(s_[p]);
        int size_length = 1;
        while (size_length <= 8 && !(size_first & (0x80 >> (size_length - 1)))) ++size_length;
        if (size_length > 8) {
            return "element " + hex(e.id) + " has a size of no length" + at_byte(at);
        }
        if (end - p < static_cast<std::size_t>(size_length)) {
            return "the size of element " + hex(e.id) + " reaches past its parent's end" +
                   at_byte(at);
        }
        // The mask drops the length marker. For example, 0x85 has length 1, mask 0x7F and value 5,
        // and 0x40 0x10 has length 2, mask 0x3F and value 0x0010.
        uint64_t value = size_first & (0xFFu >> size_length);
        for (int i = 1; i < size_length; ++i) {
            value = (value << 8) | static_cast<unsigned char>(s_[p + static_cast<std::size_t>(i)]);
        }
        p += static_cast<std::size_t>(size_length);
        // The largest value the size's bits can hold, e.g. 0x7F for one byte. A size byte of 0xFF
        // decodes to exactly that and counts as unknown.
        const uint64_t all_ones = (uint64_t{1} << (7 * size_length)) - 1;
        e.body = p;
        e.unknown = value == all_ones;
        e.size = e.unknown ? 0 : value;
        // Only a known size is checked against the bytes left in the parent. The ID and size
        // checks above ensure p never passes end.
        if (!e.unknown && value > end - p) {
            return "element " + hex(e.id) + " of " + std::to_string(value) +
                   " bytes reaches past its parent's end (" + std::to_string(end - p) +
                   " bytes left)" + at_byte(at);
        }
        return "";
    }

    // The children of the element, each within it; unknown sizes only for the Segment.
    template <typename Child>
    std::string children(const Element& parent, Child child) {
        // Each step moves at to e.end(), which is past the ID and size bytes, so the loop always
        // advances. A child's end check in head() keeps it inside the parent.
        for (std::size_t at = parent.body; at < parent.end();) {
            Element e;
            if (std::string error = head(at, parent.end(), e); !error.empty()) return error;
            // Only the Segment may have an unknown size; run() and segment() deal with the Segment
            // itself.
            if (e.unknown) {
                return "element " + hex(e.id) + " inside " + hex(parent.id) +
                       " has an unknown size" + at_byte(at);
            }
            // Every child reaches the callback, known or not. The callback decides whether an ID
            // is ignored or is an error.
            if (std::string error = child(e); !error.empty()) return error;
            at = e.end();
        }
        return "";
    }

    // Big-endian with up to 8 bytes; a body of zero bytes reads as 0. For example, 0F 42 40 gives
    // 1000000.
    std::string uint(const Element& e, uint64_t& value) {
        if (e.size > 8) {
            return "unsigned integer " + hex(e.id) + " of " + std::to_string(e.size) + " bytes" +
                   at_byte(e.at);
        }
        value = 0;
        for (std::size_t i = 0; i < e.size; ++i) {
            value = (value << 8) | static_cast<unsigned char>(s_[e.body + i]);
        }
        return "";
    }

    // Always fills the optional, so an element that is present but empty reads as 0.
    std::string uint(const Element& e, std::optional<uint64_t>& value) {
        uint64_t v = 0;
        std::string error = uint(e, v);
        value = v;
        return error;
    }

    // Assembles up to 8 body bytes big-endian, then copies those bits into a double (8 bytes) or a
    // float (4 bytes). An empty body counts as 0.0, and any other size is an error.
    std::string real(const Element& e, std::optional<double>& value) {
        uint64_t bits = 0;
        for (std::size_t i = 0; i < e.size && i < 8; ++i) {
            bits = (bits << 8) | static_cast<unsigned char>(s_[e.body + i]);
        }
        if (e.size == 8) {
            double d;
            std::memcpy(&d, &bits, sizeof d);
            value = d;
        } else if (e.size == 4) {
            const auto b32 = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &b32, sizeof f);
            value = f;
        } else if (e.size == 0) {
            value = 0.0;
        } else {
            return "float " + hex(e.id) + " of " + std::to_string(e.size) + " bytes" +
                   at_byte(e.at);
        }
        return "";
    }

    // The body bytes exactly as stored, with nothing trimmed, including any zero padding.
    std::string text(const Element& e) const {
        return s_.substr(e.body, static_cast<std::size_t>(e.size));
    }

    // The element's size with its head, and where it starts from the Segment's body.
    uint64_t whole(const Element& e) const { return e.end() - e.at; }
    // Valid only after run() has set segment_body.
    uint64_t from_segment(const Element& e) const { return e.at - walk_.segment_body; }

    // Only DocType is kept, and a later DocType replaces an earlier one. Other header children are
    // accepted without checks.
    std::string ebml_header(const Element& header) {
        return children(header, [&](const Element& e) {
            if (e.id == kDocType) walk_.doc_type = text(e);
            return std::string();
        });
    }

    // A SeekHead (or the Void in its place) first, Info, Tracks, the Clusters, the Cues last;
    // Voids wherever the Clusters have not begun.
    std::string segment(std::size_t at, std::size_t end) {
        // The state records which top-level element may come next; wanted[] below is indexed by
        // it.
        enum { WantInfo, WantTracks, Clusters, Done } state = WantInfo;
        // A SeekHead is accepted only as the Segment's very first child; anywhere else it falls to
        // the error branch.
        bool first = true;
        while (at < end) {
            Element e;
            if (std::string error = head(at, end, e); !error.empty()) return error;
            if (e.unknown) {
                return "element " + hex(e.id) + " in the Segment has an unknown size" + at_byte(at);
            }
            // Each child is recorded before it is checked, so an element that fails still appears
            // in walk_.children.
            walk_.children.push_back({e.id, from_segment(e), whole(e)});
            std::string error;
            if (e.id == kMkvSeekHead && first) {
                error = seek_head(e);
            } else if (e.id == kMkvVoid && state != Done &&
                       (state != Clusters || walk_.blocks.empty())) {
                // skipped, as readers skip it
            } else if (e.id == kMkvInfo && state == WantInfo) {
                error = info(e);
                state = WantTracks;
            } else if (e.id == kMkvTracks && state == WantTracks) {
                error = tracks(e);
                state = Clusters;
            } else if (e.id == kMkvCluster && state == Clusters) {
                error = cluster(e);
            } else if (e.id == kMkvCues && state == Clusters) {
                error = cues(e);
                state = Done;
            } else {
                // Indexed by state, e.g. a stray element while state is Clusters reports "a
                // Cluster or the Cues".
                static const char* const wanted[] = {"Info", "Tracks", "a Cluster or the Cues",
                                                     "nothing after the Cues"};
                error = "element " + hex(e.id) + " in the Segment where " + wanted[state] +
                        " belongs" + at_byte(at);
            }
            if (!error.empty()) return error;
            first = false;
            at = e.end();
        }
        // A Segment that stops after Tracks, with no Clusters or Cues, is accepted.
        if (state == WantInfo || state == WantTracks) return "the Segment ends before its Tracks";
        return "";
    }

    // Voids between Seeks are skipped. Each Seek needs a SeekID and a SeekPosition, and if either
    // repeats, the later one wins.
    std::string seek_head(const Element& head_element) {
        return children(head_element, [&](const Element& seek) {
            if (seek.id == kMkvVoid) return std::string();
            if (seek.id != kSeek)
                return "element " + hex(seek.id) + " in the SeekHead" + at_byte(seek.at);
            MkvSeek entry;
            bool id = false, position = false;
            std::string error = children(seek, [&](const Element& e) {
                if (e.id == kSeekId) {
                    if (e.size < 1 || e.size > 4)
                        return "a SeekID of " + std::to_string(e.size) + " bytes" + at_byte(e.at);
                    id = true;
                    uint64_t value = 0;
                    std::string bad = uint(e, value);
                    // The SeekID is at most 4 bytes, so its value fits in 32 bits.
                    entry.id = static_cast<uint32_t>(value);
                    return bad;
                }
                if (e.id == kSeekPosition) {
                    position = true;
                    return uint(e, entry.position);
                }
                return "element " + hex(e.id) + " in a Seek" + at_byte(e.at);
            });
            if (!error.empty()) return error;
            // Both flags are set even when their value failed to read, but such a failure has
            // already returned above.
            if (!id || !position) return "a Seek without its ID or position" + at_byte(seek.at);
            walk_.seeks.push_back(entry);
            return std::string();
        });
    }

    // Unknown Info children are accepted. Voids are recorded by their whole size, head included.
    std::string info(const Element& info) {
        return children(info, [&](const Element& e) {
            if (e.id == kTimestampScale) return uint(e, walk_.timestamp_scale);
            if (e.id == kMuxingApp) walk_.muxing_app = text(e);
            if (e.id == kWritingApp) walk_.writing_app = text(e);
            if (e.id == kDuration) return real(e, walk_.duration);
            if (e.id == kMkvVoid) walk_.info_voids.push_back(whole(e));
            return std::string();
        });
    }

    // Each TrackEntry is read fully, then checked for a nonzero number that no earlier entry has.
    std::string tracks(const Element& tracks) {
        return children(tracks, [&](const Element& entry) {
            if (entry.id != kTrackEntry) {
                return "element " + hex(entry.id) + " in Tracks" + at_byte(entry.at);
            }
            MkvTrackEntry t;
            std::string error = children(entry, [&](const Element& e) {
                switch (e.id) {
                    case kTrackNumber: return uint(e, t.number);
                    case kTrackType: return uint(e, t.type);
                    // Text fields break out of the switch and reach the empty-string return below;
                    // numeric fields return their read result directly.
                    case kCodecId: t.codec = text(e); break;
                    case kLanguage: t.language = text(e); break;
                    case kDefaultDuration: return uint(e, t.default_duration);
                    case kMkvVoid: t.voids.push_back(whole(e)); break;
                    case kVideo:
                        // Unknown children of Video, and of Audio below, are ignored.
                        return children(e, [&](const Element& v) {
                            if (v.id == kPixelWidth) return uint(v, t.pixel_width);
                            if (v.id == kPixelHeight) return uint(v, t.pixel_height);
                            if (v.id == kColourSpace) t.colour_space = text(v);
                            return std::string();
                        });
                    case kAudio:
                        return children(e, [&](const Element& a) {
                            if (a.id == kSamplingFrequency) return real(a, t.sampling_frequency);
                            if (a.id == kChannels) return uint(a, t.channels);
                            if (a.id == kBitDepth) return uint(a, t.bit_depth);
                            return std::string();
                        });
                    default: break;
                }
                return std::string();
            });
            if (!error.empty()) return error;
            // A number of 0 is rejected, the same as a TrackEntry whose number reads as 0.
            if (t.number == 0) return "a TrackEntry without a track number" + at_byte(entry.at);
            // Only entries already pushed are compared, so the second of two duplicates is the one
            // reported.
            if (walk_.track(t.number)) {
                return "two TrackEntries of track " + std::to_string(t.number) + at_byte(entry.at);
            }
            walk_.tracks.push_back(t);
            return std::string();
        });
    }

    // A block's body: its track as a variable-size integer, a relative time of 0 (every Cluster
    // holds one block, at the Cluster's own time), the flags without lacing, the frame.
    std::string block(const Element& e, MkvClusterBlock& b) {
        std::size_t p = e.body;
        const std::size_t end = e.end();
        if (p >= end) return "an empty block" + at_byte(e.at);
        const auto first = static_cast<unsigned char>(s_[p]);
        int length = 1;
        while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
        // After the track number, the head needs 3 more bytes: 2 for the relative time and 1 for
        // the flags.
        if (length > 8 || end - p < static_cast<std::size_t>(length) + 3) {
            return "a block too short for its head" + at_byte(e.at);
        }
        // The track number is coded like an element size, with its marker removed. For example,
        // 0x81 is track 1 and 0x40 0x02 is track 2.
        b.track = first & (0xFFu >> length);
        for (int i = 1; i < length; ++i) {
            b.track =
                (b.track << 8) | static_cast<unsigned char>(s_[p + static_cast<std::size_t>(i)]);
        }
        p += static_cast<std::size_t>(length);
        // The relative time must be zero in both bytes, so the block sits at its Cluster's
        // Timestamp.
        if (s_[p] != 0 || s_[p + 1] != 0) {
            return "a block whose time is not its Cluster's" + at_byte(e.at);
        }
        const auto flags = static_cast<unsigned char>(s_[p + 2]);
        // Flag bits 0x06 hold the lacing mode; any nonzero mode is rejected.
        if (flags & 0x06) return "a laced block" + at_byte(e.at);
        b.key = (flags & 0x80) != 0;
        p += 3;
        // Tracks must already be read; segment() ensures this by accepting Clusters only after
        // Tracks.
        if (!walk_.track(b.track)) {
            return "a block of track " + std::to_string(b.track) + ", which Tracks does not hold" +
                   at_byte(e.at);
        }
        // data_at is an absolute stream offset; the rest of the element is the frame.
        b.data_at = p;
        b.data_size = end - p;
        return "";
    }

    // A Cluster must hold its Timestamp first, then exactly one SimpleBlock or BlockGroup, and
    // nothing else.
    std::string cluster(const Element& cluster) {
        MkvClusterBlock b;
        b.cluster = from_segment(cluster);
        bool timestamp = false, blocked = false;
        std::string error = children(cluster, [&](const Element& e) {
            if (!timestamp) {
                if (e.id != kTimestamp) {
                    return "a Cluster that does not start with its Timestamp" + at_byte(e.at);
                }
                timestamp = true;
                return uint(e, b.timestamp);
            }
            // Any second child after the Timestamp is rejected, whatever its ID.
            if (blocked) return "a Cluster with more than one block" + at_byte(e.at);
            blocked = true;
            if (e.id == kSimpleBlock) {
                b.simple = true;
                return block(e, b);
            }
            if (e.id != kBlockGroup)
                return "element " + hex(e.id) + " in a Cluster" + at_byte(e.at);
            // A BlockGroup may hold one Block and BlockDurations; any other child is an error.
            bool inner = false;
            return children(e, [&](const Element& g) {
                if (g.id == kBlock) {
                    if (inner) return "a BlockGroup with two Blocks" + at_byte(g.at);
                    inner = true;
                    return block(g, b);
                }
                if (g.id == kBlockDuration) return uint(g, b.duration);
                return "element " + hex(g.id) + " in a BlockGroup" + at_byte(g.at);
            });
        });
        if (!error.empty()) return error;
        // The first child must be the Timestamp, so this means the Cluster had no children at all.
        if (!timestamp) return "an empty Cluster" + at_byte(cluster.at);
        if (!blocked) return "a Cluster without a block" + at_byte(cluster.at);
        // block() always sets data_at past the element heads, never to 0. So 0 here means no Block
        // was read from the BlockGroup.
        if (!b.simple && b.data_at == 0)
            return "a BlockGroup without a Block" + at_byte(cluster.at);
        walk_.blocks.push_back(b);
        return "";
    }

    // Each CuePoint must hold exactly one CueTrackPositions. CueTime and the track and cluster
    // position are read, and other children of the positions are ignored.
    std::string cues(const Element& cues) {
        return children(cues, [&](const Element& point) {
            if (point.id != kCuePoint)
                return "element " + hex(point.id) + " in the Cues" + at_byte(point.at);
            MkvCuePoint cue;
            int positions = 0;
            std::string error = children(point, [&](const Element& e) {
                if (e.id == kCueTime) return uint(e, cue.time);
                if (e.id != kCueTrackPositions)
                    return "element " + hex(e.id) + " in a CuePoint" + at_byte(e.at);
                ++positions;
                return children(e, [&](const Element& p) {
                    if (p.id == kCueTrack) return uint(p, cue.track);
                    if (p.id == kCueClusterPosition) return uint(p, cue.cluster);
                    return std::string();
                });
            });
            if (!error.empty()) return error;
            // A count of 0 or of 2 or more fails, e.g. a CuePoint holding only a CueTime reports 0
            // track positions.
            if (positions != 1)
                return "a CuePoint of " + std::to_string(positions) + " track positions" +
                       at_byte(point.at);
            walk_.cues.push_back(cue);
            return std::string();
        });
    }

    // A reference, so the stream must stay alive and unchanged while the walk runs.
    const std::string& s_;
    MkvWalk& walk_;
};

}  // namespace

// Clears the walk first, so nothing from an earlier call is left. On failure, the walk holds
// whatever was recorded before the error.
std::string walk_matroska(const std::string& stream, MkvWalk& walk) {
    walk = MkvWalk{};
    return Walker(stream, walk).run();
}

}  // namespace e2e
