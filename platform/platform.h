// Everything that differs between the Windows and POSIX builds, behind one small
// interface. Exactly one of platform_win32.cpp / platform_posix.cpp is built.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// One command-line argument as the runner reads it. On POSIX systems the bytes as given. On
// Windows, where the command line is UTF-16, an argument that the ANSI code page holds without
// loss is in that code page, as the narrow Windows functions take it; any other argument is in
// UTF-8 and marked so, and a path of that kind is opened by its UTF-16 name.
struct Argument {
    std::string text;
    bool utf8 = false;
};

// Opens a file with a stdio mode; its name is UTF-8 where utf8 is set, else narrow text as
// the command line gave it.
std::FILE* open_file(const char* name, bool utf8, const char* mode);

// File name of the frame-server library as the runner's messages name it.
extern const char* const library_file_name;
// The build-width line of the runner log.
extern const char* const build_name;
// The build as --version names it: "windows x86-64", "windows x86" or "linux x86-64".
extern const char* const target_name;

using LibraryHandle = void*;
// Generic function pointer: entry points are cast to their real types by the binding.
using Symbol = void (*)();

// Loads the frame-server library through the platform's library search; null on failure.
LibraryHandle load_library();
// Address of an exported entry point, or null when the library does not export it. Where the
// plain name is missing, the 32-bit Windows build also takes the entry point's __stdcall
// decorated name, `_name@N`, with N `argument_bytes` (the bytes of its arguments), or any N
// when that is -1 (an entry point whose signature the caller does not know).
Symbol find_symbol(LibraryHandle library, const char* name, int argument_bytes);

// The full path of the loaded frame-server library, in the form the runner writes the path
// arguments (see Argument: on Windows its ANSI bytes where the code page holds it, else UTF-8).
// Empty when no path is known or when it has `limit` characters or more (UTF-16 code units on
// Windows, bytes elsewhere): a buffer of that size would have held it cut.
std::string loaded_library_path(std::size_t limit);

// Runs call(context), a call into the frame server that may throw a C++ exception past the
// frame server's C functions. False when one did: on POSIX systems the exception unwinds into
// the runner, which stops it here. On Windows the frame server's exceptions cannot be caught
// across its C interface: the call is made as it is, and the answer is always true.
bool call_frame_server(void (*call)(void* context), void* context);

// Monotonic clock in seconds.
double now_seconds();

// Prepares standard output for a media stream: binary mode (no line-ending translation) and, where
// it is a pipe, a wider pipe. False when binary mode cannot be had.
bool prepare_stream_stdout();

// A run of bytes to write; it must stay valid until write_stdout returns.
struct OutputSegment {
    const void* data;
    std::size_t size;
};

// The most segments one write_stdout call takes (the POSIX limit of one gathering write).
constexpr std::size_t kMaxOutputSegments = 1024;

// Writes the segments (at most kMaxOutputSegments) to standard output, in order and whole,
// bypassing nothing the caller has queued: the media streams are the only output of their
// modes. False when a write fails.
bool write_stdout(const OutputSegment* segments, std::size_t count);

// Makes write failures on the standard streams visible: a consumer that goes away shows up as
// a failed write instead of ending the process, and a stream the caller left closed stays
// unwritable instead of being taken over by the next file the run opens.
void prepare_standard_streams();

// Ends the process at once with the status: no destructors, no atexit handlers,
// no library unloading by the runner.
[[noreturn]] void exit_now(int status);

}  // namespace platform
