// plan_audio, the message of its refusals and make_audio_header for any audio fields of a clip,
// in both containers: the refusal statuses, and a header that reads back as exactly the clip's
// audio whenever the plan is accepted.
//   input: int32 audio rate, int32 sample type, int32 channels, int64 sample frames,
//          uint8 message buffer size (0: the runner's kAudioRefusalSize, else 1 .. 255),
//          uint8 container and layout (bit 0: Wave64, bit 1: layout known), uint32 mask
#include <cstring>
#include <memory>

#include "tests/fuzz/fuzz_input.h"
#include "writers/audio.h"

namespace {

uint64_t le(const unsigned char* p, int bytes) {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

// The format record both containers share, read back against the clip.
void check_record(const unsigned char* r, const AVS_VideoInfo& vi, int bytes, bool is_float,
                  bool extensible, uint32_t mask) {
    const __int128 block = static_cast<__int128>(vi.nchannels) * bytes;
    FUZZ_CHECK(le(r, 2) == (extensible ? 0xFFFEu
                            : is_float ? 3u
                                       : 1u),
               "format tag %u", static_cast<unsigned>(le(r, 2)));
    FUZZ_CHECK(le(r + 2, 2) == static_cast<unsigned>(vi.nchannels), "channels");
    FUZZ_CHECK(le(r + 4, 4) == static_cast<uint32_t>(vi.audio_samples_per_second), "rate");
    FUZZ_CHECK(le(r + 8, 4) == static_cast<__int128>(vi.audio_samples_per_second) * block,
               "byte rate");
    FUZZ_CHECK(le(r + 12, 2) == block, "block align");
    FUZZ_CHECK(le(r + 14, 2) == static_cast<unsigned>(bytes * 8), "bits");
    if (!extensible) return;
    FUZZ_CHECK(le(r + 16, 2) == 22 && le(r + 18, 2) == static_cast<unsigned>(bytes * 8),
               "extension size and valid bits");
    FUZZ_CHECK(le(r + 20, 4) == mask, "mask");
    FUZZ_CHECK(le(r + 24, 4) == (is_float ? 3u : 1u), "sub-format");
}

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
    const std::size_t message_size = size_choice == 0 ? kAudioRefusalSize : size_choice;
    const uint8_t shape = in.take<uint8_t>();
    const bool w64 = shape & 1;
    const ChannelLayout layout{(shape & 2) != 0, in.take<uint32_t>()};

    // Exactly the bytes given, so that a write past them is a heap overflow.
    std::unique_ptr<char[]> message(new char[message_size]);
    AudioPlan plan;
    std::memset(&plan, 0xA5, sizeof plan);
    const AudioContainer container = w64 ? AudioContainer::w64 : AudioContainer::wav;
    const AudioRefusal refusal = plan_audio(vi, container, layout, plan);
    const int status =
        refusal == AudioRefusal::none
            ? 0
            : exit_code(audio_refusal_message(refusal, vi, container, message.get(), message_size));

    // What the container can carry, worked out in 128 bits.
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
    // The layout goes into integer Wave64 tracks only.
    const bool extensible = w64 && layout.known && !is_float;
    const __int128 header_size = !w64 ? 44 : extensible ? 128 : 104;
    const __int128 block = static_cast<__int128>(vi.nchannels) * bytes;
    const __int128 data_size = static_cast<__int128>(vi.num_audio_samples) * block;
    const bool format_fits =
        bytes > 0 && vi.nchannels >= 1 && block < 32768 && vi.audio_samples_per_second > 0 &&
        static_cast<__int128>(vi.audio_samples_per_second) * block <= 0xFFFFFFFF &&
        vi.num_audio_samples >= 0;
    const bool size_fits =
        w64 ? header_size + data_size <= INT64_MAX : data_size <= 0xFFFFFFFFll - 36;

    FUZZ_CHECK(status == 0 || status == 6 || status == 7 || status == 8, "status %d", status);
    FUZZ_CHECK((status == 6) == (vi.audio_samples_per_second == 0), "status %d for rate %d", status,
               vi.audio_samples_per_second);
    if (vi.audio_samples_per_second != 0) {
        const int expected = !format_fits ? 7 : !size_fits ? 8 : 0;
        FUZZ_CHECK(status == expected,
                   "status %d, expected %d (rate %d type %d channels %d samples %lld, %s)", status,
                   expected, vi.audio_samples_per_second, vi.sample_type, vi.nchannels,
                   static_cast<long long>(vi.num_audio_samples), w64 ? "w64" : "wav");
    }
    if (status != 0) {
        // The message is whole (line feed included) in the runner's buffer, and cut short,
        // never overrun, in smaller ones.
        const std::size_t length = strnlen(message.get(), message_size);
        FUZZ_CHECK(length < message_size, "message not terminated");
        if (message_size == kAudioRefusalSize)
            FUZZ_CHECK(length > 0 && message[length - 1] == '\n', "message %s", message.get());
        return 0;
    }
    FUZZ_CHECK(plan.data_size == data_size && plan.block_align == block, "plan");
    FUZZ_CHECK(plan.header_size == header_size, "header size %zu", plan.header_size);

    unsigned char header[AUDIO_MAX_HEADER_SIZE + 8];
    std::memset(header, 0x5A, sizeof header);
    make_audio_header(header, plan);
    FUZZ_CHECK(header[plan.header_size] == 0x5A, "header wrote past its %zu bytes",
               plan.header_size);
    if (!w64) {
        FUZZ_CHECK(std::memcmp(header, "RIFF", 4) == 0 &&
                       std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
                       std::memcmp(header + 36, "data", 4) == 0,
                   "chunk names");
        FUZZ_CHECK(le(header + 16, 4) == 16, "fmt size");
        check_record(header + 20, vi, bytes, is_float, false, 0);
        FUZZ_CHECK(le(header + 40, 4) == data_size, "data size");
        FUZZ_CHECK(le(header + 4, 4) == data_size + 36, "RIFF size");
        return 0;
    }
    const std::size_t record = extensible ? 40 : 16;
    FUZZ_CHECK(std::memcmp(header, "riff\x2E\x91\xCF\x11", 8) == 0, "riff GUID");
    FUZZ_CHECK(le(header + 16, 8) == header_size + data_size, "riff size");
    FUZZ_CHECK(std::memcmp(header + 24, "wave\xF3\xAC\xD3\x11", 8) == 0, "wave GUID");
    FUZZ_CHECK(std::memcmp(header + 40, "fmt \xF3\xAC\xD3\x11", 8) == 0, "fmt GUID");
    FUZZ_CHECK(le(header + 56, 8) == 24 + record, "fmt size");
    check_record(header + 64, vi, bytes, is_float, extensible, layout.mask);
    const unsigned char* chunk = header + 64 + record;
    FUZZ_CHECK(std::memcmp(chunk, "data\xF3\xAC\xD3\x11", 8) == 0, "data GUID");
    FUZZ_CHECK(le(chunk + 16, 8) == 24 + data_size, "data size");
    return 0;
}
