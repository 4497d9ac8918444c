// What only the Windows build has: its command line comes as UTF-16 (wmain).
#pragma once

#include <vector>

#include "platform/platform.h"

namespace platform {

// One argument from its UTF-16 text: in the ANSI code page when that holds it without loss
// (no default character, no best-fit stand-in, and the round trip gives the same text back),
// else in UTF-8. False when the text is not valid UTF-16 (a lone surrogate): nothing of it is
// converted then.
bool argument_from_utf16(const wchar_t* text, Argument& out);

// The whole command line; false with `invalid` set to the index of the first argument that is
// not valid UTF-16.
bool arguments_from_utf16(int argc, wchar_t** argv, std::vector<Argument>& out, int& invalid);

}  // namespace platform
