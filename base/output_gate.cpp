#include "base/output_gate.h"

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace {

enum : int { kFree, kHeld, kTaken };

std::atomic<int> gate{kFree};
// The thread that holds or took the gate, 0 while it is free. Only that thread changes it or
// `depth`, so a thread that finds its own id here is the one that holds.
std::atomic<std::uint64_t> owner{0};
int depth = 0;  // nested holds of the owner

static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the gate is safe in a signal handler");

}  // namespace

OutputHold::OutputHold() {
    const std::uint64_t self = platform::thread_id();
    if (owner.load(std::memory_order_relaxed) == self) {
        if (gate.load(std::memory_order_relaxed) == kHeld) ++depth;
        return;  // nested, or the thread that ends the process writing its last lines
    }
    int expected = kFree;
    // Only the runner's thread writes, so the gate is free unless the process is ending.
    if (!gate.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) {
        platform::park_thread();
    }
    owner.store(self, std::memory_order_relaxed);
    depth = 1;
}

OutputHold::~OutputHold() {
    if (gate.load(std::memory_order_relaxed) == kTaken) return;
    if (--depth > 0) return;
    owner.store(0, std::memory_order_relaxed);
    gate.store(kFree, std::memory_order_release);
}

bool take_output_for_end() {
    const std::uint64_t self = platform::thread_id();
    if (owner.load(std::memory_order_relaxed) == self) return false;
    for (;;) {
        int expected = kFree;
        if (gate.compare_exchange_weak(expected, kTaken, std::memory_order_acquire)) break;
        if (expected == kTaken) platform::park_thread();
        platform::yield_thread();  // a write of the runner's thread is under way
    }
    owner.store(self, std::memory_order_relaxed);
    return true;
}
