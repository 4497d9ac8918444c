// The hostile sweep: many runs of clips whose values a misbehaving frame server could hand over
// (hostile_generator.cpp), across every form that runs a script and the options before it
// (--range, --timecodes, --frame-hashes, --arg), each judged by the oracle (hostile_oracle.cpp).
// Whatever the values, every run must end with a status of the runner's table, with a message of
// that status (the stage's own where the clip decides it), without a caller error in the frame
// server's trace and (in the sanitizer build) without a sanitizer report; a run that succeeds
// must have written exactly what the frame server described, and one that fails must keep what
// it wrote before, whole.
//
// The seed is fixed, so that a failure in the test suite repeats; QLV_SWEEP_SEED sets another
// one, or "fresh" for one taken from the clock (tools/sweep runs it so, for longer). The seed is
// printed on every run together with the command that repeats it. QLV_SWEEP_RUNS overrides the
// number of runs; QLV_SWEEP_RUN=N makes run N of the seed alone (a failure names it).
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "hostile_generator.h"
#include "hostile_oracle.h"

namespace e2e {
namespace {

constexpr uint64_t kFixedSweepSeed = 20261216;

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoull(text, nullptr, 10);
}

uint64_t sweep_seed() {
    const char* text = std::getenv("QLV_SWEEP_SEED");
    if (!text || !*text) return kFixedSweepSeed;
    if (std::strcmp(text, "fresh") == 0) {
        return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
               1000000000000ull;
    }
    return std::strtoull(text, nullptr, 10);
}

// Each run has its own generator, so a run's clip does not depend on how many draws the runs
// before it made.
uint64_t run_seed(uint64_t seed, uint64_t index) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

TEST(HostileSweep, EveryRunEndsWithAStatusOfTheTable) {
    const Target& t = target();
    // A few seconds natively, about half a minute under Wine or with the sanitizers.
    const uint64_t runs = env_number("QLV_SWEEP_RUNS", 150);
    const uint64_t seed = sweep_seed();
    const uint64_t only = env_number("QLV_SWEEP_RUN", UINT64_MAX);
    std::printf("hostile sweep on %s: %" PRIu64 " runs with seed %" PRIu64
                "; repeat with QLV_SWEEP_SEED=%" PRIu64 " QLV_SWEEP_RUNS=%" PRIu64 "\n",
                t.name.c_str(), runs, seed, seed, runs);
    std::fflush(stdout);

    const ::testing::TestResult& recorded =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed_runs = 0;
    std::map<int, int> statuses;
    for (uint64_t i = only == UINT64_MAX ? 0 : only; i < (only == UINT64_MAX ? runs : only + 1);
         ++i) {
        const SweepCase sweep = generate_sweep_case(run_seed(seed, i));
        SCOPED_TRACE("hostile sweep seed " + std::to_string(seed) + ", run " + std::to_string(i) +
                     " (QLV_SWEEP_SEED=" + std::to_string(seed) + " QLV_SWEEP_RUN=" +
                     std::to_string(i) + " repeats it alone)\n" + sweep.facts.description);
        const SweepFacts facts = sweep.facts;
        const Case run =
            sweep.run.and_check([facts](const RunResult& result, const Scratch& scratch) {
                check_sweep_run(facts, result, scratch);
            });
        const int failures_before = recorded.total_part_count();
        RunResult result;
        run_case(run, &result);
        ++statuses[result.status];
        // A few failed runs tell enough; the seed repeats them.
        if (recorded.total_part_count() > failures_before && ++failed_runs == 3) {
            std::printf("hostile sweep: stopped after %d failed runs\n", failed_runs);
            break;
        }
    }
    std::string summary;
    for (const auto& [status, count] : statuses) {
        summary += " " + std::to_string(status) + ":" + std::to_string(count);
    }
    std::printf("hostile sweep on %s: statuses (status:runs)%s\n", t.name.c_str(), summary.c_str());
}

}  // namespace
}  // namespace e2e
