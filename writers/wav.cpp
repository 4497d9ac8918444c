#include "writers/wav.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "avs/library.h"
#include "avs/script.h"
#include "writers/stream_output.h"

bool wav_format_for_sample_type(int sample_type, WavFormat& format) {
    // The accepted codes are bits 2, 4, 8 and 16; 8-bit audio (1) is refused.
    constexpr unsigned accepted = 0x10114;
    if (sample_type < 0 || sample_type > 16 || !((accepted >> sample_type) & 1u)) return false;
    switch (sample_type) {
        case AVS_SAMPLE_INT16: format = {2, 1}; break;
        case AVS_SAMPLE_INT24: format = {3, 1}; break;
        case AVS_SAMPLE_INT32: format = {4, 1}; break;
        default: format = {4, 3}; break;  // AVS_SAMPLE_FLOAT
    }
    return true;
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

int plan_wav(const AVS_VideoInfo& vi, WavPlan& plan, char* message, std::size_t size) {
    if (vi.audio_samples_per_second == 0) {
        std::snprintf(message, size, "script has no audio\n");
        return 6;
    }
    WavFormat format;
    if (!wav_format_for_sample_type(vi.sample_type, format)) {
        std::snprintf(message, size, "unsupported Avisynth audio sample type for WAV output: %d\n",
                      vi.sample_type);
        return 7;
    }
    // The header keeps the channel count and the block align in 16-bit fields, and a full
    // chunk's byte count must stay within 32 bits: refuse what they cannot hold.
    const int64_t block_align = static_cast<int64_t>(vi.nchannels) * format.bytes_per_sample;
    if (vi.nchannels < 1 || block_align >= 32768) {
        std::snprintf(message, size,
                      "unsupported Avisynth audio channel count for WAV output: %d\n",
                      vi.nchannels);
        return 7;
    }
    // The rate and the byte rate are unsigned 32-bit fields.
    if (vi.audio_samples_per_second < 0 ||
        static_cast<int64_t>(vi.audio_samples_per_second) * block_align > 0xFFFFFFFFll) {
        std::snprintf(message, size, "unsupported Avisynth audio sample rate for WAV output: %d\n",
                      vi.audio_samples_per_second);
        return 7;
    }
    if (vi.num_audio_samples < 0) {
        std::snprintf(message, size,
                      "unsupported Avisynth audio sample count for WAV output: %lld\n",
                      static_cast<long long>(vi.num_audio_samples));
        return 7;
    }
    if (vi.num_audio_samples > WAV_MAX_DATA_SIZE / block_align) {
        std::snprintf(message, size, "WAV output would exceed RIFF size limit\n");
        return 8;
    }
    plan.format_tag = format.format_tag;
    plan.channels = vi.nchannels;
    plan.sample_rate = vi.audio_samples_per_second;
    plan.block_align = static_cast<int>(block_align);
    plan.bits_per_sample = format.bytes_per_sample * 8;
    plan.data_size = vi.num_audio_samples * block_align;
    return 0;
}

int write_wav(AVS_Clip* clip, const AVS_VideoInfo* vi) {
    WavPlan plan;
    char message[128];
    if (const int status = plan_wav(*vi, plan, message, sizeof message)) {
        std::fputs(message, stderr);
        return status;
    }
    const int block_align = plan.block_align;
    unsigned char header[WAV_HEADER_SIZE];
    make_wav_header(header, plan);
    // Assembled in memory and handed over in one write.
    StreamOutput out;
    out.add(header, sizeof header);
    if (!out.flush()) return report_stdout_failure();

    void* buffer = std::malloc(static_cast<std::size_t>(block_align) * WAV_CHUNK_FRAMES);
    if (!buffer) {
        std::fputs("failed to allocate audio buffer\n", stderr);
        return 10;
    }
    int status = 0;
    for (int64_t start = 0; start < vi->num_audio_samples; start += WAV_CHUNK_FRAMES) {
        const int64_t left = vi->num_audio_samples - start;
        const int64_t count = left < WAV_CHUNK_FRAMES ? left : WAV_CHUNK_FRAMES;
        if (avs_library->avs_get_audio(clip, buffer, start, count) != 0) {
            const ClipErrorSuffix suffix = clip_error_suffix(clip);
            std::fprintf(stderr, "failed to get audio at sample %lld%s%s\n",
                         static_cast<long long>(start), suffix.separator, suffix.text);
            status = 9;
            break;
        }
        out.add(buffer, static_cast<std::size_t>(count * block_align));
        if (!out.flush()) {
            status = report_stdout_failure();
            break;
        }
    }
    std::free(buffer);
    return status;
}
