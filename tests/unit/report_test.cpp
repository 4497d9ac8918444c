#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "validation/report.h"

namespace {

std::string row_text(int n, const ValidationRow& row) {
    char buffer[kValidationRowSize];
    FormattedReal fresh;
    const int length = format_validation_row(buffer, sizeof buffer, n, row, fresh);
    EXPECT_GT(length, 0);
    EXPECT_LT(length, static_cast<int>(sizeof buffer));
    return buffer;
}

ValidationRow with(int slot, long long value) {
    ValidationRow row;
    row.value[slot] = value;
    row.present[slot] = true;
    return row;
}

TEST(ValidationRowFormat, AbsentValuesAreEmptyOrZeroByColumn) {
    EXPECT_EQ(row_text(0, ValidationRow{}), "0,,,0,,0,0,0,\n");
    ValidationRow row;
    const long long values[7] = {42, 17, 0, 1, 1, 1, 0};
    for (int i = 0; i < 7; ++i) {
        row.value[i] = values[i];
        row.present[i] = true;
    }
    row.timestretch = 1.5;
    row.timestretch_present = true;
    EXPECT_EQ(row_text(3, row), "3,42,17,0,1,1,1,0,1.5\n");
}

TEST(ValidationRowFormat, EachColumnInPlace) {
    struct Row {
        ValidationRow row;
        const char* text;
    };
    const Row rows[] = {
        {with(ValidationRow::SOURCE_ID, 4294967296ll), "7,4294967296,,0,,0,0,0,\n"},
        {with(ValidationRow::SOURCE_FRAME, -1), "7,,-1,0,,0,0,0,\n"},
        {with(ValidationRow::DROP_FRAME, 1), "7,,,1,,0,0,0,\n"},
        {with(ValidationRow::MATRIX, 0), "7,,,0,0,0,0,0,\n"},
        {with(ValidationRow::PRIMARIES, 9), "7,,,0,,9,0,0,\n"},
        {with(ValidationRow::TRANSFER, 16), "7,,,0,,0,16,0,\n"},
        {with(ValidationRow::COLOR_RANGE, 1), "7,,,0,,0,0,1,\n"},
        {with(ValidationRow::SOURCE_ID, std::numeric_limits<long long>::min()),
         "7,-9223372036854775808,,0,,0,0,0,\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(row_text(7, row.row), row.text);
}

TEST(ValidationRowFormat, TimeStretchIn17SignificantDigits) {
    struct Row {
        double value;
        const char* field;
    };
    const Row rows[] = {
        {1.5, "1.5"},
        {1.1, "1.1000000000000001"},
        {2.0, "2"},
        {0.0, "0"},
        {-0.5, "-0.5"},
        {1e20, "1e+20"},
        {0.00001, "1.0000000000000001e-05"},
        {0.0001, "0.0001"},
        {1e16, "10000000000000000"},
        {1e17, "1e+17"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"},
        {5e-324, "4.9406564584124654e-324"},
    };
    for (const Row& row : rows) {
        ValidationRow r;
        r.timestretch = row.value;
        r.timestretch_present = true;
        EXPECT_EQ(row_text(0, r), std::string("0,,,0,,0,0,0,") + row.field + "\n") << row.value;
    }
}

TEST(ValidationRowFormat, KeptTimeStretchTextFollowsEveryChange) {
    // One writer's rows share the kept text; a value with other bits must never reuse it.
    FormattedReal kept;
    const double values[] = {1.5, 1.5, 1.1, 1.5, 0.0, -0.0, 0.0, 1e20, 1.5};
    const char* const fields[] = {"1.5",   "1.5", "1.1000000000000001", "1.5", "0", "-0", "0",
                                  "1e+20", "1.5"};
    for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        ValidationRow row;
        row.timestretch = values[i];
        row.timestretch_present = true;
        char buffer[kValidationRowSize];
        ASSERT_GT(format_validation_row(buffer, sizeof buffer, 0, row, kept), 0);
        EXPECT_EQ(std::string(buffer), std::string("0,,,0,,0,0,0,") + fields[i] + "\n") << i;
        // An absent value in between leaves the field empty and the kept text alone.
        ValidationRow absent;
        ASSERT_GT(format_validation_row(buffer, sizeof buffer, 1, absent, kept), 0);
        EXPECT_EQ(std::string(buffer), "1,,,0,,0,0,0,\n");
    }
}

// The longest row there is fills the runner's line buffer to the last byte, and one byte less
// refuses it.
TEST(ValidationRowFormat, LongestRowFitsTheLineBuffer) {
    ValidationRow row;
    for (int i = 0; i < 7; ++i) {
        row.value[i] = std::numeric_limits<long long>::min();
        row.present[i] = true;
    }
    row.timestretch = -1.7976931348623157e308;
    row.timestretch_present = true;
    const int n = std::numeric_limits<int>::min();
    std::string want = "-2147483648";
    for (int i = 0; i < 7; ++i) want += ",-9223372036854775808";
    want += ",-1.7976931348623157e+308\n";

    char line[kValidationRowSize];
    FormattedReal fresh;
    ASSERT_EQ(format_validation_row(line, sizeof line, n, row, fresh),
              static_cast<int>(kValidationRowSize) - 1);
    EXPECT_EQ(std::string(line), want);
    FormattedReal other;
    EXPECT_EQ(format_validation_row(line, sizeof line - 1, n, row, other), -1);
}

}  // namespace
