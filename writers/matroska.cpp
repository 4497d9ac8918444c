#include "writers/matroska.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
constexpr uint32_t kSegment = 0x18538067, kInfo = 0x1549A966, kTimestampScale = 0x2AD7B1,
                   kMuxingApp = 0x4D80, kWritingApp = 0x5741;
constexpr uint32_t kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7,
                   kTrackUid = 0x73C5, kTrackType = 0x83, kFlagLacing = 0x9C, kCodecId = 0x86,
                   kDefaultDuration = 0x23E383;
constexpr uint32_t kVideo = 0xE0, kFlagInterlaced = 0x9A, kFieldOrder = 0x9D, kPixelWidth = 0xB0,
                   kPixelHeight = 0xBA, kColourSpace = 0x2EB524, kColour = 0x55B0,
                   kMatrixCoefficients = 0x55B1, kRange = 0x55B9, kTransferCharacteristics = 0x55BA,
                   kPrimaries = 0x55BB, kChromaSitingHorz = 0x55B7, kChromaSitingVert = 0x55B8;
constexpr uint32_t kAudio = 0xE1, kSamplingFrequency = 0xB5, kChannels = 0x9F, kBitDepth = 0x6264;
constexpr uint32_t kCluster = 0x1F43B675, kTimestamp = 0xE7, kSimpleBlock = 0xA3,
                   kBlockGroup = 0xA0, kBlock = 0xA1, kBlockDuration = 0x9B;

constexpr uint64_t kNanosecondsPerSecond = 1000000000u;
constexpr char kPlaneNames[4] = {'Y', 'U', 'V', 'A'};

// A block's head after its size: the track number (a one-byte variable-size integer), the
// time relative to the Cluster's (always 0: a Cluster holds one block) and the flags.
constexpr std::size_t kBlockHead = 4;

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

// The fixed head of a Cluster that holds one block: ID, size, its Timestamp element. Gives
// the length.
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
        if (vi.width <= 0 || vi.height <= 0) {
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
    return out;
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
    if (!colour.bytes().empty()) video.master(kColour, colour);
}

// The elements every track entry opens with: its number (also its UID), its type (1 video, 2
// audio), no lacing, the codec.
EbmlBuilder track_entry(int track, uint64_t type, const char* codec) {
    EbmlBuilder entry;
    entry.uint(kTrackNumber, static_cast<uint64_t>(track));
    entry.uint(kTrackUid, static_cast<uint64_t>(track));
    entry.uint(kTrackType, type);
    entry.uint(kFlagLacing, 0);
    entry.string(kCodecId, codec);
    return entry;
}

}  // namespace

void matroska_header(const MatroskaPlan& plan, const AVS_VideoInfo& vi,
                     const VideoProperties& properties, const char* application, EbmlBuilder& out) {
    EbmlBuilder ebml;
    ebml.uint(kEbmlVersion, 1);
    ebml.uint(kEbmlReadVersion, 1);
    ebml.uint(kEbmlMaxIdLengthId, 4);
    ebml.uint(kEbmlMaxSizeLengthId, 8);
    ebml.string(kDocType, "matroska");
    ebml.uint(kDocTypeVersion, 4);
    ebml.uint(kDocTypeReadVersion, 2);
    out.master(kEbml, ebml);
    out.unknown_size(kSegment);

    EbmlBuilder info;
    info.uint(kTimestampScale, kMatroskaTimestampScale);
    info.string(kMuxingApp, application);
    info.string(kWritingApp, application);
    out.master(kInfo, info);

    EbmlBuilder tracks;
    if (plan.video) {
        EbmlBuilder entry = track_entry(video_track(plan), 1, "V_UNCOMPRESSED");
        // The clip's own rate, for readers that take a track's rate from here (ffmpeg does, and
        // guesses a short clip's otherwise); each frame's block says its own duration.
        entry.uint(kDefaultDuration,
                   (uint64_t{vi.fps_denominator} * kNanosecondsPerSecond + vi.fps_numerator / 2) /
                       vi.fps_numerator);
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

MatroskaSink::~MatroskaSink() { std::free(audio_buffer_); }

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
    return ExitStatus::ok;
}

ExitStatus MatroskaSink::write_header(const AVS_Map* first_props) {
    header_written_ = true;
    const VideoProperties properties =
        plan_.video ? read_video_properties(script_.env, first_props) : VideoProperties{};
    return with_own_memory([this, &properties] {
        EbmlBuilder header;
        matroska_header(plan_, *script_.vi, properties, request_.application, header);
        out_.add(header.bytes().data(), header.bytes().size());
        return out_.flush();
    });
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
    std::size_t t = write_ebml_id(tail, kBlockDuration);
    const std::size_t length = ebml_uint_length(duration);
    t += write_ebml_size(tail + t, length);
    for (std::size_t i = length; i-- > 0;)
        tail[t++] = static_cast<unsigned char>(duration >> (8 * i));
    out_.add(tail, t);
    // Out before the frame goes back to the frame server.
    return out_.flush();
}

ExitStatus MatroskaSink::write_audio_until(int64_t end) {
    const AVS_VideoInfo& vi = *script_.vi;
    if (end > end_sample_) end = end_sample_;
    const int block_align = plan_.sound.block_align;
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
        const uint64_t time =
            sample_time_ns(next_sample_ - first_sample_,
                           static_cast<uint32_t>(vi.audio_samples_per_second), 0, 0, 0);
        std::size_t n = cluster_head(head_, time, block_element);
        n += write_ebml_id(head_ + n, kSimpleBlock);
        n += write_ebml_size(head_ + n, block_body);
        n += block_head(head_ + n, audio_track(plan_), true);
        out_.add(head_, n);
        out_.add(audio_buffer_, static_cast<std::size_t>(data_size));
        if (const ExitStatus status = out_.flush(); status != ExitStatus::ok) return status;
        next_sample_ += count;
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
    return plan_.audio ? write_audio_until(end_sample_) : ExitStatus::ok;
}
