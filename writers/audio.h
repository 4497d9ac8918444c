// The clip's audio on standard output, in one of two containers: RIFF/WAVE (--wav), whose
// 32-bit sizes end at 4 GiB, or Sony Wave64 (--w64), whose sizes are 64-bit. Each is a header
// that announces the full sizes, then the samples as the frame server delivers them, fetched in
// chunks of 65536 sample frames; nothing follows the samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "avs/avs_c_api.h"
#include "base/exit_status.h"

enum class AudioContainer { wav, w64 };

constexpr int64_t AUDIO_CHUNK_FRAMES = 65536;
// The RIFF size field holds the data size + 36 in 32 bits.
constexpr int64_t WAV_MAX_DATA_SIZE = 0xFFFFFFFFll - 36;
constexpr std::size_t WAV_HEADER_SIZE = 44;
// riff chunk header and wave GUID (40), fmt chunk (24 + 16 or 40), data chunk header (24).
constexpr std::size_t W64_HEADER_SIZE = 104;
constexpr std::size_t W64_EXTENSIBLE_HEADER_SIZE = 128;
constexpr std::size_t AUDIO_MAX_HEADER_SIZE = W64_EXTENSIBLE_HEADER_SIZE;

struct WavFormat {
    int bytes_per_sample;
    int format_tag;  // 1 integer PCM, 3 IEEE float
};

// The WAV form of a frame-server sample type; false for types a WAV stream cannot carry.
bool wav_format_for_sample_type(int sample_type, WavFormat& format);

// The bytes of one sample of a frame-server sample type, 8-bit ones included; 0 for a code that
// names no sample type.
int sample_type_bytes(int sample_type);

// The speaker layout the frame server knows for the clip; mask as a Windows dwChannelMask.
struct ChannelLayout {
    bool known = false;
    uint32_t mask = 0;
};

// The layout of the stream for a clip's audio fields.
struct AudioPlan {
    AudioContainer container;
    int format_tag;
    int channels;
    int sample_rate;
    int block_align;  // bytes of one sample frame, all channels
    int bits_per_sample;
    int64_t data_size;
    // Integer Wave64 tracks only: a known layout gives the WAVE_FORMAT_EXTENSIBLE record with
    // its mask.
    ChannelLayout layout;
    std::size_t header_size;
};

// What keeps a container from carrying a clip's audio; none where it carries it.
enum class AudioRefusal {
    none,
    no_audio,       // the clip has no audio (status 6)
    sample_type,    // a sample type the container cannot carry (status 7, as the next three)
    channel_count,  // fewer than one channel, or a block align beyond the 16-bit field
    sample_rate,    // a negative rate, or a byte rate beyond the 32-bit field
    sample_count,   // a negative count of sample frames
    size_limit,     // more data than the container's sizes hold (status 8)
};

// Works out the stream's layout: none with plan set, else what refuses the track (nothing has
// been written then). The layout matters to integer tracks of the Wave64 container only, whose
// header it makes longer, and so their size limit lower.
AudioRefusal plan_audio(const AVS_VideoInfo& vi, AudioContainer container, ChannelLayout layout,
                        AudioPlan& plan);

// Room for the message of a refusal: the longest, a sample count's with a 20-character count,
// is 80 bytes with its terminating zero.
constexpr std::size_t kAudioRefusalSize = 128;
static_assert(
    sizeof "unsupported Avisynth audio sample count for WAV output: -9223372036854775808\n" <=
        kAudioRefusalSize,
    "the longest refusal fits");

// The message of a refusal of the clip's audio, line feed included, formatted into text (cut to
// fit); gives its status.
ExitStatus audio_refusal_message(AudioRefusal refusal, const AVS_VideoInfo& vi,
                                 AudioContainer container, char* text, std::size_t size);

// Fills the plan's header_size bytes of the header.
void make_audio_header(unsigned char* header, const AudioPlan& plan);

// Little-endian stores of the low 16, 32 and 64 bits.
void write_le16(unsigned char* out, unsigned value);
void write_le32(unsigned char* out, uint32_t value);
void write_le64(unsigned char* out, uint64_t value);

// The work of --wav and --w64: gives the run's status (ok, or a failure after its message).
ExitStatus write_audio(AVS_Clip* clip, const AVS_VideoInfo* vi, AudioContainer container);

// The audio_info line of --info, line feed included, for a clip with audio: the sample type's
// name (int8, int16, int24, int32, float, or unknown) and its bytes (0 when unknown), the
// speaker layout as a decimal dwChannelMask where the frame server knows one (else empty), the
// size of the sample data in bytes (empty where no count of bytes fits a signed 64-bit number),
// then wav=1 when --wav takes the track and w64=1 when --w64 takes it (0 when it refuses it):
// the plans those modes make, so that the line and the modes never disagree.
std::string audio_info_line(const AVS_VideoInfo& vi, ChannelLayout layout);

// Prints the audio_info line of the clip: ok, or write_failed after the message.
ExitStatus print_audio_info(const AVS_VideoInfo* vi);
