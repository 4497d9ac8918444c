// The time arithmetic of the timecodes file for any sequence of durations: ExactTime::add and
// format_milliseconds, greatest_common_divisor, the 128-bit helpers, format_frames_line and the
// bounds of the times the streams hold (lasts_a_nanosecond, nanoseconds_of,
// ExactTime::within_latest), against a reference worked out here in native 128-bit integers. Every
// text is written into a buffer of exactly the size the runner gives it, so that a write past it is
// a heap overflow.
//   input: records of int64 count, uint64 num, uint64 den, uint8 shifts (low nibble: num, high
//          nibble: den, each shifted right by 4 bits a step, so that small terms are common),
//          uint8 flags (bit 0: the run is kept)
// Each record is one duration added to the time, one run line and one case of the helpers and
// the bounds (its count, cut to 32 bits, as a count of frames of that duration).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tests/fuzz/fuzz_input.h"
#include "writers/exact_time.h"
#include "writers/timecodes.h"

namespace {

using u128 = unsigned __int128;

constexpr u128 kOne = 1;
constexpr uint64_t kNsPerSecond = 1000000000u;

// Stein's binary algorithm: another way to the greatest common divisor than the product's
// remainders.
uint64_t reference_gcd(uint64_t a, uint64_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    int shift = 0;
    while (((a | b) & 1) == 0) {
        a >>= 1;
        b >>= 1;
        ++shift;
    }
    while ((a & 1) == 0) a >>= 1;
    while (b != 0) {
        while ((b & 1) == 0) b >>= 1;
        if (a > b) {
            const uint64_t t = a;
            a = b;
            b = t;
        }
        b -= a;
    }
    return a << shift;
}

std::string reference_decimal(u128 v) {
    std::string reversed;
    do {
        reversed += static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return std::string(reversed.rbegin(), reversed.rend());
}

// Milliseconds with six decimals, from whole nanoseconds.
std::string reference_milliseconds(u128 ns) {
    char decimals[8];
    std::snprintf(decimals, sizeof decimals, ".%06u", static_cast<unsigned>(ns % 1000000));
    return reference_decimal(ns / 1000000) + decimals;
}

u128 native(const U128& v) { return (static_cast<u128>(v.high) << 64) | v.low; }

U128 split(u128 v) {
    U128 r;
    r.high = static_cast<uint64_t>(v >> 64);
    r.low = static_cast<uint64_t>(v);
    return r;
}

// A time in nanoseconds and a fraction of one in 2^-64 ns, which may reach past 1 ns before it
// is rounded.
struct FineTime {
    u128 ns = 0;
    u128 units = 0;
};

// Half up at the nanosecond.
u128 rounded(const FineTime& t) {
    const u128 ns = t.ns + (t.units >> 64);
    return ns + ((static_cast<uint64_t>(t.units) >> 63) != 0 ? 1 : 0);
}

// The sum of the durations two ways. Always: the bounds of the exact sum, each duration cut
// into whole seconds, nanoseconds and 2^-64 ns, the time between the sum of the pieces and that
// plus one unit for every piece that was not exact. As long as the reduced denominators share a
// multiple below 2^64 (the durations the runner promises to sum exactly): the exact sum,
// whole seconds and a fraction over that multiple.
class ReferenceTime {
public:
    void add(uint64_t num, uint64_t den) {
        if (num == 0 || den == 0) return;
        ++added_;
        seconds_ += num / den;
        const u128 rest = static_cast<u128>(num % den) * kNsPerSecond;
        ns_ += rest / den;
        const u128 below = (rest % den) << 64;
        units_ += below / den;
        inexact_ += below % den != 0 ? 1 : 0;

        if (!exact_known_ || num % den == 0) return;
        const uint64_t g = reference_gcd(num, den);
        const uint64_t reduced_den = den / g;
        const uint64_t reduced_rest = (num / g) % reduced_den;
        const u128 widened =
            static_cast<u128>(common_ / reference_gcd(common_, reduced_den)) * reduced_den;
        if (widened > UINT64_MAX) {
            exact_known_ = false;
            return;
        }
        fraction_ *= static_cast<uint64_t>(widened) / common_;
        common_ = static_cast<uint64_t>(widened);
        fraction_ += static_cast<u128>(reduced_rest) * (common_ / reduced_den);
        if (fraction_ >= common_) {
            fraction_ -= common_;
            ++carried_;
        }
    }

    // At or below the exact sum.
    FineTime low() const { return {seconds_ * kNsPerSecond + ns_, units_}; }
    // At or above it.
    FineTime high() const { return {seconds_ * kNsPerSecond + ns_, units_ + inexact_}; }
    // `margin` units of 2^-64 ns below low().
    FineTime below_low(uint64_t margin) const {
        FineTime t = low();
        if (t.units >= margin) {
            t.units -= margin;
        } else if (t.ns > 0) {
            t.ns -= 1;
            t.units += (kOne << 64) - margin;
        } else {
            t.units = 0;
        }
        return t;
    }
    bool exact_known() const { return exact_known_; }
    // The exact sum rounded half up at the nanosecond, while exact_known().
    u128 exact_ns() const {
        const u128 scaled = fraction_ * kNsPerSecond;
        const u128 ns = (seconds_ + carried_) * kNsPerSecond + scaled / common_;
        return ns + (2 * (scaled % common_) >= common_ ? 1 : 0);
    }
    uint64_t added() const { return added_; }

private:
    // The pieces: whole seconds, nanoseconds and 2^-64 ns of every duration, and how many of
    // them lost a remainder.
    u128 seconds_ = 0;
    u128 ns_ = 0;
    u128 units_ = 0;
    uint64_t inexact_ = 0;
    uint64_t added_ = 0;
    // The exact sum: seconds_, the seconds carried out of the fraction, and the fraction.
    bool exact_known_ = true;
    u128 carried_ = 0;
    uint64_t common_ = 1;  // the least common multiple of the reduced denominators
    u128 fraction_ = 0;    // below common_
};

void check_helpers(int64_t count, uint64_t num, uint64_t den) {
    const uint64_t g = greatest_common_divisor(num, den);
    FUZZ_CHECK(g == reference_gcd(num, den), "gcd(%llu, %llu) = %llu",
               static_cast<unsigned long long>(num), static_cast<unsigned long long>(den),
               static_cast<unsigned long long>(g));

    const u128 product = static_cast<u128>(num) * den;
    FUZZ_CHECK(native(multiply_64(num, den)) == product, "multiply_64");
    const u128 wide = (static_cast<u128>(static_cast<uint64_t>(count)) << 64) | num;
    FUZZ_CHECK(native(multiply(split(wide), den)) == wide * den, "multiply");
    FUZZ_CHECK(native(add(split(wide), split(product))) == wide + product, "add");
    FUZZ_CHECK(native(add(split(wide), den)) == wide + den, "add of 64 bits");
    if (den != 0) {
        uint64_t remainder = ~uint64_t{0};
        const U128 quotient = divide(split(wide), den, remainder);
        FUZZ_CHECK(native(quotient) == wide / den && remainder == wide % den, "divide by %llu",
                   static_cast<unsigned long long>(den));
    }
    for (const u128 value : {wide, product, ~product}) {
        std::unique_ptr<char[]> digits(new char[kMaxDecimalLength]);
        const std::size_t length = format_decimal(split(value), digits.get());
        const std::string want = reference_decimal(value);
        FUZZ_CHECK(std::string(digits.get(), length) == want, "decimal %s", want.c_str());
    }
}

void check_frames_line(int64_t count, uint64_t num, uint64_t den, bool kept) {
    if (num == 0 || den == 0) return;  // not a duration
    const uint64_t g = reference_gcd(num, den);
    char want[256];
    const int want_length =
        std::snprintf(want, sizeof want, "# qlv_frames %lld %llu/%llu %s\n",
                      static_cast<long long>(count), static_cast<unsigned long long>(num / g),
                      static_cast<unsigned long long>(den / g), kept ? "kept" : "dropped");
    std::unique_ptr<char[]> line(new char[kFramesLineSize]);
    const std::size_t length = format_frames_line(line.get(), count, {num, den}, kept);
    FUZZ_CHECK(length < kFramesLineSize && line[length] == '\0', "length %zu", length);
    FUZZ_CHECK(
        static_cast<int>(length) == want_length && std::memcmp(line.get(), want, length) == 0,
        "line \"%.*s\", expected \"%s\"", static_cast<int>(length), line.get(), want);
}

// A duration of at least a nanosecond, and `count` frames of it in nanoseconds rounded half up.
void check_bounds(int64_t count, uint64_t num, uint64_t den) {
    if (num == 0 || den == 0) return;  // not a duration
    FUZZ_CHECK(lasts_a_nanosecond(num, den) == (static_cast<u128>(num) * kNsPerSecond >= den),
               "lasts_a_nanosecond(%llu, %llu)", static_cast<unsigned long long>(num),
               static_cast<unsigned long long>(den));
    const auto frames = static_cast<uint32_t>(count);
    // Below 2^126, so that twice it and den fit: (2x + den) / 2den is x / den rounded half up.
    const u128 scaled = static_cast<u128>(frames) * num * kNsPerSecond;
    const u128 want = (2 * scaled + den) / (2 * static_cast<u128>(den));
    const u128 got = native(nanoseconds_of(frames, num, den));
    FUZZ_CHECK(got == want, "nanoseconds_of(%u, %llu, %llu) = %s, expected %s", frames,
               static_cast<unsigned long long>(num), static_cast<unsigned long long>(den),
               reference_decimal(got).c_str(), reference_decimal(want).c_str());
}

void check_time(const ExactTime& time, const ReferenceTime& reference) {
    std::unique_ptr<char[]> text(new char[ExactTime::kMaxTextLength + 1]);
    const std::size_t length = time.format_milliseconds(text.get());
    FUZZ_CHECK(length <= ExactTime::kMaxTextLength && text[length] == '\0', "length %zu", length);
    const std::string got(text.get(), length);
    const u128 ns = native(time.nanoseconds());
    FUZZ_CHECK(got == reference_milliseconds(ns), "text %s for %s ns", got.c_str(),
               reference_decimal(ns).c_str());

    if (reference.exact_known()) {
        // Durations that share a 64-bit denominator: one slot, the exact rounding.
        const u128 want = reference.exact_ns();
        FUZZ_CHECK(time.exact(), "not exact, the durations share a 64-bit denominator");
        FUZZ_CHECK(ns == want, "%s ns, exactly %s ns", reference_decimal(ns).c_str(),
                   reference_decimal(want).c_str());
        // The latest time the streams hold, at its edge too.
        FUZZ_CHECK(time.within_latest() == (want <= kLatestNanoseconds), "%s ns within the limit",
                   reference_decimal(want).c_str());
    }
    // Never above the rounding of the exact sum; at most the 2^-64 ns lost by each fold and by
    // each of the slots below it, so 1 ns low near a half.
    const u128 highest = rounded(reference.high());
    const u128 lowest = time.exact()
                            ? rounded(reference.low())
                            : rounded(reference.below_low(reference.added() + ExactTime::kSlots));
    FUZZ_CHECK(ns >= lowest && ns <= highest, "%s ns, expected %s .. %s ns (%s)",
               reference_decimal(ns).c_str(), reference_decimal(lowest).c_str(),
               reference_decimal(highest).c_str(), time.exact() ? "exact" : "not exact");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    ExactTime time;
    ReferenceTime reference;
    check_time(time, reference);
    while (in.left() > 0) {
        const int64_t count = in.take<int64_t>();
        uint64_t num = in.take<uint64_t>();
        uint64_t den = in.take<uint64_t>();
        const uint8_t shifts = in.take<uint8_t>();
        const bool kept = (in.take<uint8_t>() & 1) != 0;
        num >>= 4 * (shifts & 15);
        den >>= 4 * (shifts >> 4);

        check_helpers(count, num, den);
        check_frames_line(count, num, den, kept);
        check_bounds(count, num, den);
        time.add(num, den);
        reference.add(num, den);
        check_time(time, reference);
    }
    return 0;
}
