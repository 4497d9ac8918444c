// The way the common AviSynth pipe tools write a YUV4MPEG2 stream, for the benchmark: standard
// output through a 128 KiB stdio buffer, the header, then for every frame its record start and
// each row of each plane in its own fwrite from a frame whose rows are pitch apart, with no
// flush until the end. The frame is prepared once, so the writing is all that is measured.
//   peer_writer HEADER FRAMES ROW_BYTES:ROWS:PITCH [ROW_BYTES:ROWS:PITCH ...]
// Each triple is one plane, filled with the test frame server's pattern for frame 0 (planes 1,
// 2, 4 in order); HEADER is the header line without its line feed.
#include <cstdio>
#include <cstdlib>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tests/fakeavs/pattern.h"

namespace {

struct Plane {
    int row_bytes = 0;
    int rows = 0;
    int pitch = 0;
    std::vector<unsigned char> bytes;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: peer_writer HEADER FRAMES ROW_BYTES:ROWS:PITCH...\n");
        return 2;
    }
#ifdef _WIN32
    if (_setmode(_fileno(stdout), _O_BINARY) == -1) return 1;
#endif
    static char buffer[128 * 1024];
    if (std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer) != 0) return 1;
    const long frames = std::atol(argv[2]);
    std::vector<Plane> planes;
    const int codes[] = {1, 2, 4};
    for (int i = 3; i < argc; ++i) {
        Plane p;
        if (std::sscanf(argv[i], "%d:%d:%d", &p.row_bytes, &p.rows, &p.pitch) != 3) return 2;
        p.bytes.assign(static_cast<std::size_t>(p.rows) * p.pitch, 0xEE);
        for (int r = 0; r < p.rows; ++r) {
            for (int b = 0; b < p.row_bytes; ++b)
                p.bytes[static_cast<std::size_t>(r) * p.pitch + b] =
                    fake_plane_byte(0, codes[(i - 3) % 3], r, b);
        }
        planes.push_back(std::move(p));
    }
    if (std::fprintf(stdout, "%s\n", argv[1]) < 0) return 1;
    for (long f = 0; f < frames; ++f) {
        std::fwrite("FRAME\n", 1, 6, stdout);
        for (const Plane& p : planes) {
            for (int r = 0; r < p.rows; ++r)
                std::fwrite(&p.bytes[static_cast<std::size_t>(r) * p.pitch], 1, p.row_bytes,
                            stdout);
        }
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
