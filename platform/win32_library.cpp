// The frame server's library on Windows: where AviSynth.dll is looked for (the runner's folder,
// the system folder, the absolute folders of PATH, never the working folder), the watch over its
// load code, its entry points and the path it was loaded from.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/win32_shared.h"

namespace platform {

namespace {

// An absolute folder, its separators backslashes: a drive and its root (C:\), or a UNC path
// (\\server\share).
bool is_absolute_folder(const std::wstring& entry) {
    const wchar_t letter = entry.empty() ? L'\0' : entry[0];
    const bool drive = ((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z')) &&
                       entry.compare(1, 2, L":\\") == 0;
    const bool unc = entry.compare(0, 2, L"\\\\") == 0;
    return drive || unc;
}

// A PATH entry as the Windows command processor reads it: the blanks around it and one pair of
// double quotes around the folder taken off. Forward slashes become backslashes, the separator
// the loader's documentation asks for (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR is reported not to
// apply to a path written with forward slashes; Wine does not show it).
std::wstring path_entry_folder(const std::wstring& entry) {
    const std::size_t first = entry.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return std::wstring();
    std::wstring folder = entry.substr(first, entry.find_last_not_of(L" \t") - first + 1);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
        folder = folder.substr(1, folder.size() - 2);
    }
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder;
}

// The library's file name as the loader takes it (the name is ASCII).
std::wstring library_file() {
    return std::wstring(library_file_name, library_file_name + std::strlen(library_file_name));
}

}  // namespace

std::vector<LibraryPlace> library_places(const wchar_t* path_variable) {
    const std::wstring file = library_file();
    std::vector<LibraryPlace> places = {
        {file, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32}};
    std::wstring entry;
    for (const wchar_t* at = path_variable;; ++at) {
        if (*at != L';' && *at != L'\0') {
            entry += *at;
            continue;
        }
        std::wstring folder = path_entry_folder(entry);
        if (is_absolute_folder(folder)) {
            if (folder.back() != L'\\') folder += L'\\';
            places.push_back({folder + file,
                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS});
        }
        entry.clear();
        if (*at == L'\0') break;
    }
    return places;
}

namespace {

// The process's PATH; empty where it has none.
std::wstring path_variable() {
    std::wstring path(GetEnvironmentVariableW(L"PATH", nullptr, 0), L'\0');
    if (!path.empty()) {
        const DWORD length =
            GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size()));
        path.resize(length < path.size() ? length : 0);
    }
    return path;
}

// The code of libgcc's unwinding of a C++ exception (STATUS_GCC_UNWIND). A foreign unwind through
// a GCC-built library raises it again, but the exception it unwinds is the cause.
constexpr DWORD kGccUnwind = 0x21474343;

// The thread that loads the library, 0 while none does, and the last exception raised on it
// during the load (0: none).
volatile LONG loading_thread = 0;
volatile LONG load_exception = 0;

LONG WINAPI on_load_exception(EXCEPTION_POINTERS* info) {
    if (static_cast<DWORD>(loading_thread) != GetCurrentThreadId()) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (code == EXCEPTION_STACK_OVERFLOW) end_unsaved(code);
    if (code != kGccUnwind) InterlockedExchange(&load_exception, static_cast<LONG>(code));
    return EXCEPTION_CONTINUE_SEARCH;
}

// One LoadLibraryExW call, watched for an exception that the library's load code (its entry
// point and what that runs, and those of the libraries it brings) leaves unhandled. Where the
// loader runs that code under a catch of its own, as Wine's does, the load fails and the search
// would go on to the next copy of the library on PATH; and a GCC-built library's C++ exception
// taken by that catch is unwound by libgcc on past the loader, into the runner (under Wine:
// faults without end). A vectored handler sees each exception before the library's own handlers
// do, those it handles itself too (a C++ exception it catches, a fault it probes for), so it
// only notes them. A stack overflow alone ends the run there: too little stack is left for the
// search (Wine's own then fails, ending the process with status 1), and no library recovers
// from one while it loads. The loader's catch shows afterwards: the load fails with the
// exception's own error (not ERROR_DLL_INIT_FAILED, an entry point that returned FALSE, nor the
// error of a file that is not a library), or the unwind comes past the loader into this frame.
// Either ends the run as the loading stage's abnormal end, with the exception's code. Without such
// a catch, the exception reaches the filter of watch_abnormal_ends, as at every other stage.
class LoadWatch {
public:
    LoadWatch() {
        InterlockedExchange(&load_exception, 0);
        InterlockedExchange(&loading_thread, static_cast<LONG>(GetCurrentThreadId()));
        handler_ = AddVectoredExceptionHandler(1, on_load_exception);
    }
    LoadWatch(const LoadWatch&) = delete;
    LoadWatch& operator=(const LoadWatch&) = delete;
    // Run by the unwind, before the call returns, when the exception came past the loader.
    ~LoadWatch() {
        if (!returned_) end(stop());
    }

    // Called with what LoadLibraryExW returned, before anything else can change its error code.
    void returned(HMODULE library) {
        const DWORD error = GetLastError();
        returned_ = true;
        const DWORD code = stop();
        if (library || code == 0) return;
        // The loader fails the load with the status its catch took, the exception's code, and
        // the error is that status's, as for any failed load.
        using StatusToError = ULONG(WINAPI*)(LONG);
        const auto status_error = reinterpret_cast<StatusToError>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
        if (status_error && error == status_error(static_cast<LONG>(code))) end(code);
    }

private:
    // The watch ends; the last exception of the load.
    DWORD stop() {
        InterlockedExchange(&loading_thread, 0);
        if (handler_) RemoveVectoredExceptionHandler(handler_);
        handler_ = nullptr;
        return static_cast<DWORD>(load_exception);
    }

    [[noreturn]] static void end(DWORD code) {
        char cause[48];
        std::snprintf(cause, sizeof cause, "unhandled exception 0x%08lX",
                      static_cast<unsigned long>(code));
        abnormal(cause, code);
        end_unsaved(code);
    }

    void* handler_ = nullptr;
    bool returned_ = false;
};

}  // namespace

LibraryHandle load_library() {
    for (const LibraryPlace& place : library_places(path_variable().c_str())) {
        LoadWatch watch;
        HMODULE library = LoadLibraryExW(place.file.c_str(), nullptr, place.flags);
        watch.returned(library);
        if (library) return library;
    }
    return nullptr;
}

Symbol find_symbol(LibraryHandle library, const char* name, int argument_bytes) {
    const HMODULE module = static_cast<HMODULE>(library);
    FARPROC found = GetProcAddress(module, name);
#ifndef _WIN64
    // The name the compiler gives a __stdcall function, which is what a library exports for one
    // that its list of exports leaves out.
    if (!found && argument_bytes >= 0) {
        const std::string decorated =
            "_" + std::string(name) + "@" + std::to_string(argument_bytes);
        found = GetProcAddress(module, decorated.c_str());
    }
#else
    (void)argument_bytes;
#endif
    return reinterpret_cast<Symbol>(reinterpret_cast<void*>(found));
}

// AviSynth.dll brings its own C++ run time, whose exceptions this program's handlers do not
// know: the call is made as it is, and an exception that leaves it ends the process through
// the handlers of watch_abnormal_ends (the abort() of an unhandled one, or the unhandled SEH
// exception itself).
bool call_frame_server(void (*call)(void* context), void* context) {
    call(context);
    return true;
}

std::string loaded_library_path(std::size_t limit) {
    HMODULE module = GetModuleHandleA(library_file_name);
    if (!module) return std::string();
    // The UTF-16 name, so that a folder outside the ANSI code page is not read as '?'.
    std::wstring wide(limit, L'\0');
    const DWORD length = GetModuleFileNameW(module, &wide[0], static_cast<DWORD>(limit));
    // A cut path comes back as exactly `limit` characters (and an error code).
    if (length == 0 || length >= limit) return std::string();
    wide.resize(length);
    Argument path;
    if (!argument_from_utf16(wide.c_str(), GetACP(), path)) return std::string();
    return path.text;
}

namespace {

// The folder of the runner's own file, its final backslash included.
std::wstring runner_folder() {
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &file[0], static_cast<DWORD>(file.size()));
        if (length == 0) return std::wstring();
        if (length < file.size()) {
            file.resize(length);
            break;
        }
        file.resize(file.size() * 2);  // cut: a longer path
    }
    return file.substr(0, file.rfind(L'\\') + 1);
}

// The system folder LOAD_LIBRARY_SEARCH_SYSTEM32 searches, its final backslash included: for a
// 32-bit process on 64-bit Windows the 32-bit one (SysWOW64), which GetSystemDirectoryW names
// System32 there.
std::wstring system_folder() {
    wchar_t folder[MAX_PATH + 1];
    UINT length = 0;
#ifndef _WIN64
    length = GetSystemWow64DirectoryW(folder, MAX_PATH + 1);  // 0 on 32-bit Windows
#endif
    if (length == 0 || length > MAX_PATH) length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return std::wstring();
    std::wstring out(folder, length);
    if (out.back() != L'\\') out += L'\\';
    return out;
}

}  // namespace

bool library_search(LibrarySearch& search) {
    search.runner_folder = path_text(runner_folder());
    search.system_folder = path_text(system_folder());
    search.path_folders.clear();
    const std::size_t file = std::strlen(library_file_name);
    for (const LibraryPlace& place : library_places(path_variable().c_str())) {
        // The places of PATH, each a folder and the file's name; the first place is the name
        // alone.
        if (!(place.flags & LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR)) continue;
        if (!search.path_folders.empty()) search.path_folders += "; ";
        search.path_folders += path_text(place.file.substr(0, place.file.size() - file));
    }
    return true;
}

}  // namespace platform
