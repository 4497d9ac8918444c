#include "writers/exact_time.h"

namespace {

constexpr uint64_t kLow32 = 0xFFFFFFFFu;
constexpr uint64_t kNanosecondsPerSecond = 1000000000u;
constexpr uint64_t kNanosecondsPerMillisecond = 1000000u;

// (high * 2^64 + low) / divisor for high < divisor, so that the quotient fits in 64 bits:
// schoolbook division in two 32-bit digits, the divisor shifted until its top bit is set so
// that each estimated digit is at most two too large.
uint64_t divide_narrow(uint64_t high, uint64_t low, uint64_t divisor, uint64_t& remainder) {
    if (high == 0) {
        remainder = low % divisor;
        return low / divisor;
    }
    const int shift = __builtin_clzll(divisor);
    const uint64_t d = divisor << shift;
    const uint64_t n_high = shift == 0 ? high : (high << shift) | (low >> (64 - shift));
    const uint64_t n_low = low << shift;
    const uint64_t d1 = d >> 32, d0 = d & kLow32;
    const uint64_t n1 = n_low >> 32, n0 = n_low & kLow32;

    // Each digit: the estimate from the divisor's top half, corrected down while it is too large.
    uint64_t q1 = n_high / d1;
    uint64_t r = n_high - q1 * d1;
    while (q1 > kLow32 || q1 * d0 > ((r << 32) | n1)) {
        --q1;
        r += d1;
        if (r > kLow32) break;
    }
    // The partial remainder is below d, so arithmetic modulo 2^64 gives it exactly.
    const uint64_t middle = ((n_high << 32) | n1) - q1 * d;
    uint64_t q0 = middle / d1;
    r = middle - q0 * d1;
    while (q0 > kLow32 || q0 * d0 > ((r << 32) | n0)) {
        --q0;
        r += d1;
        if (r > kLow32) break;
    }
    remainder = (((middle << 32) | n0) - q0 * d) >> shift;
    return (q1 << 32) | q0;
}

}  // namespace

U128 multiply_64(uint64_t a, uint64_t b) {
    const uint64_t a1 = a >> 32, a0 = a & kLow32, b1 = b >> 32, b0 = b & kLow32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & kLow32) + (p10 & kLow32);
    U128 product;
    product.low = (middle << 32) | (p00 & kLow32);
    product.high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    return product;
}

U128 multiply(const U128& a, uint64_t b) {
    U128 product = multiply_64(a.low, b);
    product.high += a.high * b;
    return product;
}

U128 add(const U128& a, const U128& b) {
    U128 sum;
    sum.low = a.low + b.low;
    sum.high = a.high + b.high + (sum.low < a.low ? 1 : 0);
    return sum;
}

U128 add(const U128& a, uint64_t b) {
    U128 other;
    other.low = b;
    return add(a, other);
}

U128 divide(const U128& a, uint64_t divisor, uint64_t& remainder) {
    U128 quotient;
    quotient.high = a.high / divisor;
    quotient.low = divide_narrow(a.high % divisor, a.low, divisor, remainder);
    return quotient;
}

std::size_t format_decimal(const U128& a, char* out) {
    char reversed[kMaxDecimalLength];
    std::size_t n = 0;
    U128 rest = a;
    while (rest.high != 0) {
        uint64_t digit = 0;
        rest = divide(rest, 10, digit);
        reversed[n++] = static_cast<char>('0' + digit);
    }
    uint64_t low = rest.low;
    do {
        reversed[n++] = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low != 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

uint64_t greatest_common_divisor(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

void ExactTime::add(uint64_t num, uint64_t den) {
    if (num == 0 || den == 0) return;  // not a duration: nothing to add
    const uint64_t divisor = greatest_common_divisor(num, den);
    num /= divisor;
    den /= divisor;
    seconds_ = ::add(seconds_, num / den);
    num %= den;
    if (num == 0) return;
    Slot& slot = slot_for(den);
    add_to_slot(slot, num * (slot.den / den));
}

void ExactTime::add_to_slot(Slot& slot, uint64_t num) {
    // Both are below the denominator: their sum is below twice it, one whole second at most.
    if (slot.num >= slot.den - num) {
        slot.num -= slot.den - num;
        seconds_ = ::add(seconds_, 1);
    } else {
        slot.num += num;
    }
}

ExactTime::Slot& ExactTime::slot_for(uint64_t den) {
    ++uses_;
    for (Slot& slot : slots_) {
        if (slot.den != 0 && slot.den % den == 0) {
            slot.last_used = uses_;
            return slot;
        }
    }
    for (Slot& slot : slots_) {
        if (slot.den == 0) continue;
        const uint64_t factor = slot.den / greatest_common_divisor(slot.den, den);
        if (factor > UINT64_MAX / den) continue;
        // The least common multiple fits: the slot widens to it, and every other slot whose
        // denominator divides it joins.
        const uint64_t widened = factor * den;
        slot.num *= widened / slot.den;
        slot.den = widened;
        slot.last_used = uses_;
        for (Slot& other : slots_) {
            if (&other == &slot || other.den == 0 || widened % other.den != 0) continue;
            add_to_slot(slot, other.num * (widened / other.den));
            other = Slot{};
        }
        return slot;
    }
    Slot* chosen = nullptr;
    for (Slot& slot : slots_) {
        if (slot.den == 0) {
            chosen = &slot;
            break;
        }
        if (!chosen || slot.last_used < chosen->last_used) chosen = &slot;
    }
    fold(*chosen);
    *chosen = Slot{den, 0, uses_};
    return *chosen;
}

void ExactTime::fold(Slot& slot) {
    if (slot.num == 0) return;
    folded_ = true;
    uint64_t remainder = 0;
    const uint64_t ns =
        divide(multiply_64(slot.num, kNanosecondsPerSecond), slot.den, remainder).low;
    uint64_t unused = 0;
    const uint64_t fraction = divide_narrow(remainder, 0, slot.den, unused);
    folded_fraction_ += fraction;
    if (folded_fraction_ < fraction) ++folded_ns_;
    folded_ns_ += ns;
    if (folded_ns_ >= kNanosecondsPerSecond) {
        folded_ns_ -= kNanosecondsPerSecond;
        seconds_ = ::add(seconds_, 1);
    }
    slot = Slot{};
}

U128 ExactTime::nanoseconds() const {
    U128 total = ::add(multiply(seconds_, kNanosecondsPerSecond), folded_ns_);
    // The parts below a nanosecond, in 2^-64 ns; with one part alone, its rounding test below
    // is exactly 2 * remainder >= den.
    U128 fraction;
    fraction.low = folded_fraction_;
    for (const Slot& slot : slots_) {
        if (slot.num == 0) continue;
        uint64_t remainder = 0;
        total =
            ::add(total, divide(multiply_64(slot.num, kNanosecondsPerSecond), slot.den, remainder));
        uint64_t unused = 0;
        fraction = ::add(fraction, divide_narrow(remainder, 0, slot.den, unused));
    }
    total = ::add(total, fraction.high);
    if (fraction.low >= uint64_t{1} << 63) total = ::add(total, 1);
    return total;
}

std::size_t ExactTime::format_milliseconds(char* out) const {
    uint64_t below = 0;
    const U128 milliseconds = divide(nanoseconds(), kNanosecondsPerMillisecond, below);
    std::size_t n = format_decimal(milliseconds, out);
    out[n++] = '.';
    for (int i = 5; i >= 0; --i) {
        out[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + below % 10);
        below /= 10;
    }
    n += 6;
    out[n] = '\0';
    return n;
}

bool lasts_a_nanosecond(uint64_t num, uint64_t den) {
    // num / den >= 1 / 10^9, in integers: num * 10^9 >= den.
    const U128 scaled = multiply_64(num, kNanosecondsPerSecond);
    return scaled.high != 0 || scaled.low >= den;
}

U128 nanoseconds_of(uint32_t count, uint64_t num, uint64_t den) {
    // count * num * 10^9 stays below 2^126, so the product and the half added for the rounding
    // fit in 128 bits.
    const U128 scaled = multiply(multiply_64(count, num), kNanosecondsPerSecond);
    uint64_t remainder = 0;
    return divide(::add(scaled, den / 2), den, remainder);
}

bool ExactTime::within_latest() const {
    const U128 ns = nanoseconds();
    return ns.high == 0 && ns.low <= kLatestNanoseconds;
}

bool ExactTime::exact() const {
    if (folded_) return false;
    int parts = 0;
    for (const Slot& slot : slots_) parts += slot.num != 0 ? 1 : 0;
    return parts <= 1;
}

U128 ExactTime::first_tick_at_or_after(uint64_t rate) const {
    uint64_t remainder = 0;
    if (!exact()) {
        const U128 ticks = divide(multiply(nanoseconds(), rate), kNanosecondsPerSecond, remainder);
        return remainder != 0 ? ::add(ticks, 1) : ticks;
    }
    U128 ticks = multiply(seconds_, rate);
    for (const Slot& slot : slots_) {
        if (slot.num == 0) continue;
        ticks = ::add(ticks, divide(multiply_64(slot.num, rate), slot.den, remainder));
        if (remainder != 0) ticks = ::add(ticks, 1);
    }
    return ticks;
}
