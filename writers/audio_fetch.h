// Fetching a span of the clip's sound: sample frames asked of the frame server in blocks of a
// bounded size, each into the same buffer and handed on before the next, with the run's stage
// marked as audio while the frame server works (an abnormal end there is the audio's, status 9)
// and a failed fetch reported as "failed to get audio at sample N".
#pragma once

#include <cstddef>
#include <cstdint>

#include "avs/avs_c_api.h"
#include "base/exit_status.h"

// The most sample frames one block holds unless the caller asks for fewer, and the most bytes
// (a clip of very many channels gets fewer frames a block; never fewer than one).
constexpr int64_t kAudioFetchFrames = 65536;
constexpr int64_t kAudioFetchBytes = int64_t{4} << 20;

class AudioFetch {
public:
    AudioFetch() = default;
    ~AudioFetch();
    AudioFetch(const AudioFetch&) = delete;
    AudioFetch& operator=(const AudioFetch&) = delete;

    // Allocates the buffer for blocks of sample frames of `block_align` bytes (above 0): at most
    // `most_frames` frames (at least one) and kAudioFetchBytes a block. False where the buffer
    // cannot be had: the caller reports audio_buffer.
    bool allocate(int64_t block_align, int64_t most_frames = kAudioFetchFrames);

    // Fetches sample frames [start, end) of the clip, in order, in blocks, and gives each
    // block's bytes to `take(const void* bytes, std::size_t size)`, which answers ok to go on.
    // Gives ok, the status of a failed fetch (reported), or the first status `take` gave. The
    // stage is left as audio; the caller marks the next stage it enters. Nothing is fetched for
    // an empty span. After allocate().
    template <typename Take>
    ExitStatus fetch(AVS_Clip* clip, int64_t start, int64_t end, Take take) {
        while (start < end) {
            const int64_t count = end - start < block_frames_ ? end - start : block_frames_;
            if (const ExitStatus status = fetch_block(clip, start, count);
                status != ExitStatus::ok) {
                return status;
            }
            const ExitStatus status =
                take(static_cast<const void*>(buffer_), static_cast<std::size_t>(count) * align_);
            if (status != ExitStatus::ok) return status;
            start += count;
        }
        return ExitStatus::ok;
    }

    int64_t block_frames() const { return block_frames_; }

private:
    // One block of `count` sample frames from `start` into the buffer.
    ExitStatus fetch_block(AVS_Clip* clip, int64_t start, int64_t count);

    void* buffer_ = nullptr;
    std::size_t align_ = 0;
    int64_t block_frames_ = 0;
};
