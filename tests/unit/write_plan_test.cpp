// How a batch of segments becomes writes: every shape a stream hands over comes out byte for
// byte, in calls of exactly the call size but the last, from a staging buffer that never
// overflows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/write_plan.h"

namespace {

using platform::OutputSegment;
using platform::WriteStep;

// A frame server's plane: `rows` rows of `row_size` bytes, `pitch` apart, the padding filled
// with a byte that must never reach the stream.
struct Plane {
    std::vector<unsigned char> bytes;
    int rows;
    std::size_t row_size;
    std::size_t pitch;

    Plane(int rows_, std::size_t row_size_, std::size_t pitch_, unsigned char seed)
        : bytes(rows_ * pitch_, 0xEE), rows(rows_), row_size(row_size_), pitch(pitch_) {
        for (int r = 0; r < rows; ++r) {
            for (std::size_t b = 0; b < row_size; ++b)
                bytes[r * pitch + b] = static_cast<unsigned char>(seed + r * 7 + b * 13);
        }
    }
};

// A batch as the stream output hands it over: rows that follow each other in memory merged
// into one segment.
struct Batch {
    std::vector<OutputSegment> segments;

    void add(const void* data, std::size_t size) {
        if (size == 0) {
            segments.push_back({data, 0});
            return;
        }
        if (!segments.empty()) {
            OutputSegment& last = segments.back();
            if (last.size > 0 && static_cast<const char*>(last.data) + last.size == data) {
                last.size += size;
                return;
            }
        }
        segments.push_back({data, size});
    }
    void add(const Plane& plane) {
        for (int r = 0; r < plane.rows; ++r) add(&plane.bytes[r * plane.pitch], plane.row_size);
    }
    std::string expected() const {
        std::string out;
        for (const OutputSegment& s : segments)
            out.append(static_cast<const char*>(s.data), s.size);
        return out;
    }
};

struct Written {
    std::string bytes;
    std::vector<std::size_t> calls;
};

// Carries the batch out through the writer the Windows build uses, into memory.
Written write_batch(const Batch& batch, std::size_t call_size) {
    // Guard bytes after the staging buffer show a copy past its end.
    std::vector<unsigned char> staging(call_size + 64, 0x5A);
    Written out;
    EXPECT_TRUE(
        platform::write_gathered(batch.segments.data(), batch.segments.size(), call_size,
                                 staging.data(), [&](const unsigned char* data, std::size_t size) {
                                     out.bytes.append(reinterpret_cast<const char*>(data), size);
                                     out.calls.push_back(size);
                                     return true;
                                 }));
    for (std::size_t i = call_size; i < staging.size(); ++i) EXPECT_EQ(staging[i], 0x5A);
    return out;
}

std::vector<WriteStep> steps_of(const Batch& batch, std::size_t call_size) {
    std::vector<WriteStep> steps;
    platform::WritePlan plan(batch.segments.data(), batch.segments.size(), call_size);
    for (WriteStep step; plan.next(step);) steps.push_back(step);
    return steps;
}

const char kHeader[] = "YUV4MPEG2 W720 H576 F25:1 Ip A0:0 C420jpeg\n";
const char kRecordStart[] = "FRAME\n";

struct Shape {
    const char* name;
    std::vector<Plane> planes;  // each after a record start
    bool header;
};

std::vector<Shape> shapes() {
    return {
        {"the header alone", {}, true},
        {"a plane that fills its pitch", {Plane(1080, 1920, 1920, 1)}, false},
        {"padded rows of 1 byte", {Plane(300, 1, 64, 2)}, false},
        {"padded rows of 720 bytes, a 4:2:0 frame",
         {Plane(576, 720, 768, 3), Plane(288, 360, 384, 4), Plane(288, 360, 384, 5)},
         true},
        {"padded rows longer than the staging buffer", {Plane(3, 70000, 70016, 6)}, false},
        {"a 16-bit plane", {Plane(270, 1920 * 2, 3840 + 64, 7)}, false},
        {"a frame bigger than the staging buffer, filling its pitch",
         {Plane(1080, 1920, 1920, 8), Plane(540, 960, 960, 9), Plane(540, 960, 960, 10)},
         true},
        {"two frames in one batch", {Plane(4, 720, 768, 11), Plane(4, 720, 768, 12)}, false},
    };
}

TEST(WritePlan, EveryShapeComesOutWholeInCallsOfTheCallSize) {
    // The call sizes of a small pipe, the default and one above every row here, and two odd
    // ones that cut rows anywhere.
    const std::size_t call_sizes[] = {4096, 64 * 1024, 1024 * 1024, 1, 1000};
    for (const Shape& shape : shapes()) {
        Batch batch;
        if (shape.header) batch.add(kHeader, sizeof kHeader - 1);
        for (const Plane& plane : shape.planes) {
            batch.add(kRecordStart, sizeof kRecordStart - 1);
            batch.add(nullptr, 0);  // a zero-length segment on the way
            batch.add(plane);
        }
        const std::string expected = batch.expected();
        for (std::size_t call_size : call_sizes) {
            SCOPED_TRACE(std::string(shape.name) + ", call size " + std::to_string(call_size));
            const Written out = write_batch(batch, call_size);
            EXPECT_TRUE(out.bytes == expected) << "the bytes differ";
            ASSERT_FALSE(out.calls.empty());
            // The fewest calls: every one full but the last.
            EXPECT_EQ(out.calls.size(), (expected.size() + call_size - 1) / call_size);
            for (std::size_t i = 0; i + 1 < out.calls.size(); ++i)
                EXPECT_EQ(out.calls[i], call_size) << "call " << i;
            // A long segment leaves from where it lies: of each segment at most its start and
            // its end are copied, each shorter than a call.
            std::vector<int> copies(batch.segments.size());
            for (const WriteStep& step : steps_of(batch, call_size)) {
                if (step.kind != WriteStep::copy) continue;
                EXPECT_LT(step.size, call_size);
                EXPECT_LE(++copies[step.segment], 2) << "segment " << step.segment;
            }
        }
    }
}

TEST(WritePlan, StepsOfSmallBatches) {
    using K = WriteStep;
    const char bytes[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    struct Row {
        const char* name;
        std::vector<OutputSegment> segments;
        std::size_t call_size;
        std::vector<WriteStep> steps;
    };
    const Row rows[] = {
        {"nothing to write", {}, 8, {}},
        {"only empty segments", {{bytes, 0}, {bytes, 0}}, 8, {}},
        {"short segments gathered into one call",
         {{bytes, 3}, {bytes + 10, 2}},
         8,
         {{K::copy, 0, 0, 3}, {K::copy, 1, 0, 2}, {K::write_staging, 0, 0, 5}}},
        {"a long segment straight out, its tail staged",
         {{bytes, 19}},
         8,
         {{K::write_segment, 0, 0, 8},
          {K::write_segment, 0, 8, 8},
          {K::copy, 0, 16, 3},
          {K::write_staging, 0, 0, 3}}},
        {"a long segment after a short one fills the call first",
         {{bytes, 2}, {bytes + 10, 20}},
         8,
         {{K::copy, 0, 0, 2},
          {K::copy, 1, 0, 6},
          {K::write_staging, 0, 0, 8},
          {K::write_segment, 1, 6, 8},
          {K::copy, 1, 14, 6},
          {K::write_staging, 0, 0, 6}}},
        {"a segment of exactly one call", {{bytes, 8}}, 8, {{K::write_segment, 0, 0, 8}}},
        {"short segments that fill the call exactly",
         {{bytes, 4}, {bytes, 0}, {bytes + 4, 4}, {bytes + 20, 1}},
         8,
         {{K::copy, 0, 0, 4},
          {K::copy, 2, 0, 4},
          {K::write_staging, 0, 0, 8},
          {K::copy, 3, 0, 1},
          {K::write_staging, 0, 0, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Batch batch;
        batch.segments = row.segments;
        const std::vector<WriteStep> steps = steps_of(batch, row.call_size);
        ASSERT_EQ(steps.size(), row.steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            EXPECT_TRUE(steps[i] == row.steps[i])
                << "step " << i << ": kind " << int(steps[i].kind) << " segment "
                << steps[i].segment << " offset " << steps[i].offset << " size " << steps[i].size;
        }
    }
}

TEST(WritePlan, AFailedWriteEndsTheBatch) {
    const Plane plane(576, 720, 768, 1);
    Batch batch;
    batch.add(plane);
    std::size_t calls = 0;
    unsigned char staging[4096];
    const bool ok = platform::write_gathered(
        batch.segments.data(), batch.segments.size(), sizeof staging, staging,
        [&](const unsigned char*, std::size_t) { return ++calls < 3; });
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 3u) << "writing went on after the failed call";
}

}  // namespace
