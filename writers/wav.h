// RIFF/WAVE on standard output: the 44-byte header, then the clip's samples as the frame
// server delivers them, fetched in chunks of 65536 sample frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avs/avs_c_api.h"
#include "base/exit_status.h"

constexpr int64_t WAV_CHUNK_FRAMES = 65536;
// The RIFF size field holds the data size + 36 in 32 bits.
constexpr int64_t WAV_MAX_DATA_SIZE = 0xFFFFFFFFll - 36;
constexpr std::size_t WAV_HEADER_SIZE = 44;

struct WavFormat {
    int bytes_per_sample;
    int format_tag;  // 1 integer PCM, 3 IEEE float
};

// The WAV form of a frame-server sample type; false for types a WAV stream cannot carry.
bool wav_format_for_sample_type(int sample_type, WavFormat& format);

// The layout of the stream for a clip's audio fields.
struct WavPlan {
    int format_tag;
    int channels;
    int sample_rate;
    int block_align;  // bytes of one sample frame, all channels
    int bits_per_sample;
    int64_t data_size;  // within WAV_MAX_DATA_SIZE
};

// Works out the stream's layout. ok with plan set; otherwise the status of the refusal
// (no_audio, audio_unsupported or audio_too_large), with its message, line feed included, in
// text. Nothing has been written then.
ExitStatus plan_wav(const AVS_VideoInfo& vi, WavPlan& plan, char* text, std::size_t size);

// Fills the 44 header bytes.
void make_wav_header(unsigned char* header, const WavPlan& plan);

// Little-endian stores of the low 16 and 32 bits.
void write_le16(unsigned char* out, unsigned value);
void write_le32(unsigned char* out, uint32_t value);

// The work of --wav: gives the run's status (ok, or a failure after its message).
ExitStatus write_wav(AVS_Clip* clip, const AVS_VideoInfo* vi);
