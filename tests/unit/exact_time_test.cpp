// The time arithmetic of the timecodes file, alone: the 128-bit helpers, then ExactTime on the
// clips that break a floating-point or 64-bit-fraction sum.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "writers/exact_time.h"
#include "writers/timecodes.h"

namespace {

constexpr uint64_t kMax = UINT64_MAX;

U128 u128(uint64_t high, uint64_t low) {
    U128 v;
    v.high = high;
    v.low = low;
    return v;
}

std::string decimal(const U128& v) {
    char text[kMaxDecimalLength];
    return std::string(text, format_decimal(v, text));
}

std::string milliseconds(const ExactTime& time) {
    char text[ExactTime::kMaxTextLength + 1];
    const std::size_t length = time.format_milliseconds(text);
    EXPECT_EQ(text[length], '\0');
    return std::string(text, length);
}

// Half-up rounding of num / den nanoseconds as "ms.dddddd", by long division in 64 bits: the
// reference the tables compare with, worked out without the code under test. num < 2^63.
std::string reference_milliseconds(uint64_t num, uint64_t den) {
    // Whole seconds, then nine decimal digits, three at a time, then the rounding digit's test.
    uint64_t seconds = num / den, rest = num % den, ns = 0;
    for (int i = 0; i < 3; ++i) {
        rest *= 1000;  // rest < den < 2^53 keeps this in range for the tables' denominators
        ns = ns * 1000 + rest / den;
        rest %= den;
    }
    if (2 * rest >= den) ++ns;
    seconds += ns / 1000000000;
    ns %= 1000000000;
    const uint64_t ms = seconds * 1000 + ns / 1000000;
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(ms),
                  static_cast<unsigned long long>(ns % 1000000));
    return text;
}

TEST(U128, MultiplyAddDivideAndPrint) {
    EXPECT_EQ(multiply_64(kMax, kMax), u128(kMax - 1, 1));
    EXPECT_EQ(multiply_64(0x100000000u, 0x100000000u), u128(1, 0));
    EXPECT_EQ(multiply_64(1000000000u, 30000u), u128(0, 30000000000000u));
    EXPECT_EQ(multiply(u128(1, 0), 10), u128(10, 0));
    EXPECT_EQ(multiply(u128(3, kMax), 2), u128(7, kMax - 1));
    EXPECT_EQ(add(u128(0, kMax), 1), u128(1, 0));
    EXPECT_EQ(add(u128(5, kMax), u128(1, kMax)), u128(7, kMax - 1));

    uint64_t remainder = 0;
    EXPECT_EQ(divide(u128(kMax, kMax), 10, remainder),
              u128(0x1999999999999999u, 0x9999999999999999u));
    EXPECT_EQ(remainder, 5u);
    EXPECT_EQ(divide(u128(1, 0), 3, remainder), u128(0, 0x5555555555555555u));
    EXPECT_EQ(remainder, 1u);
    // A divisor whose top bit is set, and one of 33 bits: the digit corrections of the division.
    EXPECT_EQ(divide(u128(kMax - 1, 1), kMax, remainder), u128(0, kMax));
    EXPECT_EQ(remainder, 0u);
    EXPECT_EQ(divide(u128(0x1FFFFFFFEu, 0), 0x1FFFFFFFFu, remainder), u128(0, 0xFFFFFFFF7FFFFFFFu));
    EXPECT_EQ(remainder, 0x17FFFFFFFu);

    EXPECT_EQ(decimal(u128(0, 0)), "0");
    EXPECT_EQ(decimal(u128(0, kMax)), "18446744073709551615");
    EXPECT_EQ(decimal(u128(1, 0)), "18446744073709551616");
    EXPECT_EQ(decimal(u128(kMax, kMax)), "340282366920938463463374607431768211455");
}

// Division gives back its dividend: quotient * divisor + remainder, the remainder below the
// divisor, for dividends and divisors of every size (a fixed pseudo-random sequence).
TEST(U128, DivisionAndMultiplicationUndoEachOther) {
    uint64_t x = 0x9E3779B97F4A7C15u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 0; i < 20000; ++i) {
        const U128 n = u128(next() >> (i % 64), next());
        const uint64_t d = (next() >> ((i / 64) % 64)) | 1;
        uint64_t remainder = 0;
        const U128 q = divide(n, d, remainder);
        ASSERT_LT(remainder, d);
        // q * d, with the part of q above 64 bits multiplied separately.
        U128 back = multiply_64(q.low, d);
        back.high += q.high * d;
        ASSERT_EQ(add(back, remainder), n) << i;
#if defined(__SIZEOF_INT128__)
        const unsigned __int128 native = (static_cast<unsigned __int128>(n.high) << 64) | n.low;
        ASSERT_EQ(static_cast<uint64_t>(native / d), q.low);
        ASSERT_EQ(static_cast<uint64_t>(native % d), remainder);
#endif
    }
}

// A clip of one rate: every frame's time is n * den / num seconds, rounded exactly.
TEST(ExactTime, ConstantRatesAreExact) {
    struct Row {
        uint32_t fps_num, fps_den;
        int frames;
        std::vector<std::string> first;  // frames 0, 1, 2...
    };
    const Row rows[] = {
        {60000, 1001, 100000, {"0.000000", "16.683333", "33.366667", "50.050000"}},
        {30000, 1001, 100000, {"0.000000", "33.366667", "66.733333", "100.100000"}},
        {24000, 1001, 100000, {"0.000000", "41.708333", "83.416667", "125.125000"}},
        {25, 1, 1000, {"0.000000", "40.000000", "80.000000"}},
        {1000000, 22753, 1000, {"0.000000", "22.753000"}},
        // 1.5 ns and 0.5 ns a frame: halves round up.
        {2000000000u, 3, 10, {"0.000000", "0.000002", "0.000003", "0.000005"}},
        {2000000000u, 1, 10, {"0.000000", "0.000001", "0.000001", "0.000002"}},
        {4294967295u, 4294967295u, 10, {"0.000000", "1000.000000", "2000.000000"}},
        {1, 4294967295u, 3, {"0.000000", "4294967295000.000000", "8589934590000.000000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.fps_num) + "/" + std::to_string(row.fps_den));
        ExactTime time;
        for (int n = 0; n < row.frames; ++n) {
            if (n < static_cast<int>(row.first.size())) {
                ASSERT_EQ(milliseconds(time), row.first[static_cast<std::size_t>(n)]) << n;
            }
            if (n % 997 == 0 || n == row.frames - 1) {
                ASSERT_EQ(
                    milliseconds(time),
                    reference_milliseconds(static_cast<uint64_t>(n) * row.fps_den, row.fps_num))
                    << n;
            }
            time.add(row.fps_den, row.fps_num);
        }
        EXPECT_TRUE(time.exact());
    }
}

// 24 hours at 30000/1001, and the time never drifts from n * 1001/30000: frame 2,589,410 starts
// at 86,399.98 s, and the time after it is 86,400.0137 s.
TEST(ExactTime, TwentyFourHoursAt30000Over1001) {
    ExactTime time;
    const int frames = 2589411;
    for (int n = 0; n < frames; ++n) {
        if (n % 10007 == 0 || n >= frames - 3) {
            ASSERT_EQ(milliseconds(time),
                      reference_milliseconds(static_cast<uint64_t>(n) * 1001, 30000))
                << n;
        }
        time.add(1001, 30000);
    }
    EXPECT_EQ(milliseconds(time), "86400013.700000");
    EXPECT_TRUE(time.exact());
}

// A user's clip that splices ten unusual rates, one after another, again and again: a 64-bit
// fraction of the sum overflows at frame 1,261. Their durations share a 64-bit denominator
// (38,809,864,800,000), so the sum stays in one slot and exact.
TEST(ExactTime, SplicedUnusualRatesStayExact) {
    struct Rate {
        uint64_t fps_num, fps_den;
    };
    const Rate rates[] = {{270000, 11297},  {160000, 6721},   {265000, 11011}, {105000, 4433},
                          {78750, 3289},    {300000, 12551},  {24000, 1001},   {50000, 2093},
                          {1740000, 73073}, {5010000, 209209}};
    const uint64_t common = 38809864800000u;
    for (const Rate& rate : rates) ASSERT_EQ(common % rate.fps_num, 0u);

    ExactTime time;
    uint64_t sum = 0;  // the time in units of 1/common s
    int frame = 0;
    for (int round = 0; round < 4; ++round) {
        for (const Rate& rate : rates) {
            for (int i = 0; i < 137; ++i, ++frame) {
                ASSERT_EQ(milliseconds(time), reference_milliseconds(sum, common)) << frame;
                time.add(rate.fps_den, rate.fps_num);
                sum += rate.fps_den * (common / rate.fps_num);
            }
        }
    }
    EXPECT_EQ(frame, 5480);
    EXPECT_TRUE(time.exact());
}

// Denominators from a container's time base and from the common rates share a 64-bit multiple:
// they end up in one slot however they come.
TEST(ExactTime, TimeBaseDivisorsMergeIntoOneSlot) {
    ExactTime time;
    time.add(1501, 90000);
    time.add(1001, 30000);
    time.add(17, 1000);
    time.add(1001, 24000);
    time.add(1, 60);
    EXPECT_TRUE(time.exact());
    // 1501/90000 + 1001/30000 + 17/1000 + 1001/24000 + 1/60 s = 125.41944... ms.
    EXPECT_EQ(milliseconds(time), "125.419444");
}

// Durations that are valid but hostile: numerators and denominators at the 64-bit limit, and
// more denominators without a common 64-bit multiple than there are slots.
TEST(ExactTime, HostileDurationsNeitherOverflowNorDrift) {
    // A term of 0 is no duration: it adds nothing, and divides by nothing.
    ExactTime nothing;
    nothing.add(0, 30000);
    nothing.add(1001, 0);
    EXPECT_EQ(milliseconds(nothing), "0.000000");

    const uint64_t int64_max = INT64_MAX;
    ExactTime longest;
    for (int i = 0; i < 3; ++i) longest.add(int64_max, 1);
    EXPECT_EQ(milliseconds(longest), "27670116110564327421000.000000");
    EXPECT_TRUE(longest.exact());

    for (int i = 3; i < 1000; ++i) longest.add(int64_max, 1);
    EXPECT_EQ(milliseconds(longest), "9223372036854775807000000.000000");

    // 1/INT64_MAX shares no 64-bit multiple with 30000: two slots, and the tiny part does not
    // disturb the rounding.
    ExactTime mixed;
    for (int i = 0; i < 1000; ++i) {
        if (i % 3 == 0) {
            mixed.add(1, int64_max);
        } else {
            mixed.add(1001, 30000);
        }
    }
    EXPECT_EQ(milliseconds(mixed), "22222.200000");

    // Twelve primes just above 2^33, cycled: any two have a product beyond 64 bits, so slots
    // are folded; the times still equal the exact rounding (worked out with Python's
    // fractions.Fraction; none is near a half nanosecond).
    const uint64_t primes[] = {8589934609u, 8589934621u, 8589934627u, 8589934631u,
                               8589934651u, 8589934663u, 8589934669u, 8589934693u,
                               8589934711u, 8589934721u, 8589934741u, 8589934757u};
    const std::pair<int, std::string> expected[] = {{50, "49999.999852"},
                                                    {100, "99999.999412"},
                                                    {150, "149999.998682"},
                                                    {200, "199999.997660"}};
    ExactTime folded;
    std::size_t next = 0;
    for (int i = 0; i < 200; ++i) {
        const uint64_t p = primes[(i * 5) % 12];
        folded.add(p - 1 - static_cast<uint64_t>(i), p);
        if (i + 1 == expected[next].first) {
            EXPECT_EQ(milliseconds(folded), expected[next].second) << i + 1;
            ++next;
        }
    }
    EXPECT_FALSE(folded.exact());
}

// The bounds of the times the streams hold: a nanosecond a frame at least, 2^63 - 1 ns at most,
// at their edges.
TEST(NanosecondTimes, ShortestFrameAndLatestTime) {
    struct Row {
        uint64_t num, den;
        bool lasts;
    };
    const Row rows[] = {
        {1, 1000000000, true},   // exactly a nanosecond
        {1, 1000000001, false},  // just below
        {1, 2000000000, false},  // half of one
        {1, 4294967295, false},  // AssumeFPS(4294967295, 1)
        {4294967295, 1, true},   // AssumeFPS(1, 4294967295)
        {kMax, kMax, true},      // a second
        {1, kMax, false},        // the product of the test must not wrap
        {kMax, 1, true},
        {18446744074, kMax, true},   // 18446744074 * 10^9 is just above 2^64 - 1
        {18446744073, kMax, false},  // and 18446744073 * 10^9 just below it
    };
    for (const Row& row : rows) {
        EXPECT_EQ(lasts_a_nanosecond(row.num, row.den), row.lasts) << row.num << "/" << row.den;
    }

    // count x num/den seconds, rounded half up: two frames of 4294967295 s end in time, three
    // do not; a third of a nanosecond rounds down, two thirds up; the largest product fits.
    EXPECT_EQ(decimal(nanoseconds_of(2, 4294967295, 1)), "8589934590000000000");
    EXPECT_EQ(decimal(nanoseconds_of(3, 4294967295, 1)), "12884901885000000000");
    EXPECT_EQ(decimal(nanoseconds_of(1, 1, 3000000000)), "0");
    EXPECT_EQ(decimal(nanoseconds_of(2, 1, 3000000000)), "1");
    EXPECT_EQ(decimal(nanoseconds_of(1, 1, 2000000000)), "1");
    EXPECT_EQ(decimal(nanoseconds_of(0, kMax, 1)), "0");
    EXPECT_EQ(decimal(nanoseconds_of(4294967295u, kMax, 1)),
              "79228162495817593515539431425000000000");

    // The latest time itself is within; a third of a nanosecond past it rounds back to it, half
    // a nanosecond past it rounds up, past it.
    ExactTime latest;
    latest.add(9223372036854775807u, 1000000000);
    EXPECT_TRUE(latest.within_latest());
    ExactTime third_past = latest;
    third_past.add(1, 3000000000);
    EXPECT_TRUE(third_past.within_latest());
    ExactTime half_past = latest;
    half_past.add(1, 2000000000);
    EXPECT_FALSE(half_past.within_latest());
    ExactTime far = latest;
    far.add(kMax, 1);  // well past 2^64 ns
    EXPECT_FALSE(far.within_latest());
}

// A frame's own duration counts only when both properties are integers above 0.
TEST(FrameDuration, OwnDurationOrTheFallback) {
    const FrameDuration clip{1001, 30000};
    struct Row {
        PropRead num_read;
        int64_t num;
        PropRead den_read;
        int64_t den;
        FrameDuration want;
    };
    const Row rows[] = {
        {PROP_PRESENT, 1, PROP_PRESENT, 60, {1, 60}},
        {PROP_PRESENT, INT64_MAX, PROP_PRESENT, 1, {INT64_MAX, 1}},
        {PROP_PRESENT, 1, PROP_PRESENT, INT64_MAX, {1, INT64_MAX}},
        {PROP_PRESENT, 0, PROP_PRESENT, 60, clip},
        {PROP_PRESENT, 1, PROP_PRESENT, 0, clip},
        {PROP_PRESENT, -1, PROP_PRESENT, -60, clip},
        {PROP_PRESENT, INT64_MIN, PROP_PRESENT, 1, clip},
        // Held as a float (or data): the integer read fails.
        {PROP_FAILED, 0, PROP_PRESENT, 60, clip},
        {PROP_PRESENT, 1, PROP_FAILED, 0, clip},
        // Only one of the two set.
        {PROP_PRESENT, 1, PROP_ABSENT, 0, clip},
        {PROP_ABSENT, 0, PROP_PRESENT, 60, clip},
    };
    for (const Row& row : rows) {
        const FrameDuration got =
            frame_duration(row.num_read, row.num, row.den_read, row.den, clip);
        EXPECT_EQ(got.num, row.want.num) << row.num << "/" << row.den;
        EXPECT_EQ(got.den, row.want.den) << row.num << "/" << row.den;
    }
    // The clip's rate, or the stream's where a term of the clip's is 0.
    const FrameDuration own = clip_frame_duration(24000, 1001, 30, 1);
    EXPECT_EQ(own.num, 1001u);
    EXPECT_EQ(own.den, 24000u);
    const FrameDuration stream = clip_frame_duration(0, 1001, 30, 1);
    EXPECT_EQ(stream.num, 1u);
    EXPECT_EQ(stream.den, 30u);
}

// The longest lines, a count of INT64_MIN with the two terms of 20 digits, fill the buffer the
// sink gives to the last byte.
TEST(FrameDuration, RunLinesNameTheReducedDuration) {
    const uint64_t int64_max = INT64_MAX;
    struct Row {
        int64_t count;
        FrameDuration duration;
        bool kept;
        const char* text;
    };
    const Row rows[] = {
        {500, {2002, 60000}, true, "# qlv_frames 500 1001/30000 kept\n"},
        {1, {1, 25}, false, "# qlv_frames 1 1/25 dropped\n"},
        {2147483647,
         {int64_max, int64_max - 1},
         false,
         "# qlv_frames 2147483647 9223372036854775807/9223372036854775806 dropped\n"},
        {INT64_MAX,
         {kMax - 1, kMax - 2},
         true,
         "# qlv_frames 9223372036854775807 18446744073709551614/18446744073709551613 kept\n"},
        {INT64_MIN,
         {kMax, kMax - 1},
         false,
         "# qlv_frames -9223372036854775808 18446744073709551615/18446744073709551614 dropped\n"},
        {-1, {kMax, kMax}, true, "# qlv_frames -1 1/1 kept\n"},
    };
    for (const Row& row : rows) {
        char line[kFramesLineSize];
        const std::size_t length = format_frames_line(line, row.count, row.duration, row.kept);
        EXPECT_EQ(std::string(line, length), row.text);
        EXPECT_EQ(line[length], '\0');
    }
    char line[kFramesLineSize];
    EXPECT_EQ(format_frames_line(line, INT64_MIN, {kMax, kMax - 1}, false) + 1, kFramesLineSize);
}

}  // namespace
