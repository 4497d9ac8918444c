// The frame hashes of --frame-hashes: which planes a frame's hash covers for each pixel format
// (hashed_layout), and the hash of those planes' rows as xxhsum -H2 prints it (frame_hash),
// whatever the pitch does in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "avs/library.h"
#include "fake_library.h"
#include "writers/frame_hashes.h"
#include "xxh3_hex.h"

namespace {

// One plane of a test frame: its bytes in memory and where logical row 0 starts in them.
struct TestPlane {
    int code = 0;
    std::vector<unsigned char> memory;
    std::ptrdiff_t row0 = 0;
    int pitch = 0, row_size = 0, height = 0;
};

// The frame the plane entry points below answer for, whatever frame pointer they are given.
const std::vector<TestPlane>* g_planes = nullptr;

const TestPlane* find_plane(int code) {
    for (const TestPlane& p : *g_planes) {
        if (p.code == code) return &p;
    }
    return nullptr;
}

const unsigned char* AVSC_CC read_ptr(const AVS_VideoFrame*, int code) {
    const TestPlane* p = find_plane(code);
    return p && p->height > 0 ? p->memory.data() + p->row0 : nullptr;
}
int AVSC_CC pitch(const AVS_VideoFrame*, int code) {
    const TestPlane* p = find_plane(code);
    return p ? p->pitch : 0;
}
int AVSC_CC row_size(const AVS_VideoFrame*, int code) {
    const TestPlane* p = find_plane(code);
    return p ? p->row_size : 0;
}
int AVSC_CC height(const AVS_VideoFrame*, int code) {
    const TestPlane* p = find_plane(code);
    return p ? p->height : 0;
}

// Points avs_library at a table whose plane queries answer from `planes` while it lives.
class PlaneLibrary {
public:
    explicit PlaneLibrary(const std::vector<TestPlane>& planes) : previous_(avs_library) {
        g_planes = &planes;
        table_.avs_get_read_ptr_p = read_ptr;
        table_.avs_get_pitch_p = pitch;
        table_.avs_get_row_size_p = row_size;
        table_.avs_get_height_p = height;
        avs_library = &table_;
    }
    ~PlaneLibrary() {
        avs_library = previous_;
        g_planes = nullptr;
    }
    PlaneLibrary(const PlaneLibrary&) = delete;
    PlaneLibrary& operator=(const PlaneLibrary&) = delete;

private:
    AVS_Library table_{};
    AVS_Library* previous_;
};

// A plane whose picture rows are `rows` (top-down as the stream has them), laid out in memory
// with the pitch: a positive pitch puts them one after the other with 0xEE padding; a negative
// one puts the last row lowest in memory. `stored_bottom_up` keeps the rows in memory in the
// other order, as the frame server keeps packed RGB: logical row 0 is the picture's last.
TestPlane make_plane(int code, const std::vector<std::string>& rows, int pitch_bytes,
                     bool stored_bottom_up = false) {
    TestPlane p;
    p.code = code;
    p.height = static_cast<int>(rows.size());
    p.row_size = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    p.pitch = pitch_bytes;
    const int stride = pitch_bytes < 0 ? -pitch_bytes : pitch_bytes;
    p.memory.assign(static_cast<std::size_t>(stride) * rows.size() + 1, 0xEE);
    p.row0 = pitch_bytes < 0 ? static_cast<std::ptrdiff_t>(stride) * (p.height - 1) : 0;
    for (int logical = 0; logical < p.height; ++logical) {
        const std::string& row = rows[stored_bottom_up ? p.height - 1 - logical : logical];
        const std::ptrdiff_t at = p.row0 + static_cast<std::ptrdiff_t>(logical) * pitch_bytes;
        std::copy(row.begin(), row.end(), p.memory.begin() + at);
    }
    return p;
}

std::string hash_of(const std::vector<TestPlane>& planes, const RecordLayout& layout) {
    PlaneLibrary library(planes);
    char out[kFrameHashLength + 8];
    std::fill(std::begin(out), std::end(out), '#');
    frame_hash(reinterpret_cast<const AVS_VideoFrame*>(&planes), layout, out);
    EXPECT_EQ(out[kFrameHashLength], '\0');
    return std::string(out);
}

constexpr PlaneLayout kY = {AVS_PLANAR_Y, 0, 0};
constexpr PlaneLayout kU = {AVS_PLANAR_U, 1, 1};
constexpr PlaneLayout kV = {AVS_PLANAR_V, 1, 1};
constexpr PlaneLayout kA = {16, 0, 0};

// The reference values xxhsum -H2 prints for "" and "abc": the hash is XXH3-128 and its text
// is the canonical form, high half first.
TEST(FrameHash, IsWhatXxhsumPrints) {
    const RecordLayout grey = {1, {kY}, 1, false};
    EXPECT_EQ(hash_of({make_plane(AVS_PLANAR_Y, {"abc"}, 64)}, grey),
              "06b05ab6733a618578af5f94892f3950");
    EXPECT_EQ(hash_of({make_plane(AVS_PLANAR_Y, {"a", "b", "c"}, 16)}, grey),
              "06b05ab6733a618578af5f94892f3950");
    EXPECT_EQ(hash_of({make_plane(AVS_PLANAR_Y, {}, 64)}, grey),
              "99aa06d3014798d86001c324468d497f");
}

// The planes of the layout in its order, each row's bytes without the padding, however the
// rows lie in memory.
TEST(FrameHash, CoversTheRowsOfEachPlaneInTheLayoutsOrder) {
    const std::vector<std::string> y = {"Y0Y0Y0Y0", "Y1Y1\nY1Y", "Y2Y2Y2Y2", "Y3\r\nY3Y3"};
    const std::vector<std::string> u = {"U0U0", "U1U1"};
    const std::vector<std::string> v = {"V0V0", std::string("V1\0V", 4)};
    const std::vector<std::string> a = {"AAAAAAAa", "AAAAAAAb", "AAAAAAAc", "AAAAAAAd"};
    auto joined = [](const std::vector<std::vector<std::string>>& planes) {
        std::string bytes;
        for (const auto& plane : planes) {
            for (const std::string& row : plane) bytes += row;
        }
        return bytes;
    };
    const RecordLayout yuv = {3, {kY, kU, kV}, 1, false};
    const RecordLayout yuva = {4, {kY, kU, kV, kA}, 1, false};
    struct Row {
        const char* name;
        std::vector<TestPlane> planes;
        RecordLayout layout;
        std::string bytes;
    };
    const Row rows[] = {
        {"padded rows",
         {make_plane(1, y, 64), make_plane(2, u, 32), make_plane(4, v, 32)},
         yuv,
         joined({y, u, v})},
        {"rows back to back",
         {make_plane(1, y, 8), make_plane(2, u, 4), make_plane(4, v, 4)},
         yuv,
         joined({y, u, v})},
        {"a negative pitch is followed",
         {make_plane(1, y, -16), make_plane(2, u, 4), make_plane(4, v, -4)},
         yuv,
         joined({y, u, v})},
        // The frame server's planes in whatever order: the layout's decides.
        {"planes asked for by code",
         {make_plane(4, v, 8), make_plane(1, y, 8), make_plane(2, u, 8)},
         yuv,
         joined({y, u, v})},
        {"alpha last",
         {make_plane(16, a, 8), make_plane(1, y, 8), make_plane(2, u, 4), make_plane(4, v, 4)},
         yuva,
         joined({y, u, v, a})},
        // Planes the layout does not name stay out.
        {"alpha not in the layout",
         {make_plane(1, y, 8), make_plane(2, u, 4), make_plane(4, v, 4), make_plane(16, a, 8)},
         yuv,
         joined({y, u, v})},
        // Packed RGB, kept bottom-up, goes in top-down: padded, and back to back.
        {"bottom-up rows, padded",
         {make_plane(1, y, 32, true)},
         RecordLayout{1, {kY}, 3, true},
         joined({y})},
        {"bottom-up rows, back to back",
         {make_plane(1, y, 8, true)},
         RecordLayout{1, {kY}, 3, true},
         joined({y})},
        // A plane without rows or without bytes adds nothing.
        {"chroma without rows",
         {make_plane(1, y, 8), make_plane(2, {}, 4), make_plane(4, {"", ""}, 4)},
         yuv,
         joined({y})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(hash_of(row.planes, row.layout), xxh3_128_hex(row.bytes));
    }
    // A byte of any plane, or the order of two rows, moves the hash.
    std::vector<std::string> swapped = y;
    std::swap(swapped[1], swapped[2]);
    EXPECT_NE(hash_of({make_plane(1, swapped, 8), make_plane(2, u, 4), make_plane(4, v, 4)}, yuv),
              xxh3_128_hex(joined({y, u, v})));
    // The padding is not hashed: other padding bytes, the same hash.
    std::vector<TestPlane> padded = {make_plane(1, y, 64), make_plane(2, u, 32),
                                     make_plane(4, v, 32)};
    const std::string before = hash_of(padded, yuv);
    padded[0].memory[10] = 0x00;
    padded[2].memory[40] = 0x11;
    EXPECT_EQ(hash_of(padded, yuv), before);
    padded[2].memory[33] ^= 1;  // row 1 of V
    EXPECT_NE(hash_of(padded, yuv), before);
}

// A frame of 1920x1080 4:2:0 at 16 bits, 6 MB: the hash of the whole frame, not of a prefix.
TEST(FrameHash, WholeLargeFrames) {
    std::vector<std::string> rows(1080, std::string(3840, '\0'));
    std::string bytes;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t b = 0; b < rows[r].size(); ++b) {
            rows[r][b] = static_cast<char>((r * 31 + b * 7) & 0xFF);
        }
        bytes += rows[r];
    }
    const RecordLayout grey16 = {1, {kY}, 2, false};
    EXPECT_EQ(hash_of({make_plane(1, rows, 4096)}, grey16), xxh3_128_hex(bytes));
    rows.back().back() ^= 1;
    EXPECT_NE(hash_of({make_plane(1, rows, 4096)}, grey16), xxh3_128_hex(bytes));
}

// The layout a frame's hash covers, by pixel type and the format queries' answers: the Y4M
// record's planes where the stream carries the clip, else the frame server's planes in
// Matroska's order, float formats too; none for a pixel type that names no format.
TEST(HashedLayout, Y4mPlanesWhereTheStreamCarriesTheClipElseTheFrameServers) {
    struct Row {
        const char* name;
        uint32_t pixel_type;
        int bits;
        int family;  // what avs_is_420/422/444 say yes to; 0 none
        RecordLayout layout;
    };
    const PlaneLayout u422 = {AVS_PLANAR_U, 1, 0}, v422 = {AVS_PLANAR_V, 1, 0};
    const PlaneLayout u444 = {AVS_PLANAR_U, 0, 0}, v444 = {AVS_PLANAR_V, 0, 0};
    const PlaneLayout u411 = {AVS_PLANAR_U, 2, 0}, v411 = {AVS_PLANAR_V, 2, 0};
    const Row rows[] = {
        {"yv12", 0xA0000008, 8, 420, {3, {kY, kU, kV}, 1, false}},
        {"yuv422p10", 0xA0050308, 10, 422, {3, {kY, u422, v422}, 2, false}},
        {"yuv444p16", 0xA001030B, 16, 444, {3, {kY, u444, v444}, 2, false}},
        // The Y4M record of a YUVA clip has no alpha plane, so neither has its hash.
        {"yuva420", 0x88000008, 8, 420, {3, {kY, kU, kV}, 1, false}},
        // Formats the Y4M stream cannot carry: the frame server's planes.
        {"yv411", 0xA0000309, 8, 0, {3, {kY, u411, v411}, 1, false}},
        {"yuv420ps", 0xA0020008, 32, 420, {3, {kY, kU, kV}, 4, false}},
        {"y8", 0xE0000000, 8, 0, {1, {kY}, 1, false}},
        {"y16", 0xE0010000, 16, 0, {1, {kY}, 2, false}},
        {"rgbp12", 0x90060001, 12, 0, {3, {kY, u444, v444}, 2, false}},
        {"rgbap", 0x90000002, 8, 0, {4, {kY, u444, v444, kA}, 1, false}},
        {"rgbap16", 0x90010002, 16, 0, {4, {kY, u444, v444, kA}, 2, false}},
        {"bgr24", 0x50000001, 8, 0, {1, {kY}, 3, true}},
        {"bgr32", 0x50000002, 8, 0, {1, {kY}, 4, true}},
        {"bgr48", 0x50010001, 16, 0, {1, {kY}, 6, true}},
        {"bgr64", 0x50010002, 16, 0, {1, {kY}, 8, true}},
        {"yuy2", 0x60000004, 8, 0, {1, {kY}, 2, false}},
        {"yuva444p12 as Matroska has no FourCC for it",
         0x8806030B,
         12,
         0,
         {4, {kY, u444, v444, kA}, 2, false}},
        // Pixel types that name no format: no planes.
        {"zero", 0, 8, 0, {}},
        {"sample size field 3", 0xA0030008, 8, 0, {}},
        {"planar and packed RGB bits at once", 0xF0000001, 8, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FormatAnswers answers;
        answers.bits_per_component = row.bits;
        answers.is_420 = row.family == 420;
        answers.is_422 = row.family == 422;
        answers.is_444 = row.family == 444;
        FakeLibrary library(answers);
        AVS_VideoInfo vi{};
        vi.width = 8;
        vi.height = 4;
        vi.pixel_type = static_cast<int>(static_cast<int64_t>(row.pixel_type) -
                                         (row.pixel_type > INT32_MAX ? (int64_t{1} << 32) : 0));
        const RecordLayout got = hashed_layout(pixel_format(&vi));
        ASSERT_EQ(got.plane_count, row.layout.plane_count);
        for (int i = 0; i < got.plane_count; ++i) {
            EXPECT_EQ(got.planes[i].code, row.layout.planes[i].code) << i;
            EXPECT_EQ(got.planes[i].width_shift, row.layout.planes[i].width_shift) << i;
            EXPECT_EQ(got.planes[i].height_shift, row.layout.planes[i].height_shift) << i;
        }
        if (got.plane_count > 0) {
            EXPECT_EQ(got.bytes, row.layout.bytes);
            EXPECT_EQ(got.bottom_up, row.layout.bottom_up);
        }
    }
}

}  // namespace
