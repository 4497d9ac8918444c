// format_validation_row for any frame number and property values, into the runner's buffer of
// kValidationRowSize bytes and into smaller and larger ones. The row must be what the validation
// CSV's columns say: the frame number, seven integers (%lld) with an empty field for an absent
// source id, source frame or matrix and 0 for the other absent ones, and the time stretch in %.17g
// or empty; eight commas and one line feed.
//   input: int32 frame number, 7 x int64 values, uint8 presence bits (bit i: value i, bit 7:
//          time stretch), double time stretch, uint16 buffer size (0: the runner's
//          kValidationRowSize bytes, else 1 .. 65535, used modulo 400)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "validation/report.h"

namespace {

// The row by the C library's formatted output.
std::string reference_row(int n, const ValidationRow& row) {
    char field[64];
    std::snprintf(field, sizeof field, "%d", n);
    std::string text = field;
    for (int i = 0; i < 7; ++i) {
        text += ',';
        const bool empty_when_absent = i == ValidationRow::SOURCE_ID ||
                                       i == ValidationRow::SOURCE_FRAME ||
                                       i == ValidationRow::MATRIX;
        if (row.present[i] || !empty_when_absent) {
            std::snprintf(field, sizeof field, "%lld", row.value[i]);
            text += field;
        }
    }
    text += ',';
    if (row.timestretch_present) {
        std::snprintf(field, sizeof field, "%.17g", row.timestretch);
        text += field;
    }
    return text + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const int n = in.take<int32_t>();
    ValidationRow row;
    for (long long& v : row.value) v = in.take<int64_t>();
    const uint8_t present = in.take<uint8_t>();
    for (int i = 0; i < 7; ++i) row.present[i] = (present >> i) & 1;
    row.timestretch_present = (present >> 7) & 1;
    row.timestretch = in.take<double>();
    const uint16_t size_choice = in.take<uint16_t>();
    const std::size_t buffer_size = size_choice == 0 ? kValidationRowSize : size_choice % 400;

    // Exactly the bytes given (none for size 0), so that a write past them is a heap overflow.
    std::unique_ptr<char[]> buffer(new char[buffer_size]);
    // Kept across inputs, as a run keeps it across rows: text kept from an earlier value must
    // never stand in for another one.
    static FormattedReal kept;
    const int length = format_validation_row(buffer.get(), buffer_size, n, row, kept);
    const std::string want = reference_row(n, row);

    if (length < 0) {
        // Refused only when the row and its terminator do not fit, and never in the runner's
        // buffer (the runner writes `length` bytes without looking).
        FUZZ_CHECK(length == -1, "length %d", length);
        FUZZ_CHECK(want.size() + 1 > buffer_size, "refused a %zu-byte row in %zu bytes",
                   want.size(), buffer_size);
        FUZZ_CHECK(buffer_size != kValidationRowSize, "the runner's buffer is too small for %s",
                   want.c_str());
        return 0;
    }
    FUZZ_CHECK(static_cast<std::size_t>(length) < buffer_size &&
                   buffer[static_cast<std::size_t>(length)] == '\0',
               "length %d in %zu bytes", length, buffer_size);
    const std::string got(buffer.get(), static_cast<std::size_t>(length));
    FUZZ_CHECK(got == want, "row \"%s\", expected \"%s\"", got.c_str(), want.c_str());
    FUZZ_CHECK(std::count(got.begin(), got.end(), ',') == 8, "commas in %s", got.c_str());
    FUZZ_CHECK(std::count(got.begin(), got.end(), '\n') == 1 && got.back() == '\n',
               "line feeds in %s", got.c_str());
    return 0;
}
