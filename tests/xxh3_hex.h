// The tests' own reckoning of a frame hash line's hash, apart from the runner's.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>

#define XXH_INLINE_ALL
#include <xxhash.h>

// The XXH3-128 of `bytes`, one call, as xxhsum -H2 prints it: 32 lower-case hex digits, the
// high half first.
inline std::string xxh3_128_hex(const std::string& bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    char text[33];
    std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, static_cast<uint64_t>(h.high64),
                  static_cast<uint64_t>(h.low64));
    return text;
}
