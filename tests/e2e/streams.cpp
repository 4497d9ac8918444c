#include "streams.h"

#include <cstdlib>
#include <cstring>

#include "fakeavs/pattern.h"

namespace e2e {

const VideoFormat& video_format(const std::string& preset) {
    for (const VideoFormat& f : kVideoFormats) {
        if (preset == f.preset) return f;
    }
    std::abort();  // a case names a format the table does not have
}

std::vector<Plane> planes_of(int width, int height, const VideoFormat& f) {
    return {{1, width * f.bytes, height},
            {2, (width >> f.shift_w) * f.bytes, height >> f.shift_h},
            {4, (width >> f.shift_w) * f.bytes, height >> f.shift_h}};
}

std::string frame_planes(int frame, const std::vector<Plane>& planes) {
    std::string bytes;
    for (const Plane& p : planes) {
        for (int row = 0; row < p.height; ++row) {
            for (int b = 0; b < p.row_size; ++b) {
                bytes += static_cast<char>(fake_plane_byte(frame, p.code, row, b));
            }
        }
    }
    return bytes;
}

std::string y4m_header(int width, int height, const std::string& rate, const std::string& tag) {
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" + rate +
           " Ip A0:0 " + tag + "\n";
}

std::string y4m_records(const std::vector<int>& frames, const std::vector<Plane>& planes) {
    std::string out;
    for (int n : frames) out += "FRAME\n" + frame_planes(n, planes);
    return out;
}

std::vector<int> frame_range(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n < to; ++n) numbers.push_back(n);
    return numbers;
}

std::string audio_fixture(int rate, int sample_type, int channels, int64_t samples) {
    return "frames 0\naudio_rate " + std::to_string(rate) + "\nsample_type " +
           std::to_string(sample_type) + "\nchannels " + std::to_string(channels) +
           "\naudio_samples " + std::to_string(samples) + "\n";
}

std::string audio_samples(const SampleType& type, int channels, int64_t from, int64_t to) {
    std::string data;
    const int block = channels * type.bytes;
    data.reserve(static_cast<std::size_t>((to - from) * block));
    for (int64_t s = from; s < to; ++s) {
        if (type.code == kFloat.code) {
            for (int ch = 0; ch < channels; ++ch) {
                const float value = fake_audio_float(s, ch);
                uint32_t bits;
                std::memcpy(&bits, &value, 4);
                for (int i = 0; i < 4; ++i) data += static_cast<char>((bits >> (8 * i)) & 0xFF);
            }
        } else {
            for (int b = 0; b < block; ++b) data += static_cast<char>(fake_audio_byte(s, b));
        }
    }
    return data;
}

namespace {

std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// WAVEFORMAT with the bits per sample, as both containers hold it.
std::string format_record(int tag, int channels, int rate, int bytes) {
    const int block = channels * bytes;
    return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(static_cast<uint64_t>(rate) * block, 4) +
           le(block, 2) + le(bytes * 8, 2);
}

// A GUID as Wave64 stores it: the first three fields little-endian, the last eight bytes as
// written.
std::string guid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
    std::string out = le(a, 4) + le(b, 2) + le(c, 2);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((d >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace

std::string wav_header(int tag, int channels, int rate, int bytes, uint64_t data_size) {
    return "RIFF" + le(data_size + 36, 4) + "WAVEfmt " + le(16, 4) +
           format_record(tag, channels, rate, bytes) + "data" + le(data_size, 4);
}

std::string w64_header(int tag, int channels, int rate, int bytes, uint64_t data_size,
                       std::optional<uint32_t> mask) {
    // The chunk GUIDs of Sony Wave64, and the sub-format GUID of WAVE_FORMAT_EXTENSIBLE whose
    // first field is the plain format tag.
    const std::string riff = guid(0x66666972, 0x912E, 0x11CF, 0xA5D628DB04C10000ull);
    const std::string wave = guid(0x65766177, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8Aull);
    const std::string fmt = guid(0x20746D66, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8Aull);
    const std::string data = guid(0x61746164, 0xACF3, 0x11D3, 0x8CD100C04F8EDB8Aull);
    std::string record = format_record(mask ? 0xFFFE : tag, channels, rate, bytes);
    if (mask) {
        record += le(22, 2) + le(bytes * 8, 2) + le(*mask, 4) +
                  guid(static_cast<uint32_t>(tag), 0x0000, 0x0010, 0x800000AA00389B71ull);
    }
    const uint64_t header = 40 + 24 + record.size() + 24;
    return riff + le(header + data_size, 8) + wave + fmt + le(24 + record.size(), 8) + record +
           data + le(24 + data_size, 8);
}

}  // namespace e2e
