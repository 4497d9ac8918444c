#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/write_plan.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

const char* const library_file_name = "AviSynth.dll";
#ifdef _WIN64
const char* const build_name = "runner: windows 64-bit";
const char* const target_name = "windows x86-64";
#else
const char* const build_name = "runner: windows 32-bit";
const char* const target_name = "windows x86";
#endif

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

}  // namespace

namespace {

[[noreturn]] void end_unsaved(DWORD code);
void abnormal(const char* cause, DWORD code);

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

namespace {

// UTF-16 to a code page; false when a character does not convert (for UTF-8: the text is not
// valid UTF-16; for the ANSI code page: a default character or a best-fit stand-in was needed).
bool narrow(const wchar_t* text, UINT code_page, std::string& out) {
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* defaulted_out = utf8 ? nullptr : &defaulted;
    const int size =
        WideCharToMultiByte(code_page, flags, text, -1, nullptr, 0, nullptr, defaulted_out);
    if (size <= 0 || defaulted) return false;
    out.assign(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(code_page, flags, text, -1, &out[0], size, nullptr, defaulted_out) !=
            size ||
        defaulted) {
        return false;
    }
    out.pop_back();  // the terminating zero
    return true;
}

std::wstring widen(const char* text, UINT code_page) {
    const DWORD flags = MB_ERR_INVALID_CHARS;
    const int size = MultiByteToWideChar(code_page, flags, text, -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    if (MultiByteToWideChar(code_page, flags, text, -1, &out[0], size) != size) {
        return std::wstring();
    }
    out.pop_back();
    return out;
}

}  // namespace

bool argument_from_utf16(const wchar_t* text, unsigned code_page, Argument& out) {
    std::string utf8;
    if (!narrow(text, CP_UTF8, utf8)) return false;
    // Where the ANSI code page is UTF-8, the narrow functions take UTF-8: the UTF-8 text is the
    // ANSI text and nothing needs the UTF-16 route (nor could Windows check the text for best-fit
    // stand-ins: it refuses that check for UTF-8).
    if (code_page == CP_UTF8) {
        out = {utf8, false};
        return true;
    }
    std::string ansi;
    if (narrow(text, code_page, ansi) && widen(ansi.c_str(), code_page) == text) {
        out = {ansi, false};
    } else {
        out = {utf8, true};
    }
    return true;
}

bool arguments_from_utf16(int argc, wchar_t** argv, std::vector<Argument>& out, int& invalid) {
    const unsigned code_page = GetACP();
    out.assign(static_cast<std::size_t>(argc), Argument{});
    for (int i = 1; i < argc; ++i) {
        if (!argument_from_utf16(argv[i], code_page, out[static_cast<std::size_t>(i)])) {
            invalid = i;
            return false;
        }
    }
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

// A path as the runner writes paths (see Argument); text that is not valid UTF-16, which only
// an environment variable can hold, with U+FFFD in place of what is not.
std::string path_text(const std::wstring& path) {
    Argument text;
    if (argument_from_utf16(path.c_str(), GetACP(), text)) return text.text;
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, path.c_str(), static_cast<int>(path.size()), &out[0], size,
                            nullptr, nullptr);
    }
    return out;
}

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

// Shared for reading and writing, as the C runtime's fopen opens a file; not inherited by
// programs the frame server starts.
FileHandle create_file(const char* name, bool utf8) {
    const DWORD access = GENERIC_WRITE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (utf8) {
        const std::wstring wide_name = widen(name, CP_UTF8);
        if (wide_name.empty()) return kNoFile;
        file = CreateFileW(wide_name.c_str(), access, share, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        file = CreateFileA(name, access, share, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
    return file == INVALID_HANDLE_VALUE ? kNoFile : reinterpret_cast<FileHandle>(file);
}

bool write_file(FileHandle file, const void* data, std::size_t size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(file);
    const unsigned char* at = static_cast<const unsigned char*>(data);
    // In calls a DWORD holds.
    constexpr std::size_t kLargestCall = std::size_t{1} << 30;
    while (size > 0) {
        DWORD written = 0;
        const DWORD call = static_cast<DWORD>(size < kLargestCall ? size : kLargestCall);
        if (!WriteFile(handle, at, call, &written, nullptr) || written == 0) return false;
        at += written;
        size -= written;
    }
    return true;
}

bool close_file(FileHandle file) { return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

namespace {

// A disk file's identity (a folder's, with `folder`) from an open handle, for the name `name`
// in it; unknown for a handle of anything else (a console, a pipe, the NUL device).
FileIdentity handle_identity(HANDLE handle, bool folder, const std::string& name) {
    FileIdentity id;
    if (GetFileType(handle) != FILE_TYPE_DISK) return id;
    bool is_folder = false;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        is_folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        id.volume = info.dwVolumeSerialNumber;
        id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    } else {
        // Wine answers GetFileInformationByHandle for no handle it has no name for, such as the
        // standard streams a Unix program hands down; it gives their file's index (the Unix
        // inode, as for every handle) but no volume. Windows answers for every disk file.
        FILE_ID_INFO file{};
        FILE_STANDARD_INFO standard{};
        if (!GetFileInformationByHandleEx(handle, FileIdInfo, &file, sizeof file) ||
            !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
            return id;
        }
        // The 128-bit id in its byte order; only one that a 64-bit index can equal is taken.
        std::uint64_t low = 0, high = 0;
        std::memcpy(&low, file.FileId.Identifier, sizeof low);
        std::memcpy(&high, file.FileId.Identifier + sizeof low, sizeof high);
        if (high != 0) return id;
        is_folder = standard.Directory != FALSE;
        id.volume_known = false;
        id.index = low;
    }
    if (is_folder != folder) return id;
    id.known = true;
    id.exists = !folder;
    id.name = name;
    return id;
}

// Opens a file or a folder for its attributes alone: no access asked for, nothing locked.
HANDLE open_for_identity(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileIdentity file_identity(const char* name, bool utf8) {
    // The UTF-16 name create_file opens: CreateFileA takes narrow names in the ANSI code page.
    const std::wstring wide = widen(name, utf8 ? CP_UTF8 : CP_ACP);
    if (wide.empty()) return {};
    const HANDLE file = open_for_identity(wide);
    if (file != INVALID_HANDLE_VALUE) {
        const FileIdentity id = handle_identity(file, false, std::string());
        CloseHandle(file);
        return id;
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return {};
    // Where CREATE_ALWAYS would make it: the last name of the full path, in its folder (the
    // full path is the one the system opens: the working folder, "." and "..", a drive's own
    // working folder and the trailing dots and blanks that names lose are worked out).
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size) return {};
    full.resize(length);
    const std::size_t separator = full.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator + 1 == full.size()) return {};
    std::string last;
    if (!narrow(full.c_str() + separator + 1, CP_UTF8, last)) return {};
    // The folder with its final separator, so that a drive's root stays one.
    const HANDLE folder = open_for_identity(full.substr(0, separator + 1));
    if (folder == INVALID_HANDLE_VALUE) return {};
    const FileIdentity id = handle_identity(folder, true, last);
    CloseHandle(folder);
    return id;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    const bool same_volume = a.volume == b.volume || !a.volume_known || !b.volume_known;
    if (!a.known || !b.known || a.exists != b.exists || !same_volume || a.index != b.index) {
        return false;
    }
    // Names in a folder compare as the file system compares them: without regard to case.
    const std::wstring name_a = widen(a.name.c_str(), CP_UTF8);
    const std::wstring name_b = widen(b.name.c_str(), CP_UTF8);
    return CompareStringOrdinal(name_a.c_str(), -1, name_b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

double now_seconds() {
    // The counter's frequency is fixed at boot; ask for it once.
    static int64_t frequency = 0;
    if (frequency == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        frequency = f.QuadPart;
    }
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency);
}

namespace {

// The caller's standard output, duplicated before STD_OUTPUT_HANDLE and descriptor 1 are
// pointed at standard error: the media streams go out through it with WriteFile, the text lines
// through a text stream of the C runtime on it.
HANDLE stream_handle = INVALID_HANDLE_VALUE;
std::FILE* text_stream = nullptr;

}  // namespace

// Pipes are sized by their creator on Windows, and the stream leaves by WriteFile on its own
// handle, which translates nothing: there is nothing to set.
bool prepare_stream_stdout() { return true; }

std::FILE* stdout_text() { return text_stream; }

FileIdentity stdout_identity() {
    if (stream_handle == INVALID_HANDLE_VALUE) return {};
    return handle_identity(stream_handle, false, std::string());
}

bool stdout_is_terminal() {
    DWORD mode = 0;
    return stream_handle != INVALID_HANDLE_VALUE && GetConsoleMode(stream_handle, &mode) != 0;
}

namespace {

// The size of the calls a stream leaves in. Measured under Wine on a 15-core x86-64 machine
// (bench/run --windows, six runs), into a Linux pipe of the default 64 KiB, beside the way the
// common AviSynth pipe tools write (each row its own fwrite through a 128 KiB stdio buffer), as
// time over theirs: into x264 --preset ultrafast, 64 KiB calls took 0.41 to 0.67 of their time,
// and 128, 256 and 512 KiB calls 0.76 to 1.29, so only 64 KiB calls were never behind them where
// an encoder reads the stream; into a discarding reader 64 KiB calls took 0.66 to 1.06 of their
// time on the idle machine and 0.75 to 1.20 with every core but one busy, where 256 KiB
// calls were at 0.80 to 1.01. They cost more CPU a byte than the larger calls: 1.01 to 1.09 of
// the pipe tools' into x264 (the encoder's own counted), 1.09 to 1.22 on the idle machine for a
// clip of padded rows. On a 2-core machine, before the encoder was timed, 64 KiB calls were
// 0.88x to 0.94x of the pipe tools' throughput on the idle machine for 1080p and 1.00x to 1.02x
// with its other core busy. Into a pipe made by CreatePipe, 4 KiB calls (the size such a pipe
// reports when its maker asks for the default, as Python's subprocess and .NET's Process do)
// took seven times as long as 128 KiB calls. So a pipe's own size counts only where it is
// larger: a caller that made a large pipe gets calls that fill it.
#ifdef QLV_BENCH_CALL_SIZE
// The benchmark's own builds of the runner (bench/CMakeLists.txt) write in the size they time;
// the runner that ships is built without it.
constexpr std::size_t kDefaultCallSize = QLV_BENCH_CALL_SIZE;
#else
constexpr std::size_t kDefaultCallSize = 64 * 1024;
#endif
constexpr std::size_t kMaxCallSize = 1024 * 1024;
static_assert(kDefaultCallSize > 0 && kDefaultCallSize <= kMaxCallSize,
              "a call fits the staging buffer");

// WriteFile on a blocking handle takes everything or fails; the loop only guards against a
// short count. A call is never larger than the staging buffer (kMaxCallSize).
bool write_whole(HANDLE out, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(out, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

std::size_t stream_call_size(void* handle) {
    const HANDLE out = static_cast<HANDLE>(handle);
    DWORD flags = 0;
    DWORD out_size = 0;
    DWORD in_size = 0;
    if (GetFileType(out) != FILE_TYPE_PIPE ||
        !GetNamedPipeInfo(out, &flags, &out_size, &in_size, nullptr)) {
        return kDefaultCallSize;
    }
    // The buffer of the direction this end writes into.
    const std::size_t size = (flags & PIPE_SERVER_END) ? out_size : in_size;
    if (size <= kDefaultCallSize) return kDefaultCallSize;
    return size < kMaxCallSize ? size : kMaxCallSize;
}

bool write_stdout(const OutputSegment* segments, std::size_t count) {
    // Standard output is written by handle, not through the C runtime's 4 KiB stream buffer:
    // a padded plane is one segment per row, and a call per row (or per 4 KiB) is what costs.
    // The staging buffer lives as long as the process: no frame allocates it.
    static unsigned char staging[kMaxCallSize];
    static const std::size_t call_size = stream_call_size(stream_handle);
    return write_gathered(segments, count, call_size, staging,
                          [](const unsigned char* data, std::size_t size) {
                              return write_whole(stream_handle, data, size);
                          });
}

namespace {

// What NtQueryInformationFile of ntdll.dll takes and gives for the class FileAccessInformation
// (8): the access the handle was opened with, as an ACCESS_MASK.
struct IoStatus {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
using QueryFileInformation = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int kFileAccessInformation = 8;

// The access the handle was opened with; false where the system does not say.
bool handle_access(HANDLE handle, DWORD& access) {
    const auto query = reinterpret_cast<QueryFileInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    if (!query) return false;
    IoStatus status{};
    DWORD mask = 0;
    if (query(handle, &status, &mask, sizeof mask, kFileAccessInformation) < 0) return false;
    access = mask;
    return true;
}

}  // namespace

bool stdout_file_offset(std::uint64_t& offset) {
    if (stream_handle == INVALID_HANDLE_VALUE || GetFileType(stream_handle) != FILE_TYPE_DISK) {
        return false;
    }
    // A handle with FILE_APPEND_DATA alone writes at the end of the file wherever it is told
    // to write; one that may write anywhere has FILE_WRITE_DATA.
    DWORD access = 0;
    if (!handle_access(stream_handle, access) || (access & FILE_WRITE_DATA) == 0) return false;
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(stream_handle, LARGE_INTEGER{}, &at, FILE_CURRENT) || at.QuadPart < 0) {
        return false;
    }
    offset = static_cast<std::uint64_t>(at.QuadPart);
    return true;
}

WriteAt write_stdout_at(std::uint64_t offset, const void* data, std::size_t size) {
    LARGE_INTEGER here{}, before{};
    if (!SetFilePointerEx(stream_handle, LARGE_INTEGER{}, &here, FILE_CURRENT) ||
        !GetFileSizeEx(stream_handle, &before)) {
        return WriteAt::failed;
    }
    const std::uint64_t end = offset + size;
    const unsigned char* at = static_cast<const unsigned char*>(data);
    constexpr std::size_t kLargestCall = std::size_t{1} << 30;
    bool written_all = true;
    while (written_all && size > 0) {
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(offset);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD call = static_cast<DWORD>(size < kLargestCall ? size : kLargestCall);
        DWORD written = 0;
        written_all = WriteFile(stream_handle, at, call, &written, &place) && written > 0;
        at += written;
        size -= written;
        offset += written;
    }
    // On a handle opened for synchronous writes, a write at an offset leaves the file pointer
    // after what it wrote: it goes back to where the stream's next write goes.
    LARGE_INTEGER after{};
    if (!SetFilePointerEx(stream_handle, here, nullptr, FILE_BEGIN) || !written_all ||
        !GetFileSizeEx(stream_handle, &after)) {
        return WriteAt::failed;
    }
    // Bytes written within the file leave its size as it was.
    return after.QuadPart == before.QuadPart || end > static_cast<std::uint64_t>(before.QuadPart)
               ? WriteAt::in_place
               : WriteAt::at_the_end;
}

// Writing to a pipe whose reader is gone fails with an error code, there is no signal, and
// handles are not reused the way POSIX descriptors are: the standard streams need no holding.
void apply_worker_settings() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                 SEM_NOOPENFILEERRORBOX);
    SetDllDirectoryW(L"");
}

void prepare_process() {
    apply_worker_settings();

    // Before any library is loaded, so that a C runtime that the frame server brings reads the
    // redirected handle when it starts. A standard output the caller left closed gives no
    // duplicate: every write of the runner's then fails.
    const HANDLE process = GetCurrentProcess();
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE own = nullptr;
    if (out && out != INVALID_HANDLE_VALUE &&
        DuplicateHandle(process, out, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        stream_handle = own;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(own), _O_TEXT);
        if (fd >= 0) text_stream = _fdopen(fd, "w");
    }
    // Descriptor 1 becomes a copy of descriptor 2 (closing the caller's handle, which the
    // duplicate keeps open); where standard error is closed too it is closed, so that nothing
    // printed there reaches the caller's standard output.
    const int out_fd = _fileno(stdout);
    if (_dup2(_fileno(stderr), out_fd) != 0) _close(out_fd);
    const intptr_t redirected = _get_osfhandle(out_fd);
    SetStdHandle(STD_OUTPUT_HANDLE, redirected == -1 ? GetStdHandle(STD_ERROR_HANDLE)
                                                     : reinterpret_cast<HANDLE>(redirected));
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
}

namespace {

void write_handle(HANDLE handle, const char* text, std::size_t size) {
    DWORD written = 0;
    while (size > 0 && WriteFile(handle, text, static_cast<DWORD>(size), &written, nullptr) &&
           written > 0) {
        text += written;
        size -= written;
    }
}

AbnormalEndHandler abnormal_end = nullptr;
// The thread that handles an abnormal end, 0 while there is none.
volatile LONG ending_thread = 0;
volatile LONG runner_exiting = 0;
bool watching_ucrt = false;

// What the process ends with when it cannot be saved: the exception code, or for any code
// that reads as one of the runner's statuses, 255.
constexpr DWORD kUnsavedStatus = 255;

[[noreturn]] void end_unsaved(DWORD code) {
    exit_now(static_cast<int>(code > 16 ? code : kUnsavedStatus));
}

// One ending at a time: a second one from the handling thread (a fault inside the handler)
// ends the process at once; one from another thread waits for the handler to end it.
void abnormal(const char* cause, DWORD code) {
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG handling = InterlockedCompareExchange(&ending_thread, self, 0);
    if (handling == self || !abnormal_end) end_unsaved(code);
    if (handling != 0) {
        for (;;) Sleep(INFINITE);
    }
    abnormal_end(cause);
    end_unsaved(code);
}

void __cdecl on_abort(int) { abnormal("abort()", kUnsavedStatus); }

void __cdecl on_exit() {
    if (!runner_exiting) abnormal("exit()", kUnsavedStatus);
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    // Too little stack is left to report anything.
    if (code == EXCEPTION_STACK_OVERFLOW) end_unsaved(code);
    char cause[48];
    std::snprintf(cause, sizeof cause, "unhandled exception 0x%08lX",
                  static_cast<unsigned long>(code));
    abnormal(cause, code);
    return EXCEPTION_EXECUTE_HANDLER;
}

using SignalFunction = void(__cdecl*)(int);
using SetSignal = SignalFunction(__cdecl*)(int, SignalFunction);
using AddExitHandler = int(__cdecl*)(void(__cdecl*)());

// The Universal C runtime that AviSynth+ and plugins built with Microsoft's compiler bring has
// its own abort() and exit(), with their own handler tables: once it is loaded, the same
// handlers go into them.
void watch_ucrt() {
    const HMODULE ucrt = GetModuleHandleW(L"ucrtbase.dll");
    if (!ucrt || watching_ucrt) return;
    const auto set_signal =
        reinterpret_cast<SetSignal>(reinterpret_cast<void*>(GetProcAddress(ucrt, "signal")));
    const auto add_exit_handler = reinterpret_cast<AddExitHandler>(
        reinterpret_cast<void*>(GetProcAddress(ucrt, "_crt_atexit")));
    if (set_signal) set_signal(SIGABRT, on_abort);
    if (add_exit_handler) add_exit_handler(on_exit);
    watching_ucrt = true;
}

}  // namespace

void write_error_unlocked(const char* text) {
    // Standard error is a text stream: each line feed goes out as CR LF.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        if (!end) {
            write_handle(err, line, std::strlen(line));
            break;
        }
        write_handle(err, line, static_cast<std::size_t>(end - line));
        write_handle(err, "\r\n", 2);
        line = end + 1;
    }
}

std::uint64_t thread_id() { return GetCurrentThreadId(); }

void yield_thread() { (void)SwitchToThread(); }

void park_thread() {
    for (;;) Sleep(INFINITE);
}

void watch_abnormal_ends(AbnormalEndHandler handler) {
    abnormal_end = handler;
    (void)std::signal(SIGABRT, on_abort);
    std::atexit(on_exit);
    watch_ucrt();
    // A library may have put its own filter in place of the runner's.
    SetUnhandledExceptionFilter(on_exception);
}

void runner_exits() { InterlockedExchange(&runner_exiting, 1); }

// TerminateProcess, unlike ExitProcess, runs no DLL's DLL_PROCESS_DETACH: a plugin that waits
// there for its worker threads, which are gone by then, would never let the process end.
void exit_now(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);  // the call does not return for the calling process
}

}  // namespace platform
