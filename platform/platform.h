// Everything that differs between the Windows and POSIX builds, behind one small
// interface: platform_posix.cpp on POSIX systems, the win32_*.cpp files on Windows.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

// A file the runner writes (the validation CSV, the timecodes file, the runner log) by the
// system's own calls, which take no lock and are safe to make from a crash or signal handler:
// a descriptor on POSIX systems, a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Creates the file for writing, or empties the one there; kNoFile when it cannot be. Its name is
// UTF-8 where utf8 is set, else narrow text as the command line gave it.
FileHandle create_file(const char* name, bool utf8);
// Writes all of the bytes; false when a write fails.
bool write_file(FileHandle file, const void* data, std::size_t size);
// False when the system reports that the file could not be closed.
bool close_file(FileHandle file);

// The file a path leads to, for telling whether two of the runner's outputs would be one file.
// A file that exists is known by its file system's identity of it: on POSIX systems its device
// and inode, on Windows its volume's serial number and its file index. A name that nothing holds
// yet is known by its folder's identity and its last name, the file create_file would make
// there (the name compared without regard to case on Windows). Only what a write can lose is
// known: a regular file, or a name in a folder that exists; a device, a pipe, a terminal or a
// folder is not (two writers of /dev/null lose nothing).
struct FileIdentity {
    bool known = false;
    bool exists = false;  // the file itself; otherwise its folder and `name`
    std::uint64_t volume = 0;
    // False where the system gives the file's index but not its volume (under Wine, a file that
    // a Unix program hands down as a standard stream): the index alone is compared then.
    bool volume_known = true;
    std::uint64_t index = 0;
    std::string name;
};
// The file the name leads to, read as create_file reads it; a link is followed, also one whose
// target does not exist yet (the file would be made there).
FileIdentity file_identity(const char* name, bool utf8);
// The file the caller's standard output goes to, where that is a regular file (on Windows a
// disk file); unknown otherwise.
FileIdentity stdout_identity();
// Whether the two are known and are one file.
bool same_file(const FileIdentity& a, const FileIdentity& b);
// Whether the caller's standard output is a terminal: on POSIX systems one that isatty takes,
// on Windows a console (GetConsoleMode answers for it; the NUL device, a character device too,
// does not).
bool stdout_is_terminal();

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

// Where load_library looks for the library, for the message of a load that found none: each
// folder as it is searched (its final separator included), written as the runner writes paths
// (see Argument).
struct LibrarySearch {
    std::string runner_folder;  // the runner's own folder
    std::string system_folder;  // the system folder (a 32-bit build's on 64-bit Windows)
    std::string path_folders;   // the absolute folders of PATH in order, "; " between them
};
// False where the system's loader chooses the places itself (POSIX).
bool library_search(LibrarySearch& search);

// Address of an exported entry point, or null when the library does not export it. Where the
// plain name is missing, the 32-bit Windows build also takes the name the compiler gives a
// __stdcall function, which a library exports for one that its list of exports leaves out:
// `_name@N`, N being `argument_bytes`, the bytes of the function's arguments. With -1 (an
// entry point whose signature the caller does not know) only the plain name is looked for.
Symbol find_symbol(LibraryHandle library, const char* name, int argument_bytes);

// The full path of the loaded frame-server library, in the form the runner writes the path
// arguments (see Argument: on Windows its ANSI bytes where the code page holds it, else UTF-8).
// Empty when no path is known or when it has `limit` characters or more (UTF-16 code units on
// Windows, bytes elsewhere): a buffer of that size would have held it cut.
std::string loaded_library_path(std::size_t limit);

// Runs call(context), a call into the frame server that may throw a C++ exception past the
// frame server's C functions. False when one did: on POSIX systems the exception unwinds into
// the runner, which stops it here. On Windows the frame server's exceptions cannot be caught
// across its C interface: the call is made as it is, and the answer is always true (one that
// leaves it ends the process through watch_abnormal_ends).
bool call_frame_server(void (*call)(void* context), void* context);

// Monotonic clock in seconds.
double now_seconds();

// Prepares the caller's standard output for a media stream: where it is a pipe that the
// runner may widen, a wider pipe. The stream's way out is binary on every system (no line
// ending is translated). False when the stream cannot be written in binary.
bool prepare_stream_stdout();

// A run of bytes to write; it must stay valid until write_stdout returns.
struct OutputSegment {
    const void* data;
    std::size_t size;
};

// The most segments one write_stdout call takes (the POSIX limit of one gathering write).
constexpr std::size_t kMaxOutputSegments = 1024;

// Writes the segments (at most kMaxOutputSegments) to the caller's standard output, in order
// and whole: the media streams are the only output of their modes. False when a write fails.
// Where the system refuses to read a segment's memory (EFAULT on POSIX systems,
// ERROR_NOACCESS on Windows), its pages are read, so that the fault is taken as the signal or
// exception it is, on the calling thread: the frame server's memory, not the stream, failed.
bool write_stdout(const OutputSegment* segments, std::size_t count);

// Where the caller's standard output is a regular file that the runner may write anywhere in,
// the offset in it where the stream's next byte goes (a caller may have written before the
// runner): true. False for a pipe, a terminal, a device, a file opened for appending (every
// write goes to its end), and a file the system says nothing of.
bool stdout_file_offset(std::uint64_t& offset);

// How a write at an offset went: over the bytes there, not at all (a write failed), or at the
// file's end instead (the file grew), as the system writes into a file opened for appending
// that it did not say was: a Linux descriptor opened for appending, which Wine hands a Windows
// program as a file it may write anywhere in.
enum class WriteAt { in_place, failed, at_the_end };

// Writes the bytes over those at `offset` of the caller's standard output (a file that
// stdout_file_offset took; offset + size within it), whole; where the stream's next write goes
// stays as it was.
WriteAt write_stdout_at(std::uint64_t offset, const void* data, std::size_t size);

// Writes one of the runner's own text lines (or several) to the caller's standard output as
// text: each "\n" as CR LF on Windows. False when the write fails, or where there is no
// standard output (one the caller left closed).
bool write_stdout_text(const char* text, std::size_t size);

// Writes text to standard error with the system's own calls, without the C runtime's stream
// locks, which a thread of the frame server may hold: each "\n" as CR LF on Windows. False when
// a write fails.
bool write_error(const char* text, std::size_t size);

// Sets the process up before anything else runs, in this order:
// - write failures are visible: a consumer that goes away shows up as a failed write instead of
//   ending the process, and so does a file that grows past the process's file-size limit
//   (SIGXFSZ on POSIX systems); a stream the caller left closed stays unwritable instead of
//   being taken over by the next file the run opens;
// - the caller's standard output belongs to the runner: a private duplicate of it (on Windows
//   of the handle behind it) is kept for the runner's own output (write_stdout,
//   write_stdout_text),
//   and the process's standard output (descriptor 1, the C runtime's stdout, and on Windows
//   STD_OUTPUT_HANDLE) is pointed at standard error, unbuffered, so that whatever the frame
//   server, a C runtime it brings or a plugin prints there joins the messages and never enters
//   a stream or a text line;
// - on Windows, the settings of an unattended worker: no DLL is taken from the working folder
//   by any load by bare name (SetDllDirectoryW with an empty string; PATH is still searched),
//   and no error box waits for a click (SetErrorMode with SEM_FAILCRITICALERRORS,
//   SEM_NOGPFAULTERRORBOX and SEM_NOOPENFILEERRORBOX added to the bits already set).
void prepare_process();

// Called when the frame server ends the process in a way the runner did not choose, on the
// thread it ends it on; `cause` says how ("abort()", "exit()", "signal SIGSEGV", "unhandled
// exception 0xC0000005"). It ends the process itself (exit_now), and decides what a second
// ending does; where it returns, the ending cannot be saved and the process ends as it would
// have without the runner: by the signal, or with the exception code.
using AbnormalEndHandler = void (*)(const char* cause);

// Catches the endings of a frame server or plugin, on any of its threads: exit() (an exit
// handler, and on Windows also one in the Universal C runtime once it is loaded); abort()
// (SIGABRT; on Windows in the runner's C runtime and in the Universal C runtime), which is also
// how an uncaught C++ exception ends after the run time's "terminate called" lines; and faults:
// on POSIX systems SIGSEGV, SIGBUS, SIGFPE and SIGILL, on Windows any unhandled SEH exception,
// C++ exceptions of other compilers included. A stack overflow, or a fault while the handler
// runs, ends the process at once by its signal or with the exception code (never a status from
// 0 to 16). Call again after the frame server has loaded libraries: it adds the run times that
// have come since and takes the handlers back.
void watch_abnormal_ends(AbnormalEndHandler handler);

// The calling thread's id, never 0.
std::uint64_t thread_id();
// Blocks the calling thread for good: another thread is ending the process.
[[noreturn]] void park_thread();

// Blocks the calling thread while `word` holds `value`, for at most `milliseconds`, without
// spinning (a futex on Linux, an event on Windows); returns at once where it holds another.
// Safe in a signal handler. One thread at a time waits.
void wait_while(const std::atomic<int>& word, int value, int milliseconds);
// Wakes the thread that waits on `word`, after the word was changed.
void wake_waiter(std::atomic<int>& word);

// Says that the process now ends by returning from main: exit() is the runner's own from here
// on, and no longer counts as an abnormal end.
void runner_exits();

// Ends the process at once with the status: no destructors, no exit handlers, and no library's
// unload code (on Windows no DLL_PROCESS_DETACH: TerminateProcess, not ExitProcess).
[[noreturn]] void exit_now(int status);

}  // namespace platform
