#include "writers/frame_hashes.h"

#include <charconv>
#include <cstring>

#include "writers/audio.h"
#include "writers/exact_time.h"
#include "writers/y4m.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// The hash as xxhsum -H2 prints it, high half first, and a terminating zero.
void write_hex(XXH128_hash_t hash, char* out) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof canonical.digest; ++i) {
        out[2 * i] = digits[canonical.digest[i] >> 4];
        out[2 * i + 1] = digits[canonical.digest[i] & 0xF];
    }
    out[kFrameHashLength] = '\0';
}

// The first sample at or after frame k's time at the clip's rate, ceil(k * fps_den * rate /
// fps_num), within [0, num_audio_samples]: k is at most a clip's frame count and fps_den a
// 32-bit number, so their product fits 64 bits, and with a 31-bit rate the product 128.
int64_t first_sample_of_frame(const AVS_VideoInfo& vi, int64_t k) {
    if (k <= 0) return 0;
    const uint64_t num = vi.fps_numerator;
    const U128 scaled = add(multiply_64(static_cast<uint64_t>(k) * vi.fps_denominator,
                                        static_cast<uint64_t>(vi.audio_samples_per_second)),
                            num - 1);
    uint64_t remainder = 0;
    const U128 sample = divide(scaled, num, remainder);
    const auto samples = static_cast<uint64_t>(vi.num_audio_samples);
    return sample.high != 0 || sample.low > samples ? vi.num_audio_samples
                                                    : static_cast<int64_t>(sample.low);
}

}  // namespace

RecordLayout hashed_layout(const PixelFormat& format) {
    if (format.planes.plane_count > 0) return format.planes;
    return format.y4m_tag ? format.y4m : RecordLayout{};
}

void frame_hash(const AVS_VideoFrame* frame, const RecordLayout& layout, char* out) {
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    (void)XXH3_128bits_reset(&state);
    for (int i = 0; i < layout.plane_count; ++i) {
        FramePlane plane = frame_plane(frame, layout.planes[i].code);
        if (plane.height < 1 || plane.row_size < 1) continue;
        // The rows in the stream's order.
        if (layout.bottom_up) plane = top_down(plane);
        const auto row_size = static_cast<std::size_t>(plane.row_size);
        if (plane.pitch == plane.row_size) {
            // Rows that follow each other in memory go in as one.
            (void)XXH3_128bits_update(&state, plane.rows,
                                      row_size * static_cast<std::size_t>(plane.height));
            continue;
        }
        const unsigned char* row = plane.rows;
        for (int y = 0; y < plane.height; ++y, row += plane.pitch) {
            (void)XXH3_128bits_update(&state, row, row_size);
        }
    }
    write_hex(XXH3_128bits_digest(&state), out);
}

int64_t hashed_sample_frame_bytes(const AVS_VideoInfo& vi) {
    if (vi.audio_samples_per_second <= 0 || vi.fps_numerator == 0 || vi.fps_denominator == 0 ||
        vi.num_audio_samples < 0 || vi.nchannels < 1) {
        return 0;
    }
    return int64_t{vi.nchannels} * sample_type_bytes(vi.sample_type);
}

SampleSpan frame_sample_span(const AVS_VideoInfo& vi, int64_t n) {
    SampleSpan span;
    span.start = first_sample_of_frame(vi, n);
    span.end =
        n >= int64_t{vi.num_frames} - 1 ? vi.num_audio_samples : first_sample_of_frame(vi, n + 1);
    return span;
}

ExitStatus FrameHashesSink::check() {
    layout_ = hashed_layout(pixel_format(script_.vi));
    // A clip without video (a width of 0) has no planes to hash, and nothing to refuse.
    if (layout_.plane_count == 0 && script_.vi->width != 0) {
        return QLV_REPORT(frame_hashes_pixel_format, pixel_type_text(script_.vi->pixel_type).text);
    }
    sample_frame_bytes_ = hashed_sample_frame_bytes(*script_.vi);
    return ExitStatus::ok;
}

ExitStatus FrameHashesSink::create() {
    // A frame's span is rarely more than a few thousand sample frames: blocks of the usual size,
    // or of the whole sound where that is shorter.
    if (sample_frame_bytes_ > 0) {
        const int64_t samples = script_.vi->num_audio_samples;
        if (!audio_.allocate(sample_frame_bytes_, samples > 0 ? samples : 1)) {
            return QLV_REPORT(audio_buffer);
        }
    }
    if (!file_.open(request_.path, request_.path_utf8, std::size_t{64} * 1024)) {
        return QLV_REPORT(frame_hashes_open, request_.path);
    }
    if (!file_.write(FRAME_HASHES_HEADER, sizeof(FRAME_HASHES_HEADER) - 1) || !file_.flush()) {
        return QLV_REPORT(frame_hashes_write, request_.path);
    }
    return ExitStatus::ok;
}

ExitStatus FrameHashesSink::write_frame(const FrameView& frame) {
    // "N,PICTURE,A,B,AUDIO,NUM/DEN\n": a frame number, two sample numbers and two duration
    // terms, each of twenty characters at most, and the room of a hash's terminating zero.
    constexpr std::size_t kNumber = 20;
    constexpr std::size_t kLineSize = kNumber + 1 + kFrameHashLength + 1 + kNumber + 1 + kNumber +
                                      1 + kFrameHashLength + 1 + kNumber + 1 + kNumber + 1 + 1;
    char line[kLineSize];
    char* at = line;
    // Every number given the room of its longest form.
    auto number = [&at](auto value) { at = std::to_chars(at, at + kNumber, value).ptr; };
    number(frame.n);
    *at++ = ',';
    frame_hash(frame.frame, layout_, at);
    at += kFrameHashLength;
    *at++ = ',';
    if (sample_frame_bytes_ > 0) {
        const SampleSpan span = frame_sample_span(*script_.vi, frame.n);
        number(span.start);
        *at++ = ',';
        number(span.end);
        *at++ = ',';
        XXH3_state_t state;
        XXH3_INITSTATE(&state);
        (void)XXH3_128bits_reset(&state);
        if (span.start < span.end) {
            const ExitStatus status = audio_.fetch(
                script_.clip, span.start, span.end, [&state](const void* bytes, std::size_t size) {
                    (void)XXH3_128bits_update(&state, bytes, size);
                    return ExitStatus::ok;
                });
            // The loop takes the frame's stage back, for the frame's release and the next fetch.
            if (status != ExitStatus::ok) return status;
        }
        write_hex(XXH3_128bits_digest(&state), at);
        at += kFrameHashLength;
    } else {
        *at++ = ',';
        *at++ = ',';
    }
    *at++ = ',';
    if (frame.duration.num != 0 && frame.duration.den != 0) {
        number(frame.duration.num);
        *at++ = '/';
        number(frame.duration.den);
    }
    *at++ = '\n';
    if (!file_.write(line, static_cast<std::size_t>(at - line))) {
        return QLV_REPORT(frame_hashes_write, request_.path);
    }
    return ExitStatus::ok;
}

ExitStatus FrameHashesSink::close() {
    if (!file_.close()) return QLV_REPORT(frame_hashes_write, request_.path);
    return ExitStatus::ok;
}
