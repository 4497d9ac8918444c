// plan_wav and make_wav_header for any audio fields of a clip: the refusal statuses, and a
// header that reads back as exactly the clip's audio whenever the plan is accepted.
//   input: int32 audio rate, int32 sample type, int32 channels, int64 sample frames,
//          uint8 message buffer size (0: the runner's 128 bytes, else 1 .. 255)
#include <cstring>
#include <memory>

#include "tests/fuzz/fuzz_input.h"
#include "writers/wav.h"

namespace {

uint32_t le32(const unsigned char* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
unsigned le16(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    AVS_VideoInfo vi;
    std::memset(&vi, 0, sizeof vi);
    vi.audio_samples_per_second = in.take<int32_t>();
    vi.sample_type = in.take<int32_t>();
    vi.nchannels = in.take<int32_t>();
    vi.num_audio_samples = in.take<int64_t>();
    const uint8_t size_choice = in.take<uint8_t>();
    const std::size_t message_size = size_choice == 0 ? 128 : size_choice;

    // Exactly the bytes given, so that a write past them is a heap overflow.
    std::unique_ptr<char[]> message(new char[message_size]);
    WavPlan plan;
    std::memset(&plan, 0xA5, sizeof plan);
    const int status = exit_code(plan_wav(vi, plan, message.get(), message_size));

    // What a RIFF/WAVE header can carry, worked out in 128 bits.
    int bytes = 0;
    bool is_float = false;
    switch (vi.sample_type) {
        case AVS_SAMPLE_INT16: bytes = 2; break;
        case AVS_SAMPLE_INT24: bytes = 3; break;
        case AVS_SAMPLE_INT32: bytes = 4; break;
        case AVS_SAMPLE_FLOAT:
            bytes = 4;
            is_float = true;
            break;
        default: break;
    }
    const __int128 block = static_cast<__int128>(vi.nchannels) * bytes;
    const __int128 data_size = static_cast<__int128>(vi.num_audio_samples) * block;
    const bool format_fits =
        bytes > 0 && vi.nchannels >= 1 && block < 32768 && vi.audio_samples_per_second > 0 &&
        static_cast<__int128>(vi.audio_samples_per_second) * block <= 0xFFFFFFFF &&
        vi.num_audio_samples >= 0;
    const bool size_fits = data_size <= 0xFFFFFFFFll - 36;

    FUZZ_CHECK(status == 0 || status == 6 || status == 7 || status == 8, "status %d", status);
    FUZZ_CHECK((status == 6) == (vi.audio_samples_per_second == 0), "status %d for rate %d", status,
               vi.audio_samples_per_second);
    if (vi.audio_samples_per_second != 0) {
        const int expected = !format_fits ? 7 : !size_fits ? 8 : 0;
        FUZZ_CHECK(status == expected,
                   "status %d, expected %d (rate %d type %d channels %d samples %lld)", status,
                   expected, vi.audio_samples_per_second, vi.sample_type, vi.nchannels,
                   static_cast<long long>(vi.num_audio_samples));
    }
    if (status != 0) {
        // The message is whole (line feed included) in the runner's buffer, and cut short,
        // never overrun, in smaller ones.
        const std::size_t length = strnlen(message.get(), message_size);
        FUZZ_CHECK(length < message_size, "message not terminated");
        if (message_size == 128)
            FUZZ_CHECK(length > 0 && message[length - 1] == '\n', "message %s", message.get());
        return 0;
    }

    unsigned char header[WAV_HEADER_SIZE + 8];
    std::memset(header, 0x5A, sizeof header);
    make_wav_header(header, plan);
    FUZZ_CHECK(header[WAV_HEADER_SIZE] == 0x5A, "header wrote past its 44 bytes");
    FUZZ_CHECK(std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
                   std::memcmp(header + 36, "data", 4) == 0,
               "chunk names");
    FUZZ_CHECK(le32(header + 16) == 16, "fmt size");
    FUZZ_CHECK(le16(header + 20) == (is_float ? 3u : 1u), "format tag %u", le16(header + 20));
    FUZZ_CHECK(le16(header + 22) == static_cast<unsigned>(vi.nchannels), "channels %u for %d",
               le16(header + 22), vi.nchannels);
    FUZZ_CHECK(le32(header + 24) == static_cast<uint32_t>(vi.audio_samples_per_second), "rate");
    FUZZ_CHECK(le32(header + 28) == static_cast<__int128>(vi.audio_samples_per_second) * block,
               "byte rate");
    FUZZ_CHECK(le16(header + 32) == block, "block align %u", le16(header + 32));
    FUZZ_CHECK(le16(header + 34) == static_cast<unsigned>(bytes * 8), "bits");
    FUZZ_CHECK(le32(header + 40) == data_size, "data size %u", le32(header + 40));
    FUZZ_CHECK(le32(header + 4) == data_size + 36, "RIFF size");
    FUZZ_CHECK(plan.data_size == data_size && plan.block_align == block, "plan");
    return 0;
}
