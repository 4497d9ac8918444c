// What the runner writes on Windows, with WriteFile alone: its files (the validation CSV, the
// timecodes and frame hashes files, the runner log), the media streams on standard output in
// calls sized for the caller's pipe, gathered through the staging buffer (write_plan.h), and its
// text lines and messages, each "\n" as CR LF.
#include <windows.h>

#include <cstddef>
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

}  // namespace platform
