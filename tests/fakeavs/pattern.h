// The bytes the test frame server puts into planes and audio buffers. Header-only so that the
// fake and the tests that check its output compute them from the same formulas.
#pragma once

#include <cstdint>

// Byte `byte_in_row` of logical row `row` (the row-th row a reader meets walking from the read
// pointer by the pitch) of plane `plane_code` (1 Y, 2 U, 4 V, 16 A) of frame `frame`. Every
// input moves the byte, so a swapped plane, a row out of order or a frame written twice shows
// up (the four plane codes move it by 71, 142, 28 and 112); the odd multipliers make every byte
// value occur, 0x0A (newline) included.
inline uint8_t fake_plane_byte(int frame, int plane_code, int row, int byte_in_row) {
    return static_cast<uint8_t>(
        static_cast<unsigned>(frame) * 29u + static_cast<unsigned>(plane_code) * 71u +
        static_cast<unsigned>(row) * 13u + static_cast<unsigned>(byte_in_row) * 7u);
}

// What a frame that a seek lands near ("seek_drift K") carries in place of its own bytes: every
// row byte of every plane XORed with this, as a source that seeks inexactly gives other pixels
// for the frame asked for; the bytes the pitch adds between rows stay as they are.
constexpr uint8_t kSeekDriftXor = 0x5A;

// Byte `byte_in_frame` of audio sample frame `sample_frame` (all channels of one instant) for
// the integer sample types; the bytes of a frame are block-align long, channels interleaved.
inline uint8_t fake_audio_byte(int64_t sample_frame, int byte_in_frame) {
    return static_cast<uint8_t>(static_cast<uint64_t>(sample_frame) * 37u +
                                static_cast<unsigned>(byte_in_frame) * 11u + 5u);
}

// Sample of `channel` at `sample_frame` for the float sample type: a finite value in [-1, 1]
// (a multiple of 1/1000), so decoders that check the range accept it.
inline float fake_audio_float(int64_t sample_frame, int channel) {
    const uint64_t k = static_cast<uint64_t>(sample_frame) * 7919u +
                       static_cast<uint64_t>(static_cast<unsigned>(channel)) * 104729u;
    return static_cast<float>(static_cast<int>(k % 2001u) - 1000) / 1000.0f;
}
