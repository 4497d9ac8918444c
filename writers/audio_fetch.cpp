#include "writers/audio_fetch.h"

#include <cstdlib>

#include "avs/clip_error.h"
#include "avs/library.h"
#include "base/ending.h"

AudioFetch::~AudioFetch() { std::free(buffer_); }

bool AudioFetch::allocate(int64_t block_align, int64_t most_frames) {
    if (block_align <= 0) return false;
    int64_t frames = most_frames < kAudioFetchFrames ? most_frames : kAudioFetchFrames;
    if (frames > kAudioFetchBytes / block_align) frames = kAudioFetchBytes / block_align;
    if (frames < 1) frames = 1;
    // One sample frame of a clip of very many channels may pass what the address space holds
    // (the 32-bit builds).
    const auto bytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(block_align);
    if (bytes > SIZE_MAX) return false;
    std::free(buffer_);
    buffer_ = std::malloc(static_cast<std::size_t>(bytes));
    if (!buffer_) return false;
    align_ = static_cast<std::size_t>(block_align);
    block_frames_ = frames;
    return true;
}

ExitStatus AudioFetch::fetch_block(AVS_Clip* clip, int64_t start, int64_t count) {
    enter_stage(FrameServerStage::audio, start);
    if (avs_library->avs_get_audio(clip, buffer_, start, count) != 0) {
        return report_audio_fetch_failure(clip, start);
    }
    return ExitStatus::ok;
}
