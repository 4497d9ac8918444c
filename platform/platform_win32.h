// What only the Windows build has: its command line comes as UTF-16 (wmain), the frame
// server's library is looked for in places of its own, the stream leaves in calls sized for
// the caller's pipe, and the process is set up as an unattended worker.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// One argument (or any path the runner writes out) from its UTF-16 text, for the ANSI code page
// `code_page`: in that code page when it holds the text without loss (no default character, no
// best-fit stand-in, and the round trip gives the same text back), else in UTF-8 and marked so.
// Where the code page is UTF-8 (65001) the UTF-8 text is the ANSI text: never marked. False
// when the text is not valid UTF-16 (a lone surrogate): nothing of it is converted then.
bool argument_from_utf16(const wchar_t* text, unsigned code_page, Argument& out);

// The whole command line, for the system's ANSI code page; false with `invalid` set to the index
// of the first argument that is not valid UTF-16. Argument 0, the program's own path, is never
// used, so it is neither checked nor converted: it stays empty.
bool arguments_from_utf16(int argc, wchar_t** argv, std::vector<Argument>& out, int& invalid);

// One place where the frame server's library is looked for: the file to load and the
// LoadLibraryExW flags that say where it and the libraries it needs are searched.
struct LibraryPlace {
    std::wstring file;
    unsigned long flags;
};

// Where the library is looked for, in order, for the PATH `path_variable`: the library's name
// alone, searched in the runner's own folder and the system folder (the 32-bit one for a 32-bit
// process on 64-bit Windows); then AviSynth.dll in each absolute folder of PATH, loaded by its
// full path with its own dependencies taken from its folder first. A PATH entry is read as the
// Windows command processor reads it, blanks around it and one pair of double quotes around
// the folder taken off, and its forward slashes become backslashes. Never the working folder:
// any folder a batch tool happens to work in may hold a file of that name, so relative PATH
// entries (a name, a drive without its root, a root without its drive), which point into it,
// are left out, and so are empty ones.
std::vector<LibraryPlace> library_places(const wchar_t* path_variable);

// The size of the writes a media stream leaves in through the handle: a pipe's own buffer size
// where the pipe reports one larger than the measured default, up to the staging buffer's
// size; the default otherwise.
std::size_t stream_call_size(void* handle);

// The settings of an unattended worker, made by prepare_process: no DLL is taken from the
// working folder by a load by bare name, whoever makes it (SetDllDirectoryW(L""); PATH is
// still searched), and no error box waits for a click: a crash ends the process with its
// exception code, and a missing drive or file fails the call (SEM_FAILCRITICALERRORS,
// SEM_NOGPFAULTERRORBOX, SEM_NOOPENFILEERRORBOX, added to the bits already set).
void apply_worker_settings();

}  // namespace platform
