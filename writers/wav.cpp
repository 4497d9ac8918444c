#include "writers/wav.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "avs/clip_error.h"
#include "avs/library.h"
#include "writers/stream_output.h"

bool wav_format_for_sample_type(int sample_type, WavFormat& format) {
    // 8-bit audio (AVS_SAMPLE_INT8) is refused, like every code that is not a sample type.
    switch (sample_type) {
        case AVS_SAMPLE_INT16: format = {2, 1}; return true;
        case AVS_SAMPLE_INT24: format = {3, 1}; return true;
        case AVS_SAMPLE_INT32: format = {4, 1}; return true;
        case AVS_SAMPLE_FLOAT: format = {4, 3}; return true;
        default: return false;
    }
}

void write_le16(unsigned char* out, unsigned value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
}

void write_le32(unsigned char* out, uint32_t value) {
    write_le16(out, value & 0xFFFFu);
    write_le16(out + 2, value >> 16);
}

void make_wav_header(unsigned char* header, const WavPlan& plan) {
    const uint32_t data_size = static_cast<uint32_t>(plan.data_size);
    std::copy_n("RIFF", 4, header);
    write_le32(header + 4, data_size + 36);
    std::copy_n("WAVEfmt ", 8, header + 8);
    write_le32(header + 16, 16);
    write_le16(header + 20, static_cast<unsigned>(plan.format_tag));
    write_le16(header + 22, static_cast<unsigned>(plan.channels));
    write_le32(header + 24, static_cast<uint32_t>(plan.sample_rate));
    write_le32(header + 28,
               static_cast<uint32_t>(plan.sample_rate) * static_cast<uint32_t>(plan.block_align));
    write_le16(header + 32, static_cast<unsigned>(plan.block_align));
    write_le16(header + 34, static_cast<unsigned>(plan.bits_per_sample));
    std::copy_n("data", 4, header + 36);
    write_le32(header + 40, data_size);
}

ExitStatus plan_wav(const AVS_VideoInfo& vi, WavPlan& plan, char* text, std::size_t size) {
    if (vi.audio_samples_per_second == 0) {
        std::snprintf(text, size, message::no_audio_track.format);
        return message::no_audio_track.status;
    }
    WavFormat format;
    if (!wav_format_for_sample_type(vi.sample_type, format)) {
        std::snprintf(text, size, message::audio_sample_type.format, vi.sample_type);
        return message::audio_sample_type.status;
    }
    // The header keeps the channel count and the block align in 16-bit fields, and a full
    // chunk's byte count must stay within 32 bits: refuse what they cannot hold.
    const int64_t block_align = static_cast<int64_t>(vi.nchannels) * format.bytes_per_sample;
    if (vi.nchannels < 1 || block_align >= 32768) {
        std::snprintf(text, size, message::audio_channel_count.format, vi.nchannels);
        return message::audio_channel_count.status;
    }
    // The rate and the byte rate are unsigned 32-bit fields.
    if (vi.audio_samples_per_second < 0 ||
        static_cast<int64_t>(vi.audio_samples_per_second) * block_align > 0xFFFFFFFFll) {
        std::snprintf(text, size, message::audio_sample_rate.format, vi.audio_samples_per_second);
        return message::audio_sample_rate.status;
    }
    if (vi.num_audio_samples < 0) {
        std::snprintf(text, size, message::audio_sample_count.format,
                      static_cast<long long>(vi.num_audio_samples));
        return message::audio_sample_count.status;
    }
    if (vi.num_audio_samples > WAV_MAX_DATA_SIZE / block_align) {
        std::snprintf(text, size, message::riff_size_limit.format);
        return message::riff_size_limit.status;
    }
    plan.format_tag = format.format_tag;
    plan.channels = vi.nchannels;
    plan.sample_rate = vi.audio_samples_per_second;
    plan.block_align = static_cast<int>(block_align);
    plan.bits_per_sample = format.bytes_per_sample * 8;
    plan.data_size = vi.num_audio_samples * block_align;
    return ExitStatus::ok;
}

ExitStatus write_wav(AVS_Clip* clip, const AVS_VideoInfo* vi) {
    WavPlan plan;
    char text[128];
    const ExitStatus refusal = plan_wav(*vi, plan, text, sizeof text);
    if (refusal != ExitStatus::ok) {
        std::fputs(text, stderr);
        return refusal;
    }
    const int block_align = plan.block_align;
    unsigned char header[WAV_HEADER_SIZE];
    make_wav_header(header, plan);
    // Assembled in memory and handed over in one write.
    StreamOutput out;
    out.add(header, sizeof header);
    if (const ExitStatus status = out.flush(); status != ExitStatus::ok) return status;

    void* buffer = std::malloc(static_cast<std::size_t>(block_align) * WAV_CHUNK_FRAMES);
    if (!buffer) return QLV_REPORT(audio_buffer);
    ExitStatus status = ExitStatus::ok;
    for (int64_t start = 0; start < vi->num_audio_samples; start += WAV_CHUNK_FRAMES) {
        const int64_t left = vi->num_audio_samples - start;
        const int64_t count = left < WAV_CHUNK_FRAMES ? left : WAV_CHUNK_FRAMES;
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
