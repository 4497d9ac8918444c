#include "writers/audio.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "avs/clip_error.h"
#include "avs/library.h"
#include "base/ending.h"
#include "base/stdout_text.h"
#include "writers/stream_output.h"

namespace {

// The frame server's sample types: the name --info gives each, the bytes of one sample and
// the WAV format tag (0: a WAV or W64 stream cannot carry it; 8-bit audio is refused, like
// every code that is not a sample type).
struct SampleType {
    const char* name;
    int code;
    int bytes;
    int format_tag;
};
constexpr SampleType kSampleTypes[] = {{"int8", AVS_SAMPLE_INT8, 1, 0},
                                       {"int16", AVS_SAMPLE_INT16, 2, 1},
                                       {"int24", AVS_SAMPLE_INT24, 3, 1},
                                       {"int32", AVS_SAMPLE_INT32, 4, 1},
                                       {"float", AVS_SAMPLE_FLOAT, 4, 3}};

// The row of a sample type code; null for a code that names none.
const SampleType* find_sample_type(int code) {
    for (const SampleType& type : kSampleTypes) {
        if (type.code == code) return &type;
    }
    return nullptr;
}

}  // namespace

bool wav_format_for_sample_type(int sample_type, WavFormat& format) {
    const SampleType* type = find_sample_type(sample_type);
    if (!type || type->format_tag == 0) return false;
    format = {type->bytes, type->format_tag};
    return true;
}

int sample_type_bytes(int sample_type) {
    const SampleType* type = find_sample_type(sample_type);
    return type ? type->bytes : 0;
}

void write_le16(unsigned char* out, unsigned value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
}

void write_le32(unsigned char* out, uint32_t value) {
    write_le16(out, value & 0xFFFFu);
    write_le16(out + 2, value >> 16);
}

void write_le64(unsigned char* out, uint64_t value) {
    write_le32(out, static_cast<uint32_t>(value));
    write_le32(out + 4, static_cast<uint32_t>(value >> 32));
}

namespace {

// Wave64 chunk GUIDs and the WAVE_FORMAT_EXTENSIBLE sub-formats, in their stored form: the
// first three fields little-endian, the last eight bytes as written.
constexpr unsigned char kW64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kW64Wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kW64Fmt[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                                       0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kW64Data[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// The sub-format GUID's first field is the plain format tag (1 PCM, 3 IEEE float).
constexpr unsigned char kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr unsigned kWaveFormatExtensible = 0xFFFE;
// Wave64 chunk headers: a GUID and a 64-bit size that counts the header itself.
constexpr std::size_t kW64ChunkHeader = 24;

// The format record both containers share: WAVEFORMAT with the bits per sample (16 bytes) or,
// for an integer Wave64 track whose speaker layout is known, WAVE_FORMAT_EXTENSIBLE (40).
std::size_t write_format_record(unsigned char* out, const AudioPlan& plan, bool extensible) {
    write_le16(out, extensible ? kWaveFormatExtensible : static_cast<unsigned>(plan.format_tag));
    write_le16(out + 2, static_cast<unsigned>(plan.channels));
    write_le32(out + 4, static_cast<uint32_t>(plan.sample_rate));
    write_le32(out + 8,
               static_cast<uint32_t>(plan.sample_rate) * static_cast<uint32_t>(plan.block_align));
    write_le16(out + 12, static_cast<unsigned>(plan.block_align));
    write_le16(out + 14, static_cast<unsigned>(plan.bits_per_sample));
    if (!extensible) return 16;
    write_le16(out + 16, 22);                                           // the bytes that follow
    write_le16(out + 18, static_cast<unsigned>(plan.bits_per_sample));  // all bits are valid
    write_le32(out + 20, plan.layout.mask);
    write_le32(out + 24, static_cast<uint32_t>(plan.format_tag));
    std::copy_n(kSubFormatTail, sizeof kSubFormatTail, out + 28);
    return 40;
}

void make_wav_header(unsigned char* header, const AudioPlan& plan) {
    const uint32_t data_size = static_cast<uint32_t>(plan.data_size);
    std::copy_n("RIFF", 4, header);
    write_le32(header + 4, data_size + 36);
    std::copy_n("WAVEfmt ", 8, header + 8);
    write_le32(header + 16, 16);
    write_format_record(header + 20, plan, false);
    std::copy_n("data", 4, header + 36);
    write_le32(header + 40, data_size);
}

// The whole stream's size is in the riff chunk, and nothing follows the samples: no chunk comes
// after the data chunk, so it needs no pad to an 8-byte boundary.
void make_w64_header(unsigned char* header, const AudioPlan& plan) {
    const uint64_t data_size = static_cast<uint64_t>(plan.data_size);
    std::copy_n(kW64Riff, 16, header);
    write_le64(header + 16, plan.header_size + data_size);
    std::copy_n(kW64Wave, 16, header + 24);
    std::copy_n(kW64Fmt, 16, header + 40);
    const std::size_t record = write_format_record(header + 64, plan, plan.layout.known);
    write_le64(header + 56, kW64ChunkHeader + record);
    unsigned char* data = header + 64 + record;
    std::copy_n(kW64Data, 16, data);
    write_le64(data + 16, kW64ChunkHeader + data_size);
}

}  // namespace

void make_audio_header(unsigned char* header, const AudioPlan& plan) {
    if (plan.container == AudioContainer::wav) {
        make_wav_header(header, plan);
    } else {
        make_w64_header(header, plan);
    }
}

namespace {

// The bytes of `samples` sample frames of `block_align` bytes each into size, where that is a
// count no larger than `limit`: false for a negative count, a block of no bytes, or more bytes
// than the limit.
bool sample_data_size(int64_t samples, int64_t block_align, int64_t limit, int64_t& size) {
    if (samples < 0 || block_align <= 0 || samples > limit / block_align) return false;
    size = samples * block_align;
    return true;
}

}  // namespace

AudioRefusal plan_audio(const AVS_VideoInfo& vi, AudioContainer container, ChannelLayout layout,
                        AudioPlan& plan) {
    if (!has_audio(vi)) return AudioRefusal::no_audio;
    WavFormat format;
    if (!wav_format_for_sample_type(vi.sample_type, format)) return AudioRefusal::sample_type;
    // Both containers keep the channel count and the block align in 16-bit fields, and a full
    // chunk's byte count must stay within 32 bits: refuse what they cannot hold.
    const int64_t block_align = static_cast<int64_t>(vi.nchannels) * format.bytes_per_sample;
    if (vi.nchannels < 1 || block_align >= 32768) return AudioRefusal::channel_count;
    // The rate and the byte rate are unsigned 32-bit fields.
    if (vi.audio_samples_per_second < 0 ||
        static_cast<int64_t>(vi.audio_samples_per_second) * block_align > 0xFFFFFFFFll) {
        return AudioRefusal::sample_rate;
    }
    if (vi.num_audio_samples < 0) return AudioRefusal::sample_count;
    plan.container = container;
    // Only integer Wave64 tracks carry the layout: libsndfile, and sox and the tools built on it,
    // read any Wave64 WAVE_FORMAT_EXTENSIBLE record as integer PCM whatever its sub-format, so a
    // float track gets the plain record that every reader takes (FFmpeg then assumes the usual
    // layout for the channel count).
    const bool integer = format.format_tag == 1;
    plan.layout = container == AudioContainer::w64 && integer ? layout : ChannelLayout{};
    int64_t limit = WAV_MAX_DATA_SIZE;
    if (container == AudioContainer::wav) {
        plan.header_size = WAV_HEADER_SIZE;
    } else {
        plan.header_size = plan.layout.known ? W64_EXTENSIBLE_HEADER_SIZE : W64_HEADER_SIZE;
        // The stream's length, the largest size it holds, must be a signed 64-bit number, as
        // readers take it.
        limit = INT64_MAX - static_cast<int64_t>(plan.header_size);
    }
    if (!sample_data_size(vi.num_audio_samples, block_align, limit, plan.data_size)) {
        return AudioRefusal::size_limit;
    }
    plan.format_tag = format.format_tag;
    plan.channels = vi.nchannels;
    plan.sample_rate = vi.audio_samples_per_second;
    plan.block_align = static_cast<int>(block_align);
    plan.bits_per_sample = format.bytes_per_sample * 8;
    return AudioRefusal::none;
}

ExitStatus audio_refusal_message(AudioRefusal refusal, const AVS_VideoInfo& vi,
                                 AudioContainer container, char* text, std::size_t size) {
    switch (refusal) {
        case AudioRefusal::none: break;
        case AudioRefusal::no_audio: return QLV_FORMAT(text, size, no_audio_track);
        case AudioRefusal::sample_type:
            return QLV_FORMAT(text, size, audio_sample_type, vi.sample_type);
        case AudioRefusal::channel_count:
            return QLV_FORMAT(text, size, audio_channel_count, vi.nchannels);
        case AudioRefusal::sample_rate:
            return QLV_FORMAT(text, size, audio_sample_rate, vi.audio_samples_per_second);
        case AudioRefusal::sample_count:
            return QLV_FORMAT(text, size, audio_sample_count,
                              static_cast<long long>(vi.num_audio_samples));
        case AudioRefusal::size_limit:
            return container == AudioContainer::wav ? QLV_FORMAT(text, size, riff_size_limit)
                                                    : QLV_FORMAT(text, size, w64_size_limit);
    }
    if (size > 0) text[0] = '\0';
    return ExitStatus::ok;
}

namespace {

// What the frame server knows of the clip's speaker layout; unknown where it cannot say.
ChannelLayout clip_channel_layout(const AVS_VideoInfo* vi) {
    const AVS_Library& avs = *avs_library;
    ChannelLayout layout;
    if (avs.avs_is_channel_mask_known && avs.avs_get_channel_mask &&
        avs.avs_is_channel_mask_known(vi)) {
        layout.known = true;
        layout.mask = avs.avs_get_channel_mask(vi);
    }
    return layout;
}

}  // namespace

ExitStatus write_audio(AVS_Clip* clip, const AVS_VideoInfo* vi, AudioContainer container) {
    const ChannelLayout layout =
        container == AudioContainer::w64 ? clip_channel_layout(vi) : ChannelLayout{};
    AudioPlan plan;
    if (const AudioRefusal refusal = plan_audio(*vi, container, layout, plan);
        refusal != AudioRefusal::none) {
        char text[kAudioRefusalSize];
        const ExitStatus status = audio_refusal_message(refusal, *vi, container, text, sizeof text);
        return report_status(status, "%s", text);
    }
    const int block_align = plan.block_align;
    unsigned char header[AUDIO_MAX_HEADER_SIZE];
    make_audio_header(header, plan);
    // Assembled in memory and handed over in one write.
    StreamOutput out;
    out.add(header, plan.header_size);
    if (const ExitStatus status = out.flush(); status != ExitStatus::ok) return status;

    void* buffer = std::malloc(static_cast<std::size_t>(block_align) * AUDIO_CHUNK_FRAMES);
    if (!buffer) return QLV_REPORT(audio_buffer);
    ExitStatus status = ExitStatus::ok;
    for (int64_t start = 0; start < vi->num_audio_samples; start += AUDIO_CHUNK_FRAMES) {
        const int64_t left = vi->num_audio_samples - start;
        const int64_t count = left < AUDIO_CHUNK_FRAMES ? left : AUDIO_CHUNK_FRAMES;
        enter_stage(FrameServerStage::audio, start);
        if (avs_library->avs_get_audio(clip, buffer, start, count) != 0) {
            status = report_audio_fetch_failure(clip, start);
            break;
        }
        out.add(buffer, static_cast<std::size_t>(count * block_align));
        status = out.flush();
        if (status != ExitStatus::ok) break;
    }
    std::free(buffer);
    return status;
}

std::string audio_info_line(const AVS_VideoInfo& vi, ChannelLayout layout) {
    const SampleType* known = find_sample_type(vi.sample_type);
    const SampleType type = known ? *known : SampleType{"unknown", vi.sample_type, 0, 0};
    int64_t data_size = 0;
    const bool sized =
        sample_data_size(vi.num_audio_samples, static_cast<int64_t>(vi.nchannels) * type.bytes,
                         INT64_MAX, data_size);
    AudioPlan plan;
    const bool wav =
        plan_audio(vi, AudioContainer::wav, ChannelLayout{}, plan) == AudioRefusal::none;
    const bool w64 = plan_audio(vi, AudioContainer::w64, layout, plan) == AudioRefusal::none;
    return std::string("audio_info,sample_type=") + type.name +
           ",bytes_per_sample=" + std::to_string(type.bytes) +
           ",channel_mask=" + (layout.known ? std::to_string(layout.mask) : std::string()) +
           ",data_bytes=" + (sized ? std::to_string(data_size) : std::string()) +
           ",wav=" + (wav ? "1" : "0") + ",w64=" + (w64 ? "1" : "0") + "\n";
}

ExitStatus print_audio_info(const AVS_VideoInfo* vi) {
    const ChannelLayout layout = clip_channel_layout(vi);
    return with_own_memory(
        [vi, layout] { return print_stdout_line("%s", audio_info_line(*vi, layout).c_str()); });
}
