// The pipe's limit for the benchmark: holds one frame (or audio block) compacted into one
// contiguous buffer, prepared once, and writes the requested number of bytes from it to
// standard output in 64 KiB writes.
//   reference_writer TOTAL_BYTES ROW_BYTES:ROWS [ROW_BYTES:ROWS ...]
// Each ROW_BYTES:ROWS pair is one plane of the frame, filled with the test frame server's
// pattern for frame 0 (planes 1, 2, 4 in order).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/fakeavs/pattern.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: reference_writer TOTAL_BYTES ROW_BYTES:ROWS...\n");
        return 2;
    }
    const long long total = std::atoll(argv[1]);
    std::vector<unsigned char> frame;
    const int codes[] = {1, 2, 4};
    for (int i = 2; i < argc; ++i) {
        int row_bytes = 0;
        int rows = 0;
        if (std::sscanf(argv[i], "%d:%d", &row_bytes, &rows) != 2) return 2;
        for (int r = 0; r < rows; ++r) {
            for (int b = 0; b < row_bytes; ++b)
                frame.push_back(fake_plane_byte(0, codes[(i - 2) % 3], r, b));
        }
    }
    constexpr std::size_t kWrite = 64 * 1024;
    long long left = total;
    while (left > 0) {
        for (std::size_t at = 0; at < frame.size() && left > 0;) {
            std::size_t n = frame.size() - at;
            if (n > kWrite) n = kWrite;
            if (static_cast<long long>(n) > left) n = static_cast<std::size_t>(left);
            const ssize_t written = write(STDOUT_FILENO, frame.data() + at, n);
            if (written <= 0) return 1;
            at += static_cast<std::size_t>(written);
            left -= written;
        }
    }
    return 0;
}
