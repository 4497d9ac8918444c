/*
 * Swaps the global function table for one whose format queries return fields of a FormatAnswers
 * record and log their own names in its calls, until destruction restores the earlier table. The
 * record is reached through a file-level pointer, so a second FakeLibrary repoints every query at
 * its own record.
 */
#include "fake_library.h"

namespace {

FormatAnswers* g_answers = nullptr;

// Dereferences g_answers, which is null outside a FakeLibrary's lifetime.
int answer(const char* name, int FormatAnswers::*field) {
    g_answers->calls.push_back(name);
    return g_answers->*field;
}

#define FAKE_QUERY(name, field) \
    int AVSC_CC name(const AVS_VideoInfo*) { return answer(#name, &FormatAnswers::field); }
FAKE_QUERY(fake_bits_per_component, bits_per_component)
FAKE_QUERY(fake_is_420, is_420)
FAKE_QUERY(fake_is_422, is_422)
FAKE_QUERY(fake_is_444, is_444)
FAKE_QUERY(fake_is_yv12, is_yv12)
FAKE_QUERY(fake_is_yv16, is_yv16)
FAKE_QUERY(fake_is_yv24, is_yv24)
#undef FAKE_QUERY

}  // namespace

FakeLibrary::FakeLibrary(FormatAnswers& answers) : previous_(avs_library) {
    g_answers = &answers;
    // An answer of -1 leaves the entry null in the value-initialized table, so the query looks
    // absent.
    if (answers.bits_per_component != -1) table_.avs_bits_per_component = fake_bits_per_component;
    if (answers.is_420 != -1) table_.avs_is_420 = fake_is_420;
    if (answers.is_422 != -1) table_.avs_is_422 = fake_is_422;
    if (answers.is_444 != -1) table_.avs_is_444 = fake_is_444;
    // The yv queries are installed whatever their answers.
    table_.avs_is_yv12 = fake_is_yv12;
    table_.avs_is_yv16 = fake_is_yv16;
    table_.avs_is_yv24 = fake_is_yv24;
    avs_library = &table_;
}

FakeLibrary::~FakeLibrary() {
    avs_library = previous_;
    g_answers = nullptr;
}
