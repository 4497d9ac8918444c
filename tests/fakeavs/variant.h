// The built variants of the test frame server and the entry points each exports, for the
// checks of what a built library offers. The rows come from tests/fakeavs/CMakeLists.txt.
#pragma once

#include <cstring>

#include "avs/avs_c_api.h"

namespace fakeavs {

// Every entry point of the runner's list with its class and, for one the runner calls, the
// bytes of its arguments as the runner looks its decorated name up (-1: only looked up).
struct EntryPoint {
    const char* name;
    bool required;
    int argument_bytes;
};
namespace entry_class {
constexpr bool required = true;
constexpr bool optional = false;
}  // namespace entry_class
#define FAKEAVS_ROW_CALLED(cls, name, ret, params) \
    {#name, entry_class::cls, avs_argument_bytes(static_cast<ret(AVSC_CC*) params>(nullptr))},
#define FAKEAVS_ROW_LOOKED_UP(cls, name) {#name, entry_class::cls, -1},
constexpr EntryPoint kEntryPoints[] = {AVS_ENTRY_POINTS(FAKEAVS_ROW_CALLED, FAKEAVS_ROW_LOOKED_UP)};
#undef FAKEAVS_ROW_CALLED
#undef FAKEAVS_ROW_LOOKED_UP

struct Variant {
    const char* name;
    bool required_only;     // exports the required entry points alone
    const char* omitted;    // entry points left out, separated by blanks
    const char* decorated;  // entry points exported as _name@N alone (32-bit Windows)
};

constexpr Variant kVariants[] = {
#include "variants.inc"
};

// Whether a list of names separated by blanks holds the name.
inline bool lists(const char* list, const char* name) {
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// Whether the variant exports the entry point under its plain name.
inline bool exports(const Variant& v, const char* name, bool required) {
    if (v.required_only && !required) return false;
    return !lists(v.omitted, name) && !lists(v.decorated, name);
}

// Whether the variant exports the entry point under its decorated name alone.
inline bool exports_decorated(const Variant& v, const char* name) {
    return lists(v.decorated, name);
}

}  // namespace fakeavs
