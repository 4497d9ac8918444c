// What the runner writes on Windows, with WriteFile alone: its files (the validation CSV, the
// timecodes and frame hashes files, the runner log), the media streams on standard output in
// calls sized for the caller's pipe, gathered through the staging buffer (write_plan.h), and its
// text lines and messages, each "\n" as CR LF; and where its outputs lead (a file's identity,
// whether standard output is a console).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/platform_win32.h"
#include "platform/win32_shared.h"
#include "platform/write_plan.h"

namespace platform {

HANDLE stream_handle = INVALID_HANDLE_VALUE;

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

namespace {

// Writes text as a text stream of the C runtime does, each "\n" as CR LF, through a buffer on
// the stack: no lock, no allocation. False when a write fails.
bool write_text(HANDLE handle, const char* text, std::size_t size) {
    char chunk[1024];
    std::size_t used = 0;
    bool written = true;
    const auto flush = [&]() {
        const char* at = chunk;
        while (used > 0) {
            DWORD count = 0;
            if (!WriteFile(handle, at, static_cast<DWORD>(used), &count, nullptr) || count == 0) {
                written = false;
                break;
            }
            at += count;
            used -= count;
        }
        used = 0;
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof chunk) flush();
        if (text[i] == '\n') chunk[used++] = '\r';
        chunk[used++] = text[i];
    }
    flush();
    return written;
}

}  // namespace

// Pipes are sized by their creator on Windows, and the stream leaves by WriteFile on its own
// handle, which translates nothing: there is nothing to set.
bool prepare_stream_stdout() { return true; }

FileIdentity stdout_identity() {
    if (stream_handle == INVALID_HANDLE_VALUE) return {};
    return handle_identity(stream_handle, false, std::string());
}

bool stdout_is_terminal() {
    DWORD mode = 0;
    return stream_handle != INVALID_HANDLE_VALUE && GetConsoleMode(stream_handle, &mode) != 0;
}

bool write_stdout_text(const char* text, std::size_t size) {
    return stream_handle != INVALID_HANDLE_VALUE && write_text(stream_handle, text, size);
}

bool write_error(const char* text, std::size_t size) {
    return write_text(GetStdHandle(STD_ERROR_HANDLE), text, size);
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

// Reads a byte of each page of the bytes, in order. A page that cannot be read faults here, as
// the access violation it is.
void touch_pages(const unsigned char* data, std::size_t size) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const volatile unsigned char* bytes = data;
    for (std::size_t at = 0; at < size; at += system.dwPageSize) (void)bytes[at];
    if (size > 0) (void)bytes[size - 1];
}

// WriteFile on a blocking handle takes everything or fails; the loop only guards against a
// short count. A call is never larger than the staging buffer (kMaxCallSize).
bool write_whole(HANDLE out, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(out, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
            // Memory the system could not read: the frame server's rows. Reading it here raises
            // the fault on this thread; where it is readable after all, the write failed.
            const DWORD error = GetLastError();
            if (error == ERROR_NOACCESS || error == ERROR_INVALID_USER_BUFFER) {
                touch_pages(data, size);
            }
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

}  // namespace platform
