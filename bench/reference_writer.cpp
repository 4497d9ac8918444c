// The pipe's limit for the benchmark: holds one frame (or audio block) compacted into one
// contiguous buffer, prepared once, and writes the requested number of bytes from it to
// standard output in calls of CALL_SIZE bytes (64 KiB unless given), straight to the system:
// write() on Linux, WriteFile on Windows.
//   reference_writer [--call-size CALL_SIZE] [--y4m HEADER] TOTAL_BYTES ROW_BYTES:ROWS...
// Each ROW_BYTES:ROWS pair is one plane of the frame, filled with the test frame server's
// pattern for frame 0 (planes 1, 2, 4 in order). With --y4m the bytes are a YUV4MPEG2 stream
// that an encoder can read: HEADER (the header line without its line feed) written first, and
// the prepared buffer is a whole frame record, its "FRAME" line included; TOTAL_BYTES counts
// the header too.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fakeavs/pattern.h"

namespace {

// Bytes written by one call, or 0 when it failed.
std::size_t write_out(const unsigned char* data, std::size_t size) {
#ifdef _WIN32
    DWORD written = 0;
    static const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!WriteFile(out, data, static_cast<DWORD>(size), &written, nullptr)) return 0;
    return written;
#else
    const ssize_t written = write(STDOUT_FILENO, data, size);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t call_size = 64 * 1024;
    const char* header = nullptr;
    int first = 1;
    for (; argc > first + 1; first += 2) {
        if (std::strcmp(argv[first], "--call-size") == 0) {
            call_size = static_cast<std::size_t>(std::atoll(argv[first + 1]));
        } else if (std::strcmp(argv[first], "--y4m") == 0) {
            header = argv[first + 1];
        } else {
            break;
        }
    }
    if (argc < first + 2 || call_size == 0) {
        std::fprintf(stderr,
                     "usage: reference_writer [--call-size CALL_SIZE] [--y4m HEADER] "
                     "TOTAL_BYTES ROW_BYTES:ROWS...\n");
        return 2;
    }
    long long left = std::atoll(argv[first]);
    std::vector<unsigned char> frame;
    if (header) {
        std::vector<unsigned char> line(header, header + std::strlen(header));
        line.push_back('\n');
        if (write_out(line.data(), line.size()) != line.size()) return 1;
        left -= static_cast<long long>(line.size());
        const char record[] = "FRAME\n";
        frame.assign(record, record + 6);
    }
    const int codes[] = {1, 2, 4};
    for (int i = first + 1; i < argc; ++i) {
        int row_bytes = 0;
        int rows = 0;
        if (std::sscanf(argv[i], "%d:%d", &row_bytes, &rows) != 2) return 2;
        for (int r = 0; r < rows; ++r) {
            for (int b = 0; b < row_bytes; ++b)
                frame.push_back(fake_plane_byte(0, codes[(i - first - 1) % 3], r, b));
        }
    }
    while (left > 0) {
        for (std::size_t at = 0; at < frame.size() && left > 0;) {
            std::size_t n = frame.size() - at;
            if (n > call_size) n = call_size;
            if (static_cast<long long>(n) > left) n = static_cast<std::size_t>(left);
            const std::size_t written = write_out(frame.data() + at, n);
            if (written == 0) return 1;
            at += written;
            left -= static_cast<long long>(written);
        }
    }
    return 0;
}
