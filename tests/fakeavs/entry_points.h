// Export declarations of the test frame server, generated from the runner's own list of entry
// points so that every definition must match the signature the runner calls it with.
#pragma once

#include "avs/avs_c_api.h"
#include "tests/fakeavs/server.h"

#if defined(FAKEAVS_EXPORT)
// The variant names its exports itself (a module-definition file).
#elif defined(_WIN32)
#define FAKEAVS_EXPORT __declspec(dllexport)
#else
#define FAKEAVS_EXPORT __attribute__((visibility("default")))
#endif

#define FAKEAVS_DECLARE_CALLED(cls, name, ret, params) \
    extern "C" FAKEAVS_EXPORT ret AVSC_CC name params;
#define FAKEAVS_DECLARE_NOTHING(cls, name)
AVS_ENTRY_POINTS(FAKEAVS_DECLARE_CALLED, FAKEAVS_DECLARE_NOTHING)
#undef FAKEAVS_DECLARE_CALLED
#undef FAKEAVS_DECLARE_NOTHING

// Entry points the runner only looks up get a body that reports the call and aborts. Each
// source file expands the list once and keeps the rows of one class:
//   #define STUB_IF_REQUIRED(cls, name) FAKEAVS_STUB_IF_required_##cls(name)
// pastes the row's class onto the wanted one and so picks FAKEAVS_STUB or nothing.
#define FAKEAVS_STUB(name) \
    extern "C" FAKEAVS_EXPORT void AVSC_CC name(void) { ::fakeavs::unexpected_call(#name); }
#define FAKEAVS_STUB_IF_required_required(name) FAKEAVS_STUB(name)
#define FAKEAVS_STUB_IF_required_optional(name)
#define FAKEAVS_STUB_IF_optional_optional(name) FAKEAVS_STUB(name)
#define FAKEAVS_STUB_IF_optional_required(name)
#define FAKEAVS_SKIP_CALLED(cls, name, ret, params)
