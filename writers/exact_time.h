// The running time of a stream of frames, summed exactly from the frames' durations, and
// printed in milliseconds rounded half up at the nanosecond. No floating point anywhere: a
// sum of doubles drifts, and a 64-bit fraction overflows on clips that splice a few unusual
// rates. 128-bit values are two 64-bit halves, because the 32-bit x86 build has no 128-bit
// integer type.
#pragma once

#include <cstddef>
#include <cstdint>

// An unsigned 128-bit number and the few operations the time needs.
struct U128 {
    uint64_t high = 0;
    uint64_t low = 0;

    friend bool operator==(const U128& a, const U128& b) {
        return a.high == b.high && a.low == b.low;
    }
    friend bool operator!=(const U128& a, const U128& b) { return !(a == b); }
};

// a * b in full.
U128 multiply_64(uint64_t a, uint64_t b);
// The low 128 bits of a * b.
U128 multiply(const U128& a, uint64_t b);
// The low 128 bits of a + b.
U128 add(const U128& a, const U128& b);
U128 add(const U128& a, uint64_t b);
// a / divisor, divisor > 0; the remainder goes to `remainder`.
U128 divide(const U128& a, uint64_t divisor, uint64_t& remainder);
// The most digits format_decimal gives: the 39 of 2^128 - 1.
constexpr std::size_t kMaxDecimalLength = 39;
// The decimal digits of a, without leading zeros ("0" for 0) and without a terminating zero;
// `out` holds at least kMaxDecimalLength bytes. Gives the length.
std::size_t format_decimal(const U128& a, char* out);

uint64_t greatest_common_divisor(uint64_t a, uint64_t b);

// The times the streams and the timecodes file give are whole nanoseconds, rounded half up: the
// latest one they hold is the signed 64-bit limit (a Matroska time is a signed number), and a
// frame shorter than a nanosecond could start at the time of the frame before it.
constexpr uint64_t kLatestNanoseconds = 9223372036854775807u;
// Whether num/den seconds, both above 0, is a nanosecond or more.
bool lasts_a_nanosecond(uint64_t num, uint64_t den);
// count x num/den seconds in nanoseconds, rounded half up; den above 0.
U128 nanoseconds_of(uint32_t count, uint64_t num, uint64_t den);

// A time in seconds as an exact sum of fractions. Whole seconds are counted apart; the
// fractions of a second are kept in a few slots, one per denominator, each a numerator below
// its denominator. A new denominator joins a slot whose denominator it divides, or widens one
// to their least common multiple where that fits in 64 bits: every rate whose frame duration
// divides a container's time base (1/90000, 1/1000, 1001/30000 and 1001/60000, ...) ends up in
// one slot, and that slot gives the exact time. Only when all slots are taken by denominators
// that share no 64-bit multiple with the new one is the least recently used slot folded into
// a base of whole nanoseconds and a binary fraction of one (2^-64 ns), losing less than 2^-64
// ns each time.
class ExactTime {
public:
    static constexpr int kSlots = 8;
    // The longest text format_milliseconds gives, without its terminating zero.
    static constexpr std::size_t kMaxTextLength = 40;

    // Adds num/den seconds; a duration with a 0 term adds nothing.
    void add(uint64_t num, uint64_t den);

    // The time in nanoseconds, rounded half up. Exact when at most one slot holds a fraction
    // and nothing was folded (every clip of one rate, and every mix of rates whose durations
    // share a 64-bit denominator); otherwise the sum of the parts is taken in units of 2^-64
    // ns, so a time within a few of those units above a half nanosecond may come out 1 ns low.
    U128 nanoseconds() const;

    // The time in milliseconds with six decimals ("16.683333"), without a sign or leading
    // zeros but one before the point; zero-terminated in `out`, which holds at least
    // kMaxTextLength + 1 bytes. Gives the length.
    std::size_t format_milliseconds(char* out) const;

    // Whether nanoseconds() is the exact rounding (see there).
    bool exact() const;

    // Whether nanoseconds() is at most kLatestNanoseconds.
    bool within_latest() const;

    // The first of the points k / rate (k = 0, 1, ...) at or after the time: the number of the
    // first audio sample that starts there, ceil(time * rate), rate > 0. Exact where exact()
    // is; otherwise worked out from nanoseconds().
    U128 first_tick_at_or_after(uint64_t rate) const;

private:
    struct Slot {
        uint64_t den = 0;  // 0: the slot is free
        uint64_t num = 0;  // below den
        uint64_t last_used = 0;
    };

    void add_to_slot(Slot& slot, uint64_t num);
    Slot& slot_for(uint64_t den);
    void fold(Slot& slot);

    U128 seconds_;
    Slot slots_[kSlots];
    uint64_t folded_ns_ = 0;        // below 1e9
    uint64_t folded_fraction_ = 0;  // of a nanosecond, in 2^-64 ns
    uint64_t uses_ = 0;
    bool folded_ = false;
};
