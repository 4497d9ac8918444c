// The speaker-layout entry points, optional like the others of entry_optional.cpp. They live
// in a file of their own because avs_is_channel_mask_known is defined here with another return
// type than the runner declares: the runner reads a one-byte C bool, and the fixture's
// channel_mask_known value comes back whole in the return register, so that a value such as
// 0x100 (low byte 0) tells whether the runner looks at the low byte alone.
#include "tests/fakeavs/server.h"

#if defined(_WIN32)
#define FAKEAVS_MASK_EXPORT __declspec(dllexport)
#else
#define FAKEAVS_MASK_EXPORT __attribute__((visibility("default")))
#endif

using namespace fakeavs;

extern "C" {

FAKEAVS_MASK_EXPORT unsigned int AVSC_CC avs_is_channel_mask_known(const AVS_VideoInfo* vi) {
    const unsigned int raw = query_fixture(vi, "avs_is_channel_mask_known").channel_mask_known;
    FAKEAVS_TRACE("avs_is_channel_mask_known -> 0x%x", raw);
    return raw;
}

FAKEAVS_MASK_EXPORT unsigned int AVSC_CC avs_get_channel_mask(const AVS_VideoInfo* vi) {
    const unsigned int mask = query_fixture(vi, "avs_get_channel_mask").channel_mask;
    FAKEAVS_TRACE("avs_get_channel_mask -> 0x%x", mask);
    return mask;
}

}  // extern "C"
