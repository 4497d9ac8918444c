// What the Windows platform's files share among themselves, beside platform.h and
// platform_win32.h: the caller's standard output (win32_output.cpp, set up by
// win32_process.cpp), text conversions (win32_text.cpp) and the abnormal end that the
// library's load watch reports (win32_endings.cpp, used by win32_library.cpp).
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The caller's standard output, duplicated before STD_OUTPUT_HANDLE and descriptor 1 are
// pointed at standard error (prepare_process): the media streams and the text lines go out
// through it with WriteFile. INVALID_HANDLE_VALUE where the caller left it closed.
extern HANDLE stream_handle;

// UTF-16 to a code page; false when a character does not convert (for UTF-8: the text is not
// valid UTF-16; for the ANSI code page: a default character or a best-fit stand-in was needed).
bool narrow(const wchar_t* text, UINT code_page, std::string& out);
// Text in a code page to UTF-16; empty where it does not convert.
std::wstring widen(const char* text, UINT code_page);
// A path as the runner writes paths (see Argument); text that is not valid UTF-16, which only
// an environment variable can hold, with U+FFFD in place of what is not.
std::string path_text(const std::wstring& path);

// The frame server ended the process in a way the runner did not choose (`cause`, the exception
// `code`): reported through the handler of watch_abnormal_ends; where that returns, the process
// ends unsaved.
void abnormal(const char* cause, DWORD code);
// Ends the process with the exception code, or 255 for a code that reads as one of the runner's
// statuses: an ending that cannot be saved.
[[noreturn]] void end_unsaved(DWORD code);

}  // namespace platform
