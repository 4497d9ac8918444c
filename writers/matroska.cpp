#include "writers/matroska.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "avs/clip_error.h"
#include "avs/frame_props.h"
#include "avs/library.h"
#include "base/ending.h"
#include "writers/y4m.h"

namespace {

// Element IDs.
constexpr uint32_t kEbml = 0x1A45DFA3, kEbmlVersion = 0x4286, kEbmlReadVersion = 0x42F7,
                   kEbmlMaxIdLengthId = 0x42F2, kEbmlMaxSizeLengthId = 0x42F3, kDocType = 0x4282,
                   kDocTypeVersion = 0x4287, kDocTypeReadVersion = 0x4285;
constexpr uint32_t kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeek = 0x4DBB, kSeekId = 0x53AB,
                   kSeekPosition = 0x53AC;
constexpr uint32_t kInfo = 0x1549A966, kTimestampScale = 0x2AD7B1, kDuration = 0x4489,
                   kMuxingApp = 0x4D80, kWritingApp = 0x5741;
constexpr uint32_t kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7,
                   kTrackUid = 0x73C5, kTrackType = 0x83, kFlagLacing = 0x9C, kLanguage = 0x22B59C,
                   kCodecId = 0x86, kDefaultDuration = 0x23E383;
constexpr uint32_t kVideo = 0xE0, kFlagInterlaced = 0x9A, kFieldOrder = 0x9D, kPixelWidth = 0xB0,
                   kPixelHeight = 0xBA, kDisplayWidth = 0x54B0, kDisplayHeight = 0x54BA,
                   kDisplayUnit = 0x54B2, kColourSpace = 0x2EB524;
constexpr uint32_t kColour = 0x55B0, kMatrixCoefficients = 0x55B1, kRange = 0x55B9,
                   kTransferCharacteristics = 0x55BA, kPrimaries = 0x55BB,
                   kChromaSitingHorz = 0x55B7, kChromaSitingVert = 0x55B8, kMaxCll = 0x55BC,
                   kMaxFall = 0x55BD, kMasteringMetadata = 0x55D0, kPrimaryRChromaticityX = 0x55D1,
                   kWhitePointChromaticityX = 0x55D7, kWhitePointChromaticityY = 0x55D8,
                   kLuminanceMax = 0x55D9, kLuminanceMin = 0x55DA;
constexpr uint32_t kAudio = 0xE1, kSamplingFrequency = 0xB5, kChannels = 0x9F, kBitDepth = 0x6264;
constexpr uint32_t kCluster = 0x1F43B675, kTimestamp = 0xE7, kSimpleBlock = 0xA3,
                   kBlockGroup = 0xA0, kBlock = 0xA1, kBlockDuration = 0x9B;
constexpr uint32_t kCues = 0x1C53BB6B, kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7,
                   kCueTrack = 0xF7, kCueClusterPosition = 0xF1;

constexpr uint64_t kNanosecondsPerSecond = 1000000000u;
constexpr char kPlaneNames[4] = {'Y', 'U', 'V', 'A'};

// A block's head after its size: the track number (a one-byte variable-size integer), the
// time relative to the Cluster's (always 0: a Cluster holds one block) and the flags.
constexpr std::size_t kBlockHead = 4;

// A file's room in the header, each filled at the end in exactly these bytes. The SeekHead
// takes three Seeks, each the four bytes of an ID and a position in eight bytes: 68 bytes.
// The Duration is an eight-byte float (11 bytes with its ID and size), the DefaultDuration an
// unsigned integer in eight bytes (12).
constexpr std::size_t kSeekLength = 2 + 1 + (2 + 1 + 4) + (2 + 1 + 8);
constexpr std::size_t kSeekHeadRoom = 4 + 1 + 3 * kSeekLength;
constexpr std::size_t kDurationRoom = 2 + 1 + 8;
constexpr std::size_t kDefaultDurationRoom = 3 + 1 + 8;

int video_track(const MatroskaPlan&) { return 1; }
int audio_track(const MatroskaPlan& plan) { return plan.video ? 2 : 1; }

U128 subtract(const U128& a, const U128& b) {
    U128 out;
    out.low = a.low - b.low;
    out.high = a.high - b.high - (a.low < b.low ? 1 : 0);
    return out;
}

uint64_t duration_ns(const ExactTime& start, FrameDuration duration) {
    ExactTime end = start;
    end.add(duration.num, duration.den);
    return end.nanoseconds().low - start.nanoseconds().low;
}

// num/den seconds in nanoseconds, rounded half up (a frame's duration).
uint64_t rounded_ns(FrameDuration duration) {
    U128 scaled = multiply_64(duration.num, kNanosecondsPerSecond);
    scaled = add(scaled, duration.den / 2);
    uint64_t remainder = 0;
    return divide(scaled, duration.den, remainder).low;
}

// The fixed head of a Cluster that holds one block: ID, size, its Timestamp element. Gives
// the length. The sizes of a block the plan took always fit.
std::size_t cluster_head(unsigned char* out, uint64_t timestamp, uint64_t block_element_size) {
    const std::size_t timestamp_length = ebml_uint_length(timestamp);
    const uint64_t body = 1 + 1 + timestamp_length + block_element_size;
    std::size_t n = write_ebml_id(out, kCluster);
    n += write_ebml_size(out + n, body);
    n += write_ebml_id(out + n, kTimestamp);
    n += write_ebml_size(out + n, timestamp_length);
    for (std::size_t i = timestamp_length; i-- > 0;) {
        out[n++] = static_cast<unsigned char>(timestamp >> (8 * i));
    }
    return n;
}

std::size_t block_head(unsigned char* out, int track, bool key) {
    out[0] = static_cast<unsigned char>(0x80 | track);
    out[1] = 0;
    out[2] = 0;
    out[3] = key ? 0x80 : 0x00;
    return kBlockHead;
}

std::size_t put_uint(unsigned char* out, uint32_t id, uint64_t value) {
    const std::size_t length = ebml_uint_length(value);
    std::size_t n = write_ebml_id(out, id);
    n += write_ebml_size(out + n, length);
    for (std::size_t i = length; i-- > 0;) out[n++] = static_cast<unsigned char>(value >> (8 * i));
    return n;
}

// The bytes of a frame's block: its planes, every row without padding.
U128 frame_bytes(const RecordLayout& layout, int width, int height) {
    U128 total;
    for (int i = 0; i < layout.plane_count; ++i) {
        const PlaneSize size = plane_size(layout, layout.planes[i], width, height);
        total = add(total, multiply_64(static_cast<uint64_t>(size.row_size),
                                       static_cast<uint64_t>(size.height)));
    }
    return total;
}

}  // namespace

ExitStatus plan_matroska(const AVS_VideoInfo& vi, MatroskaPlan& plan, char* message,
                         std::size_t size) {
    plan = MatroskaPlan{};
    plan.video = vi.width != 0;
    plan.audio = has_audio(vi);
    if (!plan.video && !plan.audio) {
        std::snprintf(message, size, "%s", message::mkv_no_tracks.format);
        return message::mkv_no_tracks.status;
    }
    if (plan.video) {
        plan.format = pixel_format(&vi);
        if (!plan.format.has_fourcc) {
            std::snprintf(message, size, message::mkv_pixel_format.format,
                          pixel_type_text(vi.pixel_type).text);
            return message::mkv_pixel_format.status;
        }
        // A frame whose block EBML cannot give a size is a size the track cannot carry.
        const U128 bytes = vi.width > 0 && vi.height > 0
                               ? frame_bytes(plan.format.matroska, vi.width, vi.height)
                               : U128{};
        if (vi.width <= 0 || vi.height <= 0 || bytes.high != 0 ||
            bytes.low > kMatroskaMaxFrameBytes) {
            std::snprintf(message, size, message::mkv_frame_size.format, vi.width, vi.height);
            return message::mkv_frame_size.status;
        }
        // A frame without its own duration lasts one frame at the clip's rate.
        if (vi.fps_numerator == 0 || vi.fps_denominator == 0) {
            std::snprintf(message, size, message::mkv_frame_rate.format, vi.fps_numerator,
                          vi.fps_denominator);
            return message::mkv_frame_rate.status;
        }
    }
    if (plan.audio) {
        MatroskaAudio& sound = plan.sound;
        int bytes = 0;
        switch (vi.sample_type) {
            // 8-bit samples are not taken: the frame server does not say whether they are
            // signed, and Matroska's 8-bit PCM is unsigned.
            case AVS_SAMPLE_INT16: sound = {"A_PCM/INT/LIT", 16, 0}, bytes = 2; break;
            case AVS_SAMPLE_INT24: sound = {"A_PCM/INT/LIT", 24, 0}, bytes = 3; break;
            case AVS_SAMPLE_INT32: sound = {"A_PCM/INT/LIT", 32, 0}, bytes = 4; break;
            case AVS_SAMPLE_FLOAT: sound = {"A_PCM/FLOAT/IEEE", 32, 0}, bytes = 4; break;
            default:
                std::snprintf(message, size, message::mkv_audio_sample_type.format, vi.sample_type);
                return message::mkv_audio_sample_type.status;
        }
        // A block of kMatroskaAudioBlockFrames sample frames stays far below every limit.
        if (vi.nchannels < 1 || vi.nchannels > 65535) {
            std::snprintf(message, size, message::mkv_audio_channel_count.format, vi.nchannels);
            return message::mkv_audio_channel_count.status;
        }
        if (vi.audio_samples_per_second < 0) {
            std::snprintf(message, size, message::mkv_audio_sample_rate.format,
                          vi.audio_samples_per_second);
            return message::mkv_audio_sample_rate.status;
        }
        // Every block starts at its first sample's time in nanoseconds, which the stream holds
        // up to the signed 64-bit limit.
        uint64_t remainder = 0;
        const U128 sound_ns =
            divide(multiply_64(static_cast<uint64_t>(vi.num_audio_samples), kNanosecondsPerSecond),
                   static_cast<uint64_t>(vi.audio_samples_per_second), remainder);
        if (vi.num_audio_samples < 0 || sound_ns.high != 0 || sound_ns.low > kLatestNanoseconds) {
            std::snprintf(message, size, message::mkv_audio_sample_count.format,
                          static_cast<long long>(vi.num_audio_samples));
            return message::mkv_audio_sample_count.status;
        }
        sound.block_align = vi.nchannels * bytes;
    }
    return ExitStatus::ok;
}

namespace {

// A chromaticity coordinate of CIE 1931.
bool is_chromaticity(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

// The three elements of a float array property, and no fourth.
bool read_triple(AVS_ScriptEnvironment* env, const AVS_Map* props, const char* key,
                 double (&values)[3]) {
    for (int i = 0; i < 3; ++i) {
        if (read_float_prop_at(env, props, key, i, &values[i]) != PROP_PRESENT) return false;
    }
    double beyond = 0;
    return read_float_prop_at(env, props, key, 3, &beyond) == PROP_ABSENT;
}

HdrProperties read_hdr_properties(AVS_ScriptEnvironment* env, const AVS_Map* props) {
    HdrProperties hdr;
    double x[3], y[3], white[2];
    if (read_triple(env, props, "MasteringDisplayPrimariesX", x) &&
        read_triple(env, props, "MasteringDisplayPrimariesY", y) &&
        read_float_prop(env, props, "MasteringDisplayWhitePointX", &white[0]) == PROP_PRESENT &&
        read_float_prop(env, props, "MasteringDisplayWhitePointY", &white[1]) == PROP_PRESENT) {
        hdr.has_primaries = is_chromaticity(white[0]) && is_chromaticity(white[1]);
        for (int i = 0; i < 3; ++i) {
            hdr.primaries[i][0] = x[i];
            hdr.primaries[i][1] = y[i];
            hdr.has_primaries = hdr.has_primaries && is_chromaticity(x[i]) && is_chromaticity(y[i]);
        }
        hdr.white_point[0] = white[0];
        hdr.white_point[1] = white[1];
    }
    double most = 0, least = 0;
    if (read_float_prop(env, props, "MasteringDisplayMaxLuminance", &most) == PROP_PRESENT &&
        read_float_prop(env, props, "MasteringDisplayMinLuminance", &least) == PROP_PRESENT &&
        std::isfinite(most) && std::isfinite(least) && least >= 0 && least < most) {
        hdr.has_luminance = true;
        hdr.max_luminance = most;
        hdr.min_luminance = least;
    }
    int64_t cll = 0, fall = 0;
    if (read_int_prop(env, props, "ContentLightLevelMax", &cll) == PROP_PRESENT &&
        read_int_prop(env, props, "ContentLightLevelAverage", &fall) == PROP_PRESENT && cll >= 0 &&
        fall >= 0) {
        hdr.has_light_level = true;
        hdr.max_cll = static_cast<uint64_t>(cll);
        hdr.max_fall = static_cast<uint64_t>(fall);
    }
    return hdr;
}

}  // namespace

VideoProperties read_video_properties(AVS_ScriptEnvironment* env, const AVS_Map* props) {
    VideoProperties out;
    const struct {
        const char* key;
        int64_t* value;
    } keys[] = {{"_Matrix", &out.matrix},
                {"_Transfer", &out.transfer},
                {"_Primaries", &out.primaries},
                {"_ColorRange", &out.range},
                {"_ChromaLocation", &out.chroma_location},
                {"_FieldBased", &out.field_based}};
    for (const auto& key : keys) {
        int64_t value = 0;
        if (read_int_prop(env, props, key.key, &value) == PROP_PRESENT) *key.value = value;
    }
    int64_t num = 0, den = 0;
    if (read_int_prop(env, props, "_SARNum", &num) == PROP_PRESENT &&
        read_int_prop(env, props, "_SARDen", &den) == PROP_PRESENT && num > 0 && den > 0) {
        out.sar_num = num;
        out.sar_den = den;
    }
    out.hdr = read_hdr_properties(env, props);
    return out;
}

bool matroska_display(int width, int height, int64_t sar_num, int64_t sar_den,
                      MatroskaDisplay& out) {
    if (width <= 0 || height <= 0 || sar_num <= 0 || sar_den <= 0) return false;
    constexpr uint64_t kLargest = 2147483647;
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    const uint64_t g =
        greatest_common_divisor(static_cast<uint64_t>(sar_num), static_cast<uint64_t>(sar_den));
    const uint64_t num = static_cast<uint64_t>(sar_num) / g,
                   den = static_cast<uint64_t>(sar_den) / g;
    if (num == den) return false;
    uint64_t remainder = 0;
    // The picture widened (or narrowed) at its own height, where that is a whole width.
    const U128 wide = divide(multiply_64(w, num), den, remainder);
    if (remainder == 0 && wide.high == 0 && wide.low <= kLargest) {
        out = {wide.low, h, false};
        return true;
    }
    // Made taller (or flatter) at its own width.
    const U128 tall = divide(multiply_64(h, den), num, remainder);
    if (remainder == 0 && tall.high == 0 && tall.low <= kLargest) {
        out = {w, tall.low, false};
        return true;
    }
    // The aspect ratio (w * num) : (h * den) in lowest terms. With w and h made coprime, and
    // num and den coprime, what the two sides share is what w shares with den and what h
    // shares with num.
    const uint64_t common = greatest_common_divisor(w, h);
    const uint64_t w1 = w / common, h1 = h / common;
    const uint64_t gw = greatest_common_divisor(w1, den), gh = greatest_common_divisor(h1, num);
    const U128 a = multiply_64(w1 / gw, num / gh), b = multiply_64(h1 / gh, den / gw);
    if (a.high != 0 || b.high != 0 || a.low > kLargest || b.low > kLargest) return false;
    out = {a.low, b.low, true};
    return true;
}

namespace {

// A code of ITU-T H.273 (matrix, transfer, primaries), which Matroska takes as it is.
bool is_code(int64_t value) { return value >= 0 && value <= 255; }

void colour(const VideoProperties& p, EbmlBuilder& video) {
    EbmlBuilder colour;
    if (is_code(p.matrix)) colour.uint(kMatrixCoefficients, static_cast<uint64_t>(p.matrix));
    // The frame server's 0 is full range, 1 limited; Matroska's 2 and 1.
    if (p.range == 0) colour.uint(kRange, 2);
    if (p.range == 1) colour.uint(kRange, 1);
    if (is_code(p.transfer))
        colour.uint(kTransferCharacteristics, static_cast<uint64_t>(p.transfer));
    if (is_code(p.primaries)) colour.uint(kPrimaries, static_cast<uint64_t>(p.primaries));
    // _ChromaLocation: 0 left, 1 center, 2 top left, 3 top, 4 bottom left, 5 bottom. Matroska's
    // siting: horizontally 1 left (collocated) or 2 half; vertically 1 top (collocated) or 2
    // half, and nothing for the bottom, which it cannot say.
    static const int horizontal[6] = {1, 2, 1, 2, 1, 2};
    static const int vertical[6] = {2, 2, 1, 1, 0, 0};
    if (p.chroma_location >= 0 && p.chroma_location <= 5) {
        const auto at = static_cast<std::size_t>(p.chroma_location);
        colour.uint(kChromaSitingHorz, static_cast<uint64_t>(horizontal[at]));
        if (vertical[at] != 0) colour.uint(kChromaSitingVert, static_cast<uint64_t>(vertical[at]));
    }
    // The light levels go together, as HDR10's do: a reader such as ffmpeg takes neither alone.
    const HdrProperties& hdr = p.hdr;
    if (hdr.has_light_level) {
        colour.uint(kMaxCll, hdr.max_cll);
        colour.uint(kMaxFall, hdr.max_fall);
    }
    // The mastering display's primaries and white point, with its luminance where that is
    // there too. Luminance alone is left out: MediaInfo 23.04 fails on a MasteringMetadata
    // without the primaries.
    if (hdr.has_primaries) {
        EbmlBuilder mastering;
        for (uint32_t i = 0; i < 6; ++i) {
            mastering.float64(kPrimaryRChromaticityX + i, hdr.primaries[i / 2][i % 2]);
        }
        mastering.float64(kWhitePointChromaticityX, hdr.white_point[0]);
        mastering.float64(kWhitePointChromaticityY, hdr.white_point[1]);
        if (hdr.has_luminance) {
            mastering.float64(kLuminanceMax, hdr.max_luminance);
            mastering.float64(kLuminanceMin, hdr.min_luminance);
        }
        colour.master(kMasteringMetadata, mastering);
    }
    if (!colour.bytes().empty()) video.master(kColour, colour);
}

// The elements every track entry opens with: its number (also its UID), its type (1 video, 2
// audio), no lacing, its language undetermined ("und": a track without the element is English
// to Matroska), the codec.
EbmlBuilder track_entry(int track, uint64_t type, const char* codec) {
    EbmlBuilder entry;
    entry.uint(kTrackNumber, static_cast<uint64_t>(track));
    entry.uint(kTrackUid, static_cast<uint64_t>(track));
    entry.uint(kTrackType, type);
    entry.uint(kFlagLacing, 0);
    entry.string(kLanguage, "und");
    entry.string(kCodecId, codec);
    return entry;
}

void seek(EbmlBuilder& head, uint32_t id, uint64_t position) {
    EbmlBuilder entry;
    unsigned char bytes[kEbmlMaxIdLength];
    entry.binary(kSeekId, bytes, write_ebml_id(bytes, id));
    entry.uint64_wide(kSeekPosition, position);
    head.master(kSeek, entry);
}

}  // namespace

MatroskaHeaderLayout matroska_header(const MatroskaPlan& plan, const AVS_VideoInfo& vi,
                                     const VideoProperties& properties, const char* application,
                                     MatroskaOutput output, const MatroskaIndex* index,
                                     EbmlBuilder& out) {
    const bool file = output == MatroskaOutput::file;
    MatroskaHeaderLayout layout;
    EbmlBuilder ebml;
    ebml.uint(kEbmlVersion, 1);
    ebml.uint(kEbmlReadVersion, 1);
    ebml.uint(kEbmlMaxIdLengthId, 4);
    ebml.uint(kEbmlMaxSizeLengthId, 8);
    ebml.string(kDocType, "matroska");
    ebml.uint(kDocTypeVersion, 4);
    ebml.uint(kDocTypeReadVersion, 2);
    out.master(kEbml, ebml);

    // The Segment's size: unknown, or, at a file's end, the size in the same eight bytes (a
    // size EBML cannot hold stays unknown).
    layout.segment_size = out.size() + ebml_id_length(kSegment);
    unsigned char size[kEbmlMaxSizeLength];
    if (index && write_ebml_size_in(size, index->segment_size, sizeof size)) {
        unsigned char id[kEbmlMaxIdLength];
        out.raw(id, write_ebml_id(id, kSegment));
        out.raw(size, sizeof size);
    } else {
        out.unknown_size(kSegment);
    }
    layout.segment_body = out.size();

    EbmlBuilder info_body;
    info_body.uint(kTimestampScale, kMatroskaTimestampScale);
    info_body.string(kMuxingApp, application);
    info_body.string(kWritingApp, application);
    if (file && index) {
        info_body.float64(kDuration, index->duration);
    } else if (file) {
        info_body.void_element(kDurationRoom);
    }
    EbmlBuilder info;
    info.master(kInfo, info_body);

    // A file's SeekHead, first in the Segment: where Info, Tracks and, where they were
    // written, the Cues start.
    if (file) {
        EbmlBuilder seek_head;
        if (index) {
            EbmlBuilder seeks;
            seek(seeks, kInfo, kSeekHeadRoom);
            seek(seeks, kTracks, kSeekHeadRoom + info.size());
            if (index->cues_position != 0) seek(seeks, kCues, index->cues_position);
            seek_head.master(kSeekHead, seeks);
        }
        seek_head.void_element(kSeekHeadRoom - seek_head.size());
        out.append(seek_head);
    }
    layout.info = out.size() - layout.segment_body;
    out.append(info);
    layout.tracks = out.size() - layout.segment_body;

    EbmlBuilder tracks;
    if (plan.video) {
        EbmlBuilder entry = track_entry(video_track(plan), 1, "V_UNCOMPRESSED");
        // No DefaultDuration in a stream: ffmpeg takes it for the track's rate, and moves a
        // variable-rate clip's frames onto that rate's grid. Each block says its own duration.
        // A file gets one at its end where every frame lasted as long.
        if (file && index && index->default_duration != 0) {
            entry.uint64_wide(kDefaultDuration, index->default_duration);
        } else if (file) {
            entry.void_element(kDefaultDurationRoom);
        }
        EbmlBuilder video;
        // _FieldBased: 0 progressive, 1 bottom field first, 2 top field first.
        if (properties.field_based == 0) {
            video.uint(kFlagInterlaced, 2);
            video.uint(kFieldOrder, 0);
        } else if (properties.field_based == 1 || properties.field_based == 2) {
            video.uint(kFlagInterlaced, 1);
            video.uint(kFieldOrder, properties.field_based == 2 ? 1 : 6);
        }
        video.uint(kPixelWidth, static_cast<uint64_t>(vi.width));
        video.uint(kPixelHeight, static_cast<uint64_t>(vi.height));
        MatroskaDisplay display;
        if (matroska_display(vi.width, vi.height, properties.sar_num, properties.sar_den,
                             display)) {
            video.uint(kDisplayWidth, display.width);
            video.uint(kDisplayHeight, display.height);
            if (display.aspect_ratio) video.uint(kDisplayUnit, 3);
        }
        video.binary(kColourSpace, plan.format.fourcc, sizeof plan.format.fourcc);
        colour(properties, video);
        entry.master(kVideo, video);
        tracks.master(kTrackEntry, entry);
    }
    if (plan.audio) {
        EbmlBuilder entry = track_entry(audio_track(plan), 2, plan.sound.codec);
        EbmlBuilder audio;
        audio.float64(kSamplingFrequency, static_cast<double>(vi.audio_samples_per_second));
        audio.uint(kChannels, static_cast<uint64_t>(vi.nchannels));
        audio.uint(kBitDepth, static_cast<uint64_t>(plan.sound.bits));
        entry.master(kAudio, audio);
        tracks.master(kTrackEntry, entry);
    }
    out.master(kTracks, tracks);
    return layout;
}

std::size_t matroska_cue_point(unsigned char* out, const MatroskaCue& cue, int track) {
    // CuePoint { CueTime, CueTrackPositions { CueTrack, CueClusterPosition } }: every body is
    // below 127 bytes, so every size takes one byte.
    unsigned char positions[16];
    std::size_t p = put_uint(positions, kCueTrack, static_cast<uint64_t>(track));
    p += put_uint(positions + p, kCueClusterPosition, cue.position);
    unsigned char body[kMatroskaMaxCuePoint];
    std::size_t b = put_uint(body, kCueTime, cue.time);
    b += write_ebml_id(body + b, kCueTrackPositions);
    b += write_ebml_size(body + b, p);
    std::memcpy(body + b, positions, p);
    b += p;
    std::size_t n = write_ebml_id(out, kCuePoint);
    n += write_ebml_size(out + n, b);
    std::memcpy(out + n, body, b);
    return n + b;
}

uint64_t sample_time_ns(int64_t sample, uint32_t rate, int64_t first_frame, uint32_t fps_num,
                        uint32_t fps_den) {
    // (sample / rate - first_frame * fps_den / fps_num) seconds, over the common denominator
    // rate * fps_num.
    const uint64_t num = fps_num != 0 ? fps_num : 1;
    const uint64_t first = fps_num != 0 ? static_cast<uint64_t>(first_frame) * fps_den : 0;
    const U128 at = multiply_64(static_cast<uint64_t>(sample), num);
    const U128 origin = multiply_64(first, rate);
    const uint64_t denominator = static_cast<uint64_t>(rate) * num;
    U128 scaled = multiply(subtract(at, origin), kNanosecondsPerSecond);
    scaled = add(scaled, denominator / 2);
    uint64_t remainder = 0;
    return divide(scaled, denominator, remainder).low;
}

void MatroskaSink::Cues::add(uint64_t time, uint64_t position) {
    if (lost) return;
    if (count == capacity) {
        const std::size_t grown = capacity == 0 ? 1024 : capacity * 2;
        void* moved = grown > capacity ? std::realloc(entries, grown * sizeof *entries) : nullptr;
        if (!moved) {
            // No memory for an index: the file goes without one rather than the run failing.
            std::free(entries);
            entries = nullptr;
            count = capacity = 0;
            lost = true;
            return;
        }
        entries = static_cast<MatroskaCue*>(moved);
        capacity = grown;
    }
    entries[count++] = {time, position};
}

MatroskaSink::~MatroskaSink() {
    std::free(audio_buffer_);
    std::free(video_cues_.entries);
    std::free(audio_cues_.entries);
}

ExitStatus MatroskaSink::open() {
    const AVS_VideoInfo& vi = *script_.vi;
    char message[kMatroskaRefusalSize];
    if (const ExitStatus status = plan_matroska(vi, plan_, message, sizeof message);
        status != ExitStatus::ok) {
        return report_status(status, "%s", message);
    }
    if (plan_.video) {
        const RecordLayout& layout = plan_.format.matroska;
        for (int i = 0; i < layout.plane_count; ++i) {
            sizes_[i] = plane_size(layout, layout.planes[i], vi.width, vi.height);
        }
    }
    if (plan_.audio) {
        // The range's sound, from where the clip's rate places its first frame to where it
        // places the frame after its last; the whole clip's, or a range that ends with the
        // clip, to the end of the sound. A clip without a frame rate has no places: all of it.
        const uint64_t rate = static_cast<uint64_t>(vi.audio_samples_per_second);
        const int64_t samples = vi.num_audio_samples;
        auto nominal_sample = [&](int64_t frame) {
            ExactTime at;
            at.add(static_cast<uint64_t>(frame) * vi.fps_denominator, vi.fps_numerator);
            const U128 tick = at.first_tick_at_or_after(rate);
            return tick.high != 0 || tick.low > static_cast<uint64_t>(samples)
                       ? samples
                       : static_cast<int64_t>(tick.low);
        };
        const bool ranged = request_.ranged && vi.fps_numerator != 0 && vi.fps_denominator != 0;
        first_sample_ = ranged ? nominal_sample(request_.frames.first) : 0;
        next_sample_ = first_sample_;
        end_sample_ = ranged && request_.frames.last + 1 < vi.num_frames
                          ? nominal_sample(request_.frames.last + 1)
                          : samples;
        if (ranged) {
            clip_time_.add(static_cast<uint64_t>(request_.frames.first) * vi.fps_denominator,
                           vi.fps_numerator);
        }
        // Blocks of at most kMatroskaAudioBlockFrames sample frames and 4 MiB, and no larger
        // than the run's sound.
        const int64_t block_align = plan_.sound.block_align;
        block_frames_ = std::min<int64_t>(kMatroskaAudioBlockFrames,
                                          std::max<int64_t>(1, (int64_t{4} << 20) / block_align));
        block_frames_ = std::max<int64_t>(1, std::min(block_frames_, end_sample_ - next_sample_));
        audio_buffer_ = std::malloc(static_cast<std::size_t>(block_frames_ * block_align));
        if (!audio_buffer_) return QLV_REPORT(audio_buffer);
    }
    if (platform::stdout_file_offset(file_start_)) output_ = MatroskaOutput::file;
    return ExitStatus::ok;
}

ExitStatus MatroskaSink::write_header(const AVS_Map* first_props) {
    header_written_ = true;
    properties_ = plan_.video ? read_video_properties(script_.env, first_props) : VideoProperties{};
    if (const ExitStatus status = with_own_memory([this] {
            EbmlBuilder header;
            layout_ = matroska_header(plan_, *script_.vi, properties_, request_.application,
                                      output_, nullptr, header);
            header_size_ = header.size();
            out_.add(header.bytes().data(), header.bytes().size());
            return out_.flush();
        });
        status != ExitStatus::ok) {
        return status;
    }
    if (output_ != MatroskaOutput::file) return ExitStatus::ok;
    // Whether the file takes a write in place: the room's first byte, the ID of its Void,
    // written over itself. Where it lands at the file's end instead, it is made a Void of its
    // own there (its size, 0, follows), and the stream goes on as into a pipe.
    static const unsigned char kVoid[2] = {0xEC, 0x80};
    bool in_place = false;
    if (const ExitStatus status =
            out_.write_at(file_start_ + layout_.segment_body, kVoid, 1, in_place);
        status != ExitStatus::ok || in_place) {
        return status;
    }
    output_ = MatroskaOutput::stream;
    out_.add(kVoid + 1, 1);
    return out_.flush();
}

ExitStatus MatroskaSink::write_video(const FrameView& view, uint64_t start_ns, uint64_t duration) {
    const RecordLayout& layout = plan_.format.matroska;
    FramePlane planes[4];
    uint64_t data_size = 0;
    for (int i = 0; i < layout.plane_count; ++i) {
        planes[i] = frame_plane(view.frame, layout.planes[i].code);
        if (planes[i].row_size != sizes_[i].row_size || planes[i].height != sizes_[i].height) {
            return QLV_REPORT(frame_plane_size, view.n, kPlaneNames[i], planes[i].row_size,
                              planes[i].height, static_cast<long long>(sizes_[i].row_size),
                              static_cast<long long>(sizes_[i].height));
        }
        if (layout.bottom_up) planes[i] = top_down(planes[i]);
        data_size +=
            static_cast<uint64_t>(sizes_[i].row_size) * static_cast<uint64_t>(sizes_[i].height);
    }
    if (output_ == MatroskaOutput::file) video_cues_.add(start_ns, cluster_position());
    // Cluster { Timestamp, BlockGroup { Block { head, planes }, BlockDuration } }.
    const uint64_t block_body = kBlockHead + data_size;
    const uint64_t block_element = 1 + ebml_size_length(block_body) + block_body;
    const uint64_t duration_element = 1 + 1 + ebml_uint_length(duration);
    const uint64_t group_body = block_element + duration_element;
    const uint64_t group_element = 1 + ebml_size_length(group_body) + group_body;
    std::size_t n = cluster_head(head_, start_ns, group_element);
    n += write_ebml_id(head_ + n, kBlockGroup);
    n += write_ebml_size(head_ + n, group_body);
    n += write_ebml_id(head_ + n, kBlock);
    n += write_ebml_size(head_ + n, block_body);
    n += block_head(head_ + n, video_track(plan_), false);
    out_.add(head_, n);
    for (int i = 0; i < layout.plane_count; ++i) write_plane(out_, planes[i]);
    // The duration after the frame's bytes: its own small buffer past the head.
    unsigned char* tail = head_ + n;
    out_.add(tail, put_uint(tail, kBlockDuration, duration));
    end_ns_ = std::max(end_ns_, start_ns + duration);
    // Out before the frame goes back to the frame server.
    return out_.flush();
}

ExitStatus MatroskaSink::write_audio_until(int64_t end) {
    const AVS_VideoInfo& vi = *script_.vi;
    if (end > end_sample_) end = end_sample_;
    const int block_align = plan_.sound.block_align;
    const uint32_t rate = static_cast<uint32_t>(vi.audio_samples_per_second);
    while (next_sample_ < end) {
        const int64_t left = end - next_sample_;
        const int64_t count = left < block_frames_ ? left : block_frames_;
        enter_stage(FrameServerStage::audio, next_sample_);
        if (avs_library->avs_get_audio(script_.clip, audio_buffer_, next_sample_, count) != 0) {
            return report_audio_fetch_failure(script_.clip, next_sample_);
        }
        const uint64_t data_size =
            static_cast<uint64_t>(count) * static_cast<uint64_t>(block_align);
        const uint64_t block_body = kBlockHead + data_size;
        const uint64_t block_element = 1 + ebml_size_length(block_body) + block_body;
        // A range's sound is timed from its first sample, at 0: it then leads the range's first
        // frame by less than a sample, and the sound of chunks joined one after the other runs
        // on without a gap.
        const uint64_t time = sample_time_ns(next_sample_ - first_sample_, rate, 0, 0, 0);
        if (output_ == MatroskaOutput::file) audio_cues_.add(time, cluster_position());
        std::size_t n = cluster_head(head_, time, block_element);
        n += write_ebml_id(head_ + n, kSimpleBlock);
        n += write_ebml_size(head_ + n, block_body);
        n += block_head(head_ + n, audio_track(plan_), true);
        out_.add(head_, n);
        out_.add(audio_buffer_, static_cast<std::size_t>(data_size));
        if (const ExitStatus status = out_.flush(); status != ExitStatus::ok) return status;
        next_sample_ += count;
        end_ns_ = std::max(end_ns_, sample_time_ns(next_sample_ - first_sample_, rate, 0, 0, 0));
    }
    return ExitStatus::ok;
}

ExitStatus MatroskaSink::write_frame(const FrameView& view) {
    if (!header_written_) {
        if (const ExitStatus status = write_header(view.props); status != ExitStatus::ok) {
            return status;
        }
    }
    const uint64_t start = view.start->nanoseconds().low;
    if (view.kept) {
        // Whether every kept frame lasts as long as the first (durations are in lowest terms).
        if (!any_kept_) first_duration_ = view.duration;
        one_duration_ = one_duration_ && view.duration.num == first_duration_.num &&
                        view.duration.den == first_duration_.den;
        any_kept_ = true;
        const ExitStatus status = write_video(view, start, duration_ns(*view.start, view.duration));
        if (status != ExitStatus::ok) return status;
    }
    if (!plan_.audio) return ExitStatus::ok;
    // The sound up to the next frame's start; after the range's last frame, to its end. The
    // loop takes its frame's stage back after it.
    clip_time_.add(view.duration.num, view.duration.den);
    if (view.n == request_.frames.last) return write_audio_until(end_sample_);
    const U128 next = clip_time_.first_tick_at_or_after(
        static_cast<uint64_t>(script_.vi->audio_samples_per_second));
    const int64_t until = next.high != 0 || next.low > static_cast<uint64_t>(end_sample_)
                              ? end_sample_
                              : static_cast<int64_t>(next.low);
    return write_audio_until(until);
}

ExitStatus MatroskaSink::close() {
    if (!header_written_) {
        if (const ExitStatus status = write_header(nullptr); status != ExitStatus::ok) {
            return status;
        }
    }
    if (plan_.audio) {
        if (const ExitStatus status = write_audio_until(end_sample_); status != ExitStatus::ok) {
            return status;
        }
    }
    return output_ == MatroskaOutput::file ? finish_file() : ExitStatus::ok;
}

ExitStatus MatroskaSink::write_cues(const Cues& cues, int track) {
    unsigned char buffer[16 * 1024];
    uint64_t body = 0;
    for (std::size_t i = 0; i < cues.count; ++i) {
        body += matroska_cue_point(buffer, cues.entries[i], track);
    }
    std::size_t used = write_ebml_id(buffer, kCues);
    used += write_ebml_size(buffer + used, body);
    // The points go out through the buffer, written whenever it is full.
    for (std::size_t i = 0; i < cues.count; ++i) {
        if (used + kMatroskaMaxCuePoint > sizeof buffer) {
            out_.add(buffer, used);
            if (const ExitStatus status = out_.flush(); status != ExitStatus::ok) return status;
            used = 0;
        }
        used += matroska_cue_point(buffer + used, cues.entries[i], track);
    }
    out_.add(buffer, used);
    return out_.flush();
}

ExitStatus MatroskaSink::finish_file() {
    // Only where the file is still where the stream's own bytes put it (nothing else wrote into
    // it, nobody made it append) are the header's positions right.
    uint64_t now = 0;
    if (!platform::stdout_file_offset(now) || now != file_start_ + out_.written()) {
        return ExitStatus::ok;
    }
    MatroskaIndex index;
    // Cues on the video track's blocks, or, with none, on the sound's.
    const bool on_video = video_cues_.count > 0 || video_cues_.lost;
    const Cues& cues = on_video ? video_cues_ : audio_cues_;
    if (cues.count > 0) {
        index.cues_position = out_.written() - layout_.segment_body;
        if (const ExitStatus status =
                write_cues(cues, on_video ? video_track(plan_) : audio_track(plan_));
            status != ExitStatus::ok) {
            return status;
        }
    }
    index.segment_size = out_.written() - layout_.segment_body;
    index.duration = static_cast<double>(end_ns_);
    if (plan_.video && any_kept_ && one_duration_)
        index.default_duration = rounded_ns(first_duration_);
    EbmlBuilder header;
    matroska_header(plan_, *script_.vi, properties_, request_.application, output_, &index, header);
    // The room is filled in exactly the bytes the header kept for it, from the Segment's size
    // to the end of Tracks (the file took the write after the header in place, so it takes
    // this one).
    if (header.size() != header_size_) return ExitStatus::ok;
    const std::size_t from = layout_.segment_size;
    bool in_place = false;
    const ExitStatus status = out_.write_at(file_start_ + from, header.bytes().data() + from,
                                            header.size() - from, in_place);
    return status != ExitStatus::ok || in_place ? status : QLV_REPORT(stdout_write);
}
